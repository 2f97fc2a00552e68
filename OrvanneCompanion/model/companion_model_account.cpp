// The linking side of the model: a link code typed in, a scan code shown as a QR code and
// polled until the phone has claimed it, and the e-mail account with its age and e-mail
// checks, which ends in a link too. Also the add-on installation behind the panel's button.
// Everything here runs on the main thread; the network calls suspend it without blocking.

#include "OrvanneCompanion/model/companion_model.h"

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/common/owned_wait.h"
#include "OrvanneCompanion/model/addon_installer.h"
#include "OrvanneCompanion/stores/account_store.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "OrvanneCompanion/stores/secret_cache.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QCoro/QCoroTimer>

namespace orvanne {

namespace Account = glimmerlink::OrvanneAccount;
namespace API = glimmerlink::OrvanneAPI;
using Kind = Account::Failure::Kind;

namespace {

// An e-mail address as typed, without the spaces and tabs around it. A line break stays: an
// address with one in it is wrong, and the provider says so.
QString trimmedEmail(QString email)
{
    static const QRegularExpression blanks(QStringLiteral("^\\h+|\\h+$"));
    return email.remove(blanks);
}

// The panel's date picker gives 0 for a part left empty.
Account::BirthDate birthDate(int year, int month, int day)
{
    const auto part = [](int value) { return value > 0 ? std::optional<int>(value) : std::nullopt; };
    return {part(year), part(month), part(day)};
}

// The link key could not be kept: the secret store refused it. The computer is not linked
// then, however the key was obtained, so this is a failure of the link, not a success.
struct KeyNotStored : std::exception {
    const char* what() const noexcept override { return "the secret store did not keep the link key"; }
};

} // namespace

QString CompanionModel::errorKey(const Account::Failure& failure)
{
    switch (failure.kind) {
    case Kind::wrongPassword: return QStringLiteral("account.err.wrongPassword");
    case Kind::emailTaken: return QStringLiteral("account.err.emailTaken");
    case Kind::weakPassword: return QStringLiteral("account.err.weakPassword");
    case Kind::invalidEmail: return QStringLiteral("account.err.invalidEmail");
    case Kind::tooManyAttempts: return QStringLiteral("account.err.tooMany");
    case Kind::underage: return QStringLiteral("account.err.underage");
    case Kind::invalidBirthDate: return QStringLiteral("account.err.birthDate");
    case Kind::emailNotVerified: return QStringLiteral("account.err.notVerified");
    case Kind::notOpenYet: return QStringLiteral("account.err.notOpen");
    case Kind::offline: return QStringLiteral("link.offlineFailed");
    case Kind::server:
    case Kind::unavailable: break;
    }
    return QStringLiteral("account.err.other");
}

bool CompanionModel::emailAccounts() const
{
    return Account::available();
}

QString CompanionModel::scanLinkText() const
{
    return m_scanCode ? API::scanLink(*m_scanCode) : QString();
}

bool CompanionModel::keepLinkKey(const QString& key, const QString& logLine)
{
    if (!Keychain::save(key)) {
        Log::write(QStringLiteral("link key not stored: the secret store refused it"));
        return false;
    }
    setLinked(true);
    setNotice(std::nullopt);
    if (!logLine.isEmpty())
        Log::write(logLine);
    return true;
}

QCoro::Task<> CompanionModel::link(QString code)
{
    setLinkError(std::nullopt);
    std::optional<QString> error;
    try {
        const QString key = co_await API::redeem(code.trimmed());
        if (!keepLinkKey(key, {}))
            error = text(QStringLiteral("account.err.other"));
    } catch (const API::Failure& failure) {
        error = text(failure.kind == API::Failure::Kind::badCode ? QStringLiteral("link.failed")
                                                                 : QStringLiteral("link.offlineFailed"));
    } catch (const std::exception&) {
        error = text(QStringLiteral("link.offlineFailed"));
    }
    if (error)
        setLinkError(error);
}

void CompanionModel::startScanLink()
{
    if (m_linked)
        return;
    stopScanLink();
    const QString code = API::makeLinkCode();
    setScanCode(code);
    setScanExpired(false);
    m_scanTask = std::make_shared<ScanTask>();
    scanLoop(this, code, m_scanTask, m_options.scanPoll, m_options.scanLifetime);
}

void CompanionModel::stopScanLink()
{
    if (m_scanTask)
        m_scanTask->cancelled = true;
    m_scanTask.reset();
}

QCoro::Task<> CompanionModel::scanLoop(QPointer<CompanionModel> self, QString code, std::shared_ptr<ScanTask> task,
                                       std::chrono::milliseconds poll, std::chrono::milliseconds lifetime)
{
    const QDeadlineTimer deadline(lifetime);
    while (!task->cancelled && !deadline.hasExpired()) {
        if (!co_await OwnedSleep(self.data(), poll) || self->m_linked)
            co_return;
        if (task->cancelled)
            break;
        // Until the phone has claimed the code every redeem is refused; nothing is shown for
        // that, nor for a service that cannot be reached for a while.
        std::optional<QString> key;
        try {
            key = co_await API::redeem(code);
        } catch (const std::exception&) {
        }
        if (!self || task->cancelled)
            co_return;
        if (!key)
            continue;
        if (self->keepLinkKey(*key, QStringLiteral("linked by scan"))) {
            self->setScanCode(std::nullopt);
        } else {
            // The code is used up; the panel offers a new one.
            self->setScanExpired(true);
        }
        co_return;
    }
    if (self && !task->cancelled)
        self->setScanExpired(true);
}

QCoro::Task<> CompanionModel::accountAction(std::function<QCoro::Task<>()> work)
{
    setAccountBusy(true);
    setAccountError(std::nullopt);
    std::optional<QString> error;
    try {
        co_await work();
    } catch (const Account::Failure& failure) {
        error = text(errorKey(failure));
        if (failure.kind == Kind::underage)
            setAccountStep(AccountStep::needsBirthDate);
    } catch (const std::exception&) {
        // The redeem step of the account link fails with the API's own failures.
        error = text(QStringLiteral("account.err.other"));
    }
    setAccountError(error);
    setAccountBusy(false);
}

void CompanionModel::keepSession(const Account::Session& session)
{
    setAccount(session);
    AccountStore::save(session);
}

QCoro::Task<Account::Session> CompanionModel::freshSession(bool force, bool keep)
{
    const Account::Session session = co_await Account::fresh(*m_account, force, QDateTime::currentDateTimeUtc());
    if (keep)
        keepSession(session);
    co_return session;
}

QCoro::Task<> CompanionModel::signIn(QString email, QString password)
{
    const Account::Session session = co_await Account::signIn(trimmedEmail(email), password);
    keepSession(session);
    if (co_await Account::ageVerified(session))
        co_await linkWithAccount();
    else
        setAccountStep(AccountStep::needsBirthDate);
}

QCoro::Task<> CompanionModel::signUp(QString email, QString password, BirthDate birthDate)
{
    // The verification e-mail goes out in the language the user reads here.
    keepSession(co_await Account::signUp(trimmedEmail(email), password, m_language));
    m_pendingBirthDate = birthDate;
    co_await finishAge();
}

QCoro::Task<> CompanionModel::confirmAge(BirthDate birthDate)
{
    m_pendingBirthDate = birthDate;
    // Built outside the co_await expression (see play(): GCC 12 destroys such temporaries twice).
    QCoro::Task<> action = accountAction([this] { return finishAge(); });
    co_await std::move(action);
}

QCoro::Task<> CompanionModel::finishAge()
{
    if (!m_account || !m_pendingBirthDate) {
        setAccountStep(AccountStep::needsBirthDate);
        co_return;
    }
    try {
        co_await Account::verifyAge(*m_pendingBirthDate, co_await freshSession(false, false));
    } catch (const Account::Failure& failure) {
        if (failure.kind != Kind::emailNotVerified)
            throw;
        setAccountStep(AccountStep::awaitingVerification);
        co_return;
    }
    m_pendingBirthDate.reset();
    setAccountStep(AccountStep::idle);
    co_await linkWithAccount();
}

QCoro::Task<> CompanionModel::verifiedEmail()
{
    if (!m_account)
        co_return;
    // Forced: only a new ID token carries the verification.
    co_await freshSession(true, true);
    co_await finishAge();
}

QCoro::Task<> CompanionModel::resendVerification()
{
    if (!m_account)
        co_return;
    co_await Account::resendVerification(co_await freshSession(false, false), m_language);
}

QCoro::Task<> CompanionModel::linkWithAccount()
{
    if (!m_account)
        co_return;
    const QString key = co_await Account::linkThisMac(co_await freshSession(false, true));
    if (!keepLinkKey(key, QStringLiteral("linked through the account")))
        throw KeyNotStored();
}

void CompanionModel::signOut()
{
    AccountStore::clear();
    setAccount(std::nullopt);
    setAccountStep(AccountStep::idle);
    Keychain::clear();
    setLinked(false);
}

void CompanionModel::unlockKeyring()
{
    // What the unlock brings in arrives through the cache's loaded signal.
    SecretCache::shared().unlock();
}

void CompanionModel::unlink()
{
    Keychain::clear();
    setLinked(false);
}

void CompanionModel::installAddon()
{
    try {
        AddonInstaller::install();
        setAddonMessage(text(QStringLiteral("addon.done")));
    } catch (const AddonInstaller::Error& error) {
        setAddonMessage(text(QStringLiteral("addon.failed"), error.description()));
    }
    setFlavors(installedFlavors());
}

void CompanionModel::useGameFolder(const QString& picked)
{
    const std::optional<QString> game = AddonInstaller::gameFolderIn(picked);
    if (!game) {
        setAddonMessage(text(QStringLiteral("addon.notGameFolder"), QDir::toNativeSeparators(picked)));
        return;
    }
    AddonInstaller::keepRoot(*game);
    Log::write(QStringLiteral("game folder chosen: ") + *game);
    setAddonMessage(std::nullopt);
    setFlavors(installedFlavors());
}

QVariantList CompanionModel::installedFlavors()
{
    QVariantList list;
    for (const AddonInstaller::Flavor& flavor : AddonInstaller::flavors())
        list.append(QVariant::fromValue(flavor));
    return list;
}

void CompanionModel::submitLinkCode(const QString& code)
{
    link(code);
}

void CompanionModel::submitSignIn(const QString& email, const QString& password)
{
    accountAction([this, email, password] { return signIn(email, password); });
}

void CompanionModel::submitSignUp(const QString& email, const QString& password, int year, int month, int day)
{
    accountAction([this, email, password, date = birthDate(year, month, day)] { return signUp(email, password, date); });
}

void CompanionModel::submitBirthDate(int year, int month, int day)
{
    confirmAge(birthDate(year, month, day));
}

void CompanionModel::submitVerified()
{
    accountAction([this] { return verifiedEmail(); });
}

void CompanionModel::submitResend()
{
    accountAction([this] { return resendVerification(); });
}

} // namespace orvanne

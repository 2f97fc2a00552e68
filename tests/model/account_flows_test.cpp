// The model's linking and account flows end to end: the stand-in Orvanne service on loopback,
// the identity provider's emulator for e-mail accounts, and the real secret store
// (gnome-keyring) for the link key and the session.

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/model/addon_installer.h"
#include "OrvanneCompanion/model/companion_model.h"
#include "OrvanneCompanion/stores/account_store.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "tests/service/service_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QCoro/QCoroNetworkReply>
#include <gtest/gtest.h>

namespace orvanne {
namespace {

using namespace std::chrono_literals;
namespace Account = glimmerlink::OrvanneAccount;
namespace API = glimmerlink::OrvanneAPI;
using devservice::Fault;
using glimmerlink::testing::ScopedEnv;
using Step = CompanionModel::AccountStep;

const QString redeemPath = QStringLiteral("v1/ruzo-vorova/wow/redeem");
const QString linkPath = QStringLiteral("v1/ruzo-vorova/wow/link");
const QString agePath = QStringLiteral("v1/age-verification");

// The model with its protected setters in reach, for the state a test starts from.
class Model : public CompanionModel {
public:
    using CompanionModel::CompanionModel;
    using CompanionModel::setNotice;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    return QTest::qWaitFor(condition, int(limit.count()));
}

bool logged(const QString& line)
{
    Log::flush();
    QFile file(Log::path());
    return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(line);
}

// What the ID token says about the identity, read as the service reads it.
QJsonObject claimsOf(const Account::Session& session)
{
    const QByteArray claims = session.idToken.section(u'.', 1, 1).toLatin1();
    return QJsonDocument::fromJson(QByteArray::fromBase64(claims, QByteArray::Base64UrlEncoding)).object();
}

QString uidOf(const Account::Session& session)
{
    return claimsOf(session).value(QStringLiteral("sub")).toString();
}

// The user opens the link in the verification e-mail: the provider marks the address verified
// (the emulator takes this from its administrator, "Bearer owner").
void verifyAtProvider(const QString& uid)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://%1/identitytoolkit.googleapis.com/v1/accounts:update?key=any")
                                     .arg(qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer owner");
    const QJsonObject body{{"localId", uid}, {"emailVerified", true}};
    auto post = [&]() -> QCoro::Task<QNetworkReply*> {
        co_return co_await network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    std::unique_ptr<QNetworkReply> reply(QCoro::waitFor(post()));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->readAll().toStdString();
}

class AccountFlowsTest : public glimmerlink::testing::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        Keychain::clear();
        AccountStore::clear();
        identityKey.emplace("ORVANNE_IDENTITY_KEY", "demo-key");
    }

    void TearDown() override
    {
        model.reset();
        ServiceTest::TearDown();
    }

    Model& makeModel(std::chrono::milliseconds scanLifetime = 600s)
    {
        CompanionOptions options;
        options.language = QStringLiteral("en");
        options.scanPoll = 20ms;
        options.scanLifetime = scanLifetime;
        model = std::make_unique<Model>(std::move(options));
        return *model;
    }

    // Runs one account action to its end, as a panel button does.
    void act(std::function<QCoro::Task<>()> work)
    {
        QCoro::waitFor(model->accountAction(std::move(work)));
        EXPECT_FALSE(model->accountBusy());
    }

    bool holdsServiceKey() const
    {
        const auto key = Keychain::load();
        return key && service.isLinkKey(*key);
    }

    std::optional<ScopedEnv> identityKey;
    std::unique_ptr<Model> model;
};

TEST_F(AccountFlowsTest, LinkCode)
{
    const struct {
        const char* name;
        std::optional<Fault> fault;
        const char* typedAround;  // what the user typed around the code, %1 for the code
        const char* error;        // none when the link succeeds
    } cases[] = {
        {"typed with spaces and a newline", std::nullopt, "  %1 \n", nullptr},
        {"wrong or expired (400)", Fault::withStatus(400), "%1", "That code is wrong or expired. Get a new one in the app"},
        {"service error (500)", Fault::withStatus(500), "%1", "Can't reach Orvanne. Try again in a moment"},
        {"refused key (401)", Fault::withStatus(401), "%1", "Can't reach Orvanne. Try again in a moment"},
        {"allowance (429)", Fault::withStatus(429), "%1", "Can't reach Orvanne. Try again in a moment"},
        {"time-out", Fault::stall(), "%1", "Can't reach Orvanne. Try again in a moment"},
        {"not JSON", Fault::notJson(), "%1", "Can't reach Orvanne. Try again in a moment"},
    };
    // The 15-second wait of a stalled request, shortened.
    glimmerlink::service::setWaitHook([](std::chrono::seconds) { return 300ms; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keychain::clear();
        Model& m = makeModel();
        m.setNotice(QStringLiteral("Couldn't reach Orvanne. She's using her own lines for now"));
        if (c.fault)
            service.failNext(redeemPath, *c.fault);
        const QString code = service.issueLinkCode();

        QCoro::waitFor(m.link(QString::fromLatin1(c.typedAround).arg(code)));

        EXPECT_EQ(service.lastRequest(redeemPath)->json().value("code").toString(), code);
        if (c.error) {
            EXPECT_EQ(m.linkError(), QString::fromUtf8(c.error));
            EXPECT_FALSE(m.linked());
            EXPECT_EQ(Keychain::load(), std::nullopt);
            EXPECT_TRUE(m.notice());
        } else {
            EXPECT_EQ(m.linkError(), std::nullopt);
            EXPECT_TRUE(m.linked());
            EXPECT_TRUE(holdsServiceKey());
            EXPECT_EQ(m.notice(), std::nullopt);
        }
    }
}

TEST_F(AccountFlowsTest, AFailedLinkClearsOnTheNextTry)
{
    Model& m = makeModel();
    QCoro::waitFor(m.link(QStringLiteral("00000-00000")));
    ASSERT_TRUE(m.linkError());
    QCoro::waitFor(m.link(service.issueLinkCode()));
    EXPECT_EQ(m.linkError(), std::nullopt);
    EXPECT_TRUE(m.linked());
}

TEST_F(AccountFlowsTest, ScanWhileLinkedDoesNothing)
{
    ASSERT_TRUE(Keychain::save(linkKey()));
    Model& m = makeModel();
    ASSERT_TRUE(m.linked());
    const int before = service.requestCount(redeemPath);
    m.startScanLink();
    EXPECT_EQ(m.scanCode(), std::nullopt);
    QTest::qWait(200);
    EXPECT_EQ(service.requestCount(redeemPath), before);
}

// The phone claims the code after a few rounds, some of them failed at the service: the next
// round links, and nothing of the failures shows.
TEST_F(AccountFlowsTest, ScanCodeClaimedAfterAFewPollsLinks)
{
    Model& m = makeModel();
    m.startScanLink();
    ASSERT_TRUE(m.scanCode());
    const QString code = *m.scanCode();
    EXPECT_EQ(m.scanLinkText(), QStringLiteral("orvanne://wow-link?code=") + code);
    service.failNext(redeemPath, Fault::withStatus(500), 2);
    ASSERT_TRUE(eventually([&] { return service.requestCount(redeemPath) >= 4; }));
    EXPECT_FALSE(m.linked());
    EXPECT_EQ(m.linkError(), std::nullopt);

    service.approveScanCode(code);
    ASSERT_TRUE(eventually([&] { return m.linked(); }));
    EXPECT_EQ(service.lastRequest(redeemPath)->json().value("code").toString(), code);
    EXPECT_EQ(m.scanCode(), std::nullopt);
    EXPECT_EQ(m.scanLinkText(), QString());
    EXPECT_FALSE(m.scanExpired());
    EXPECT_TRUE(holdsServiceKey());
    EXPECT_TRUE(logged(QStringLiteral("linked by scan")));
    // Linked: the polling has ended.
    const int after = service.requestCount(redeemPath);
    QTest::qWait(200);
    EXPECT_EQ(service.requestCount(redeemPath), after);
}

TEST_F(AccountFlowsTest, ASecondScanReplacesTheFirstCodeAndItsPolling)
{
    Model& m = makeModel();
    m.startScanLink();
    const QString first = m.scanCode().value();
    m.startScanLink();
    const QString second = m.scanCode().value();
    ASSERT_NE(first, second);

    // Were the first code still polled, its claim would link this computer.
    service.approveScanCode(first);
    const int before = service.requestCount(redeemPath);
    ASSERT_TRUE(eventually([&] { return service.requestCount(redeemPath) >= before + 5; }));
    EXPECT_FALSE(m.linked());
    EXPECT_EQ(service.lastRequest(redeemPath)->json().value("code").toString(), second);

    service.approveScanCode(second);
    EXPECT_TRUE(eventually([&] { return m.linked(); }));
}

TEST_F(AccountFlowsTest, AnUnclaimedScanCodeExpires)
{
    Model& m = makeModel(300ms);
    m.startScanLink();
    const QString code = m.scanCode().value();
    ASSERT_TRUE(eventually([&] { return m.scanExpired(); }));
    EXPECT_EQ(m.scanCode(), code);  // still shown, under "This code has expired"
    EXPECT_FALSE(m.linked());
    const int after = service.requestCount(redeemPath);
    QTest::qWait(200);
    EXPECT_EQ(service.requestCount(redeemPath), after);

    // "New code" starts over.
    m.startScanLink();
    EXPECT_FALSE(m.scanExpired());
    EXPECT_NE(m.scanCode(), code);
}

TEST_F(AccountFlowsTest, StoppedScanNeitherPollsNorExpires)
{
    Model& m = makeModel(300ms);
    m.startScanLink();
    m.stopScanLink();
    QTest::qWait(500);
    EXPECT_LE(service.requestCount(redeemPath), 1);
    EXPECT_FALSE(m.scanExpired());
}

TEST(ScanTiming, ProductionValues)
{
    const CompanionOptions options;
    EXPECT_EQ(options.scanPoll, 2s);
    EXPECT_EQ(options.scanLifetime, 600s);
}

// Every failure of an account action becomes one line under the form, and the buttons come
// back whatever happened.
TEST_F(AccountFlowsTest, AccountActionMessages)
{
    using K = Account::Failure::Kind;
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* message;
    } cases[] = {
        {"wrong password", [] { throw Account::Failure(K::wrongPassword); }, "Wrong email or password"},
        {"e-mail taken", [] { throw Account::Failure(K::emailTaken); }, "That email already has an account. Sign in instead"},
        {"weak password", [] { throw Account::Failure(K::weakPassword); }, "The password needs at least 6 characters"},
        {"invalid e-mail", [] { throw Account::Failure(K::invalidEmail); }, "That doesn't look like an email address"},
        {"too many tries", [] { throw Account::Failure(K::tooManyAttempts); }, "Too many tries. Try again in a while"},
        {"underage", [] { throw Account::Failure(K::underage); }, "The companion is for adults (18+) only"},
        {"birth date", [] { throw Account::Failure(K::invalidBirthDate); }, "That date of birth doesn't work"},
        {"not verified", [] { throw Account::Failure(K::emailNotVerified); },
         "The email isn't verified yet. Open the link in the email and try again"},
        {"not open", [] { throw Account::Failure(K::notOpenYet); }, "The companion isn't open to this account yet"},
        {"offline", [] { throw Account::Failure(K::offline); }, "Can't reach Orvanne. Try again in a moment"},
        {"unavailable", [] { throw Account::Failure(K::unavailable); }, "Something went wrong. Try again in a moment"},
        {"server", [] { throw Account::Failure::server("503"); }, "Something went wrong. Try again in a moment"},
        {"redeem step", [] { throw API::Failure::badCode(); }, "Something went wrong. Try again in a moment"},
        {"success", [] {}, nullptr},
    };
    Model& m = makeModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool busyWhileWorking = false;
        bool errorClearedFirst = false;
        act([&]() -> QCoro::Task<> {
            busyWhileWorking = m.accountBusy();
            errorClearedFirst = !m.accountError();
            co_await QCoro::sleepFor(1ms);
            c.fail();
        });
        EXPECT_TRUE(busyWhileWorking);
        EXPECT_TRUE(errorClearedFirst);
        EXPECT_EQ(m.accountError(), c.message ? std::optional(QString::fromUtf8(c.message)) : std::nullopt);
        EXPECT_EQ(m.accountStep(), QLatin1String(c.name) == QLatin1String("underage") ? Step::needsBirthDate : Step::idle);
        m.signOut();  // back to idle
    }
}

// The e-mail account flows against the identity provider's emulator and the stand-in service.
class EmailAccountTest : public AccountFlowsTest {
protected:
    void SetUp() override
    {
        AccountFlowsTest::SetUp();
        if (qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST").isEmpty())
            FAIL() << "FIREBASE_AUTH_EMULATOR_HOST is not set: run under scripts/with-services";
        email = QStringLiteral("player-%1@example.com").arg(QUuid::createUuid().toString(QUuid::Id128));
    }

    // An account made earlier (in the phone app, say), with or without a verified adult age.
    QString existingAccount(std::optional<QDate> birthDate)
    {
        const Account::Session session = QCoro::waitFor(Account::signUp(email, password, QStringLiteral("en")));
        const QString uid = uidOf(session);
        service.account(uid).birthDate = birthDate;
        return uid;
    }

    void expectLinkedThroughTheAccount()
    {
        EXPECT_EQ(model->accountError(), std::nullopt);
        EXPECT_EQ(model->accountStep(), Step::idle);
        EXPECT_TRUE(model->linked());
        EXPECT_TRUE(holdsServiceKey());
        EXPECT_EQ(model->accountEmail(), email);
        EXPECT_EQ(AccountStore::load(), model->account());
        EXPECT_TRUE(logged(QStringLiteral("linked through the account")));
    }

    QString email;
    const QString password = QStringLiteral("correct horse battery");
    const QDate adult{1990, 3, 5};
};

TEST_F(EmailAccountTest, SignInWithAVerifiedAdultLinksStraightAway)
{
    existingAccount(adult);
    Model& m = makeModel();
    EXPECT_TRUE(m.emailAccounts());
    act([&] { return m.signIn(QStringLiteral(" \t") + email + QStringLiteral("\t "), password); });
    expectLinkedThroughTheAccount();
}

TEST_F(EmailAccountTest, SignInWithoutAVerifiedAgeAsksForTheBirthDate)
{
    existingAccount(std::nullopt);
    Model& m = makeModel();
    act([&] { return m.signIn(email, password); });
    EXPECT_EQ(m.accountStep(), Step::needsBirthDate);
    EXPECT_EQ(m.accountError(), std::nullopt);
    EXPECT_FALSE(m.linked());
    EXPECT_TRUE(m.account());

    QCoro::waitFor(m.confirmAge({1990, 3, 5}));
    EXPECT_EQ(service.lastRequest(agePath)->json().value("birthDate").toString(), QStringLiteral("1990-03-05"));
    expectLinkedThroughTheAccount();
}

TEST_F(EmailAccountTest, SignUpWithAnUnverifiedEmailWaitsForTheVerification)
{
    service.setAutoVerifyEmail(false);
    // The service checks the e-mail before the age, as the real one does.
    const Fault notVerified = Fault::json(403, {{"error", QJsonObject{{"code", "EMAIL_NOT_VERIFIED"}}}});
    service.failNext(agePath, notVerified);
    Model& m = makeModel();
    act([&] { return m.signUp(email, password, {1990, 3, 5}); });
    EXPECT_EQ(m.accountStep(), Step::awaitingVerification);
    EXPECT_EQ(m.accountError(), std::nullopt);
    EXPECT_FALSE(m.linked());
    ASSERT_TRUE(m.account());
    EXPECT_EQ(AccountStore::load(), m.account());
    const QString uid = uidOf(*m.account());
    EXPECT_EQ(service.account(uid).verificationLocale, QStringLiteral("en"));

    // "I've verified" before the link in the e-mail was opened: still waiting.
    service.failNext(agePath, notVerified);
    act([&] { return m.verifiedEmail(); });
    EXPECT_EQ(m.accountStep(), Step::awaitingVerification);
    EXPECT_EQ(m.accountError(), std::nullopt);

    // "Send again", then the user opens the link.
    act([&] { return m.resendVerification(); });
    EXPECT_EQ(m.accountError(), std::nullopt);
    EXPECT_EQ(service.requestCount(QStringLiteral("v1/auth/email-verification")), 2);
    verifyAtProvider(uid);
    service.account(uid).emailVerified = true;
    act([&] { return m.verifiedEmail(); });
    // Only a forced refresh brings a token that knows of the verification.
    EXPECT_EQ(claimsOf(*m.account()).value("email_verified"), true);
    expectLinkedThroughTheAccount();
}

TEST_F(EmailAccountTest, UnderageStaysAtTheBirthDate)
{
    Model& m = makeModel();
    const QDate child = QDate::currentDate().addYears(-15);
    act([&] { return m.signUp(email, password, {child.year(), child.month(), child.day()}); });
    EXPECT_EQ(m.accountError(), QStringLiteral("The companion is for adults (18+) only"));
    EXPECT_EQ(m.accountStep(), Step::needsBirthDate);
    EXPECT_FALSE(m.linked());
    EXPECT_TRUE(m.account());
}

TEST_F(EmailAccountTest, AnIncompleteBirthDateNeverReachesTheService)
{
    existingAccount(std::nullopt);
    Model& m = makeModel();
    act([&] { return m.signIn(email, password); });
    const int before = service.requestCount(agePath);
    QCoro::waitFor(m.confirmAge({1990, 3, std::nullopt}));
    EXPECT_EQ(m.accountError(), QStringLiteral("That date of birth doesn't work"));
    EXPECT_EQ(service.requestCount(agePath), before);
}

TEST_F(EmailAccountTest, AnAccountTheCompanionIsNotOpenToYet)
{
    const QString uid = existingAccount(adult);
    service.account(uid).open = false;
    Model& m = makeModel();
    act([&] { return m.signIn(email, password); });
    EXPECT_EQ(m.accountError(), QStringLiteral("The companion isn't open to this account yet"));
    EXPECT_EQ(m.accountStep(), Step::idle);
    EXPECT_FALSE(m.linked());
}

TEST_F(EmailAccountTest, ARefusedRedeemAfterTheAccountLinkIsAGenericFailure)
{
    existingAccount(adult);
    service.failNext(redeemPath, Fault::withStatus(400));
    Model& m = makeModel();
    act([&] { return m.signIn(email, password); });
    EXPECT_EQ(m.accountError(), QStringLiteral("Something went wrong. Try again in a moment"));
    EXPECT_FALSE(m.linked());
    EXPECT_EQ(service.requestCount(linkPath), 1);
}

TEST_F(EmailAccountTest, ProviderRefusals)
{
    existingAccount(adult);
    const struct {
        const char* name;
        bool signingUp;
        QString email, password;
        const char* message;
    } cases[] = {
        {"wrong password", false, email, QStringLiteral("not the password"), "Wrong email or password"},
        {"unknown e-mail", false, QStringLiteral("nobody-") + email, password, "Wrong email or password"},
        {"e-mail taken", true, email, password, "That email already has an account. Sign in instead"},
        {"weak password", true, QStringLiteral("new-") + email, QStringLiteral("abc"), "The password needs at least 6 characters"},
        {"not an e-mail", true, QStringLiteral("not an address"), password, "That doesn't look like an email address"},
    };
    Model& m = makeModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signingUp)
            act([&] { return m.signUp(c.email, c.password, {1990, 3, 5}); });
        else
            act([&] { return m.signIn(c.email, c.password); });
        EXPECT_EQ(m.accountError(), QString::fromUtf8(c.message));
        EXPECT_EQ(m.account(), std::nullopt);
        EXPECT_FALSE(m.linked());
    }
}

TEST_F(AccountFlowsTest, WithoutAnIdentityKeyThereIsNoEmailForm)
{
    identityKey.reset();
    ScopedEnv none("ORVANNE_IDENTITY_KEY", "");
    qunsetenv("ORVANNE_IDENTITY_KEY");
    Model& m = makeModel();
    EXPECT_FALSE(m.emailAccounts());
    act([&] { return m.signIn(QStringLiteral("a@example.com"), QStringLiteral("secret1")); });
    EXPECT_EQ(m.accountError(), QStringLiteral("Something went wrong. Try again in a moment"));
}

TEST_F(AccountFlowsTest, SignOutForgetsBothUnlinkOnlyTheKey)
{
    const Account::Session session{QStringLiteral("id"), QStringLiteral("refresh"),
                                   QDateTime::currentDateTimeUtc().addSecs(3600), QStringLiteral("a@example.com")};
    AccountStore::save(session);
    ASSERT_TRUE(Keychain::save(linkKey()));

    Model& m = makeModel();
    ASSERT_TRUE(m.linked());
    ASSERT_EQ(m.account(), session);
    m.unlink();
    EXPECT_FALSE(m.linked());
    EXPECT_EQ(Keychain::load(), std::nullopt);
    EXPECT_EQ(m.account(), session);
    EXPECT_EQ(AccountStore::load(), session);

    ASSERT_TRUE(Keychain::save(linkKey()));
    Model& again = makeModel();
    ASSERT_TRUE(again.linked());
    again.signOut();
    EXPECT_FALSE(again.linked());
    EXPECT_EQ(again.account(), std::nullopt);
    EXPECT_EQ(again.accountStep(), Step::idle);
    EXPECT_EQ(Keychain::load(), std::nullopt);
    EXPECT_EQ(AccountStore::load(), std::nullopt);
}

// Without a secret store the link key cannot be kept, so the computer is not linked, and the
// user is told so rather than shown "Linked". Runs in a child process whose session bus does
// not exist, because the secret store binds to the bus once per process.
TEST_F(AccountFlowsTest, AKeyThatCannotBeKeptIsNoLink)
{
    if (qEnvironmentVariableIsSet("ORVANNE_TEST_NO_SECRETS")) {
        Model& m = makeModel();
        QCoro::waitFor(m.link(service.issueLinkCode()));
        EXPECT_FALSE(m.linked());
        EXPECT_EQ(m.linkError(), QStringLiteral("Something went wrong. Try again in a moment"));
        m.startScanLink();
        service.approveScanCode(m.scanCode().value());
        ASSERT_TRUE(eventually([&] { return m.scanExpired(); }));
        EXPECT_FALSE(m.linked());
        EXPECT_TRUE(logged(QStringLiteral("link key not stored")));
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANNE_TEST_NO_SECRETS"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AccountFlowsTest.AKeyThatCannotBeKeptIsNoLink")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

class InstallAddonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        game = tmp.filePath(QStringLiteral("wow"));
        ASSERT_TRUE(QDir().mkpath(game + QStringLiteral("/_retail_/Interface/AddOns/Glimmerlink")));
        gameEnv.emplace(AddonInstaller::rootVariable, game.toUtf8());
    }

    static AddonInstaller::Flavor flavorAt(const QVariantList& list, int i)
    {
        return list.value(i).value<AddonInstaller::Flavor>();
    }

    QTemporaryDir tmp;
    QString game;
    std::optional<ScopedEnv> gameEnv;
};

TEST_F(InstallAddonTest, InstallingRefreshesTheFlavoursAndSaysDone)
{
    CompanionOptions options;
    options.language = QStringLiteral("en");
    CompanionModel m(options);
    ASSERT_EQ(m.flavors().size(), 1);
    EXPECT_FALSE(flavorAt(m.flavors(), 0).current);

    m.installAddon();
    EXPECT_EQ(m.addonMessage(), QStringLiteral("Done. Type /reload in a game that is already open"));
    const auto retail = flavorAt(m.flavors(), 0);
    EXPECT_EQ(retail.folder, QStringLiteral("_retail_"));
    EXPECT_TRUE(retail.current);
    EXPECT_EQ(retail.installedVersion, AddonInstaller::version(AddonInstaller::bundled()));
}

TEST_F(InstallAddonTest, AMissingAddOnIsReported)
{
    ScopedEnv missing(AddonInstaller::sourceVariable, tmp.filePath(QStringLiteral("nothing")).toUtf8());
    CompanionOptions options;
    options.language = QStringLiteral("en");
    CompanionModel m(options);
    m.installAddon();
    EXPECT_EQ(m.addonMessage(), QStringLiteral("Could not install: the add-on is missing from the app"));
    EXPECT_EQ(m.flavors().size(), 1);
}

} // namespace
} // namespace orvanne

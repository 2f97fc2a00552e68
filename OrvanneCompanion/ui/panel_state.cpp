#include "OrvanneCompanion/ui/panel_state.h"

#include "GlimmerlinkKit/common/settings.h"
#include "GlimmerlinkKit/service/orvanne_account.h"
#include "GlimmerlinkKit/service/orvanne_api.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "OrvanneCompanion/model/addon_installer.h"
#include "OrvanneCompanion/ui/desktop_settings.h"
#include "OrvanneCompanion/ui/strings/localization.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace orvanne {

namespace {

using State = MachineAgent::State;
using GameStatus = CompanionModel::GameStatus;

template <typename Enum>
QString nameOf(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

// The status texts come in title and detail pairs under one key.
QString statusKey(State state)
{
    switch (state) {
    case State::online: return QStringLiteral("status.online");
    case State::busy: return QStringLiteral("status.busy");
    case State::paused: return QStringLiteral("status.paused");
    case State::signingIn: return QStringLiteral("status.signingIn");
    default: return QStringLiteral("status.connecting");
    }
}

} // namespace

PanelState::PanelState(CompanionModel* model, MachineAgent* machine, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_machine(machine),
      m_dark(DesktopSettings::appearance() == DesktopSettings::Appearance::dark),
      m_reduceMotion(DesktopSettings::reduceMotion())
{
    connect(machine, &MachineAgent::stateChanged, this, &PanelState::machineChanged);
    connect(machine, &MachineAgent::pairErrorChanged, this, &PanelState::machineChanged);
    connect(model, &CompanionModel::gameChanged, this, &PanelState::gameChanged);
    connect(model, &CompanionModel::linkedChanged, this, &PanelState::showGameChanged);
    connect(model, &CompanionModel::flavorsChanged, this, &PanelState::flavorsChanged);
    connect(model, &CompanionModel::accountStepChanged, this, &PanelState::accountViewChanged);
    connect(model, &CompanionModel::accountChanged, this, &PanelState::accountViewChanged);
    connect(model, &CompanionModel::scanCodeChanged, this, &PanelState::scanCodeChanged);
    connect(model, &CompanionModel::talkChanged, this, &PanelState::talkChanged);
    // Chrome may have been installed while the panel was in the background: look again
    // whenever the user comes back to it.
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                emit machineChanged();
        });
}

QString PanelState::lang() const
{
    return L::lang();
}

QString PanelState::version() const
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

bool PanelState::showGame() const
{
    return glimmerlink::settings().value(QLatin1String(showGameKey), false).toBool();
}

void PanelState::setShowGame(bool show)
{
    if (show == showGame())
        return;
    glimmerlink::settings().setValue(QLatin1String(showGameKey), show);
    emit showGameChanged();
}

bool PanelState::gameVisible() const
{
    return (m_model && m_model->linked()) || showGame();
}

bool PanelState::showsStatus() const
{
    return m_machine && (m_machine->state() == State::paused || m_machine->isPaired());
}

QString PanelState::machineState() const
{
    return m_machine ? nameOf(m_machine->state()) : QString();
}

bool PanelState::chromeInstalled() const
{
    return MachineChrome::appURL().has_value();
}

QString PanelState::statusTitle() const
{
    return m_machine ? text(statusKey(m_machine->state()) + QStringLiteral(".title")) : QString();
}

QString PanelState::statusDetail() const
{
    if (!m_machine)
        return {};
    switch (m_machine->state()) {
    case State::revoked: return text(QStringLiteral("machine.revoked"));
    case State::chromeMissing: return text(QStringLiteral("machine.chromeMissing"));
    default: return text(statusKey(m_machine->state()) + QStringLiteral(".detail"));
    }
}

QString PanelState::statusTone() const
{
    if (!m_machine)
        return {};
    switch (m_machine->state()) {
    case State::online: return QStringLiteral("green");
    case State::busy:
    case State::signingIn: return QStringLiteral("blue");
    case State::paused: return QStringLiteral("secondary");
    default: return QStringLiteral("orange");
    }
}

bool PanelState::statusPulsing() const
{
    return m_machine && m_machine->state() == State::busy && !m_reduceMotion;
}

QString PanelState::gameText() const
{
    if (!m_model)
        return {};
    switch (m_model->game()) {
    case GameStatus::needsPermission: return text(QStringLiteral("game.permission"));
    case GameStatus::waiting: return text(QStringLiteral("game.waiting"));
    case GameStatus::searching: return text(QStringLiteral("game.searching"));
    case GameStatus::watching: break;
    }
    return text(QStringLiteral("game.watching"));
}

QString PanelState::gameTone() const
{
    if (!m_model)
        return {};
    switch (m_model->game()) {
    case GameStatus::needsPermission: return QStringLiteral("orange");
    case GameStatus::waiting: return QStringLiteral("secondary");
    case GameStatus::searching: return QStringLiteral("blue");
    case GameStatus::watching: break;
    }
    return QStringLiteral("green");
}

bool PanelState::offerInstall() const
{
    if (!m_model)
        return false;
    for (const QVariant& flavor : m_model->flavors())
        if (!flavor.value<AddonInstaller::Flavor>().current)
            return true;
    return false;
}

bool PanelState::needsPermission() const
{
    return m_model && m_model->game() == GameStatus::needsPermission;
}

QString PanelState::accountView() const
{
    if (!m_model)
        return {};
    switch (m_model->accountStep()) {
    case CompanionModel::AccountStep::needsBirthDate: return QStringLiteral("age");
    case CompanionModel::AccountStep::awaitingVerification: return QStringLiteral("verify");
    case CompanionModel::AccountStep::idle: break;
    }
    return m_model->account() ? QStringLiteral("signedIn") : QStringLiteral("form");
}

QString PanelState::flavorStatus(const QVariant& value) const
{
    const auto flavor = value.value<AddonInstaller::Flavor>();
    if (!flavor.installedVersion)
        return text(QStringLiteral("addon.missing"));
    if (flavor.current)
        return text(QStringLiteral("addon.installed"), *flavor.installedVersion);
    return text(QStringLiteral("addon.outdated"));
}

QString PanelState::qrSource() const
{
    if (!m_model || !m_model->scanCode())
        return {};
    const QString link = glimmerlink::OrvanneAPI::scanLink(*m_model->scanCode());
    return QStringLiteral("image://qr/") + QString::fromLatin1(QUrl::toPercentEncoding(link));
}

QString PanelState::talkLine() const
{
    if (!m_model)
        return {};
    switch (m_model->talkState()) {
    case CompanionModel::TalkState::thinking: return text(QStringLiteral("talk.thinking"));
    case CompanionModel::TalkState::listening:
        return m_model->talkWords().isEmpty() ? text(QStringLiteral("talk.listening")) : m_model->talkWords();
    default: return {};
    }
}

QStringList PanelState::talkKeys() const
{
    QStringList keys;
    for (const PushToTalk::Key key : PushToTalk::allKeys)
        keys << PushToTalk::rawValue(key);
    return keys;
}

QString PanelState::text(const QString& key, const QString& argument) const
{
    return L::text(key, argument);
}

void PanelState::pair(const QString& code)
{
    if (m_machine)
        m_machine->pair(code);
}

void PanelState::startScanLink()
{
    if (m_model && !Preview::on)
        m_model->startScanLink();
}

void PanelState::stopScanLink()
{
    if (m_model && !Preview::on)
        m_model->stopScanLink();
}

void PanelState::link(const QString& code)
{
    if (!m_linking)
        linkCode(this, m_model, code);
}

QCoro::Task<> PanelState::linkCode(QPointer<PanelState> self, QPointer<CompanionModel> model, QString code)
{
    if (!model)
        co_return;
    self->setLinking(true);
    co_await model->link(code);
    if (self)
        self->setLinking(false);
}

void PanelState::setLinking(bool linking)
{
    if (linking == m_linking)
        return;
    m_linking = linking;
    emit linkingChanged();
}

void PanelState::openBrowser()
{
    if (!m_machine)
        return;
    if (const auto& browser = m_machine->signInApp(); browser && !browser->terminated())
        browser->activate();
    else
        m_machine->openBrowser();
}

void PanelState::openChromeDownload()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(chromeDownload)));
}

void PanelState::openTerms()
{
    QDesktopServices::openUrl(glimmerlink::OrvanneAccount::termsURL());
}

void PanelState::openPrivacy()
{
    QDesktopServices::openUrl(glimmerlink::OrvanneAccount::privacyURL());
}

void PanelState::openSystemSettings()
{
    // The desktop's own settings application, where it has one; screen capture of an X11
    // window needs no permission, so this is only reached on desktops that gate it.
    for (const char* program : {"gnome-control-center", "systemsettings"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(program));
        if (!found.isEmpty()) {
            QProcess::startDetached(found, {});
            return;
        }
    }
}

void PanelState::askForAccess()
{
    // The X11 key monitor needs no grant; the button is only shown while a platform that
    // needs one has not given it, and the model asks again every two seconds by itself.
}

void PanelState::quit()
{
    QCoreApplication::quit();
}

void PanelState::footerTapped(int modifiers)
{
    if ((modifiers & Qt::AltModifier) == 0 || !m_model || m_model->linked())
        return;
    setShowGame(!showGame());
}

} // namespace orvanne

#include "OrvanneCompanion/ui/panel_state.h"

#include "GlimmerlinkKit/common/settings.h"
#include "GlimmerlinkKit/service/orvanne_account.h"
#include "GlimmerlinkKit/service/orvanne_api.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "OrvanneCompanion/model/addon_installer.h"
#include "OrvanneCompanion/ui/desktop_settings.h"
#include "OrvanneCompanion/ui/folder_chooser.h"
#include "OrvanneCompanion/ui/strings/localization.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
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
    connect(model, &CompanionModel::gameChanged, this, &PanelState::captureChanged);
    connect(model, &CompanionModel::captureSourceChanged, this, &PanelState::captureChanged);
    connect(model, &CompanionModel::screenShareErrorChanged, this, &PanelState::captureChanged);
    connect(model, &CompanionModel::linkedChanged, this, &PanelState::showGameChanged);
    connect(model, &CompanionModel::flavorsChanged, this, &PanelState::flavorsChanged);
    connect(model, &CompanionModel::accountStepChanged, this, &PanelState::accountViewChanged);
    connect(model, &CompanionModel::accountChanged, this, &PanelState::accountViewChanged);
    connect(model, &CompanionModel::scanCodeChanged, this, &PanelState::scanCodeChanged);
    connect(model, &CompanionModel::talkChanged, this, &PanelState::talkChanged);
    connect(model, &CompanionModel::saidChanged, this, &PanelState::saidChanged);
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
    // The agent forgets its credentials when the app removes the computer: without the
    // revoked state counted here the panel would drop back to the setup card without a word.
    return m_machine
        && (m_machine->state() == State::paused || m_machine->state() == State::revoked || m_machine->isPaired());
}

bool PanelState::showsSetup() const
{
    return m_machine && m_machine->state() != State::paused && !m_machine->isPaired();
}

bool PanelState::showsHowTo() const
{
    return showsStatus() && m_machine->state() != State::revoked;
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

QString PanelState::captureText() const
{
    if (!m_model)
        return {};
    const QString source = m_model->captureSource();
    if (source == QLatin1String("window"))
        return text(QStringLiteral("game.source.window"));
    if (source == QLatin1String("node"))
        return text(QStringLiteral("game.source.node"), m_model->captureNode());
    if (source == QLatin1String("screenShare"))
        return text(QStringLiteral("game.source.screenShare"));
    return {};
}

// Offered while nothing is captured: the desktop's own sharing reaches what X11 cannot see.
bool PanelState::offerScreenShare() const
{
    return m_model && m_model->captureSource().isEmpty()
        && (m_model->game() == GameStatus::waiting || m_model->game() == GameStatus::needsPermission);
}

QString PanelState::screenShareErrorText() const
{
    if (!m_model || m_model->screenShareError().isEmpty())
        return {};
    return text(QStringLiteral("game.share.") + m_model->screenShareError());
}

bool PanelState::offerCaptureSettings() const
{
    return needsPermission() && DesktopSettings::captureGrantedInSettings();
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

QStringList PanelState::talkativenessValues() const
{
    QStringList values;
    for (const auto value :
         {glimmerlink::Talkativeness::quiet, glimmerlink::Talkativeness::normal, glimmerlink::Talkativeness::chatty})
        values << glimmerlink::rawValue(value);
    return values;
}

QStringList PanelState::topics() const
{
    QStringList names;
    for (const std::string_view topic : glimmerlink::talkTopics)
        names << QString::fromLatin1(topic.data(), qsizetype(topic.size()));
    return names;
}

QString PanelState::timeText(const QDateTime& time, const QString& language)
{
    const QLocale locale = language == QLatin1String("zh-Hant") ? QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan)
                         : language == QLatin1String("zh")      ? QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
                         : language == QLatin1String("ja")      ? QLocale(QLocale::Japanese, QLocale::Japan)
                                                                : QLocale(QLocale::English, QLocale::UnitedStates);
    // Taiwan's short time starts with the day period ("Bh:mm"), a letter this Qt does not know
    // and would print as it stands; its morning and afternoon markers say the same here.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.replace(QLatin1Char('B'), QLatin1String("AP"));
    return locale.toString(time.toLocalTime().time(), format);
}

QVariantList PanelState::saidShown() const
{
    if (!m_model)
        return {};
    const QVariantList& said = m_model->said();
    QVariantList shown;
    for (const QVariant& entry : said.mid(0, m_saidExpanded ? said.size() : 1)) {
        const QVariantMap map = entry.toMap();
        const bool answer = map.value(QStringLiteral("answer")).toBool();
        const QString line = map.value(QStringLiteral("line")).toString();
        shown << QVariantMap{
            {QStringLiteral("line"), answer ? text(QStringLiteral("said.answer"), line) : line},
            {QStringLiteral("time"), timeText(map.value(QStringLiteral("time")).toDateTime(), lang())},
            {QStringLiteral("answer"), answer},
        };
    }
    return shown;
}

void PanelState::setSaidExpanded(bool expanded)
{
    if (expanded == m_saidExpanded)
        return;
    m_saidExpanded = expanded;
    Q_EMIT saidChanged();
}

QString PanelState::saidToggle() const
{
    if (!m_model || m_model->said().size() < 2)
        return {};
    return m_saidExpanded ? text(QStringLiteral("said.less"))
                          : text(QStringLiteral("said.more"), QString::number(m_model->said().size()));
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

void PanelState::chooseGameFolder()
{
    QString start = AddonInstaller::root();
    while (!start.isEmpty() && !QFileInfo(start).isDir() && start != QDir::rootPath())
        start = QFileInfo(start).path();
    if (start.isEmpty() || start == QDir::rootPath())
        start = QDir::homePath();
    const QPointer<CompanionModel> model = m_model;
    FolderChooser::choose(this, text(QStringLiteral("addon.chooseFolder")).remove(u'…'), start,
                          [model](std::optional<QString> folder) {
                              if (model && folder)
                                  model->useGameFolder(*folder);
                          });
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

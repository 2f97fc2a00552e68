// The model's core: its published members, how it wires its services at creation, the path
// of a captured frame to the watcher, and the two background loops. The speaking flow is in
// companion_model_speaking.cpp.

#include "OrvanneCompanion/model/companion_model.h"

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/model/autostart.h"
#include "OrvanneCompanion/stores/account_store.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "OrvanneCompanion/stores/secret_cache.h"
#include "OrvanneCompanion/ui/strings/localization.h"
#include "OrvanneCompanion/voice/audio_output.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace orvanne {

using glimmerlink::Tracker;

namespace {

// The way the log has always spelt a pitch: the shortest decimal that reads back the same,
// with ".0" on whole numbers (locked(cellPixels: 12.0), locked(cellPixels: 9.84)).
QString decimal(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

QString describe(const Tracker::Status& status)
{
    switch (status.kind) {
    case Tracker::Status::Kind::locked:
        return QStringLiteral("locked(cellPixels: %1)").arg(decimal(status.cellPixels));
    case Tracker::Status::Kind::waiting:
        return QStringLiteral("waiting");
    case Tracker::Status::Kind::searching:
        break;
    }
    return QStringLiteral("searching");
}

// The topics the companion knows, each once, in the panel's order: a settings file edited by
// hand, or written by another version, cannot mute what does not exist.
QStringList knownTopics(const QStringList& topics)
{
    QStringList known;
    for (const std::string_view topic : glimmerlink::talkTopics) {
        const QString name = QString::fromLatin1(topic.data(), qsizetype(topic.size()));
        if (topics.contains(name))
            known << name;
    }
    return known;
}

glimmerlink::TalkPreferences storedTalkPreferences()
{
    const QSettings stored = glimmerlink::settings();
    return {
        .talkativeness = glimmerlink::talkativenessFrom(stored.value(QLatin1String(CompanionModel::talkativenessKey)).toString())
                             .value_or(glimmerlink::Talkativeness::normal),
        .mutedTopics = knownTopics(stored.value(QLatin1String(CompanionModel::mutedTopicsKey)).toStringList()),
    };
}

int storedVolume()
{
    bool ok = false;
    const int volume = glimmerlink::settings().value(QLatin1String(CompanionModel::volumeKey)).toInt(&ok);
    return ok ? std::clamp(volume, 0, 100) : 100;
}

CompanionModel::GameStatus shown(const Tracker::Status& status)
{
    switch (status.kind) {
    case Tracker::Status::Kind::locked:
        return CompanionModel::GameStatus::watching;
    case Tracker::Status::Kind::waiting:
        return CompanionModel::GameStatus::waiting;
    case Tracker::Status::Kind::searching:
        break;
    }
    return CompanionModel::GameStatus::searching;
}

// Runs `work` on the main thread's event loop. From the capture thread the model itself is
// no safe context to post to (it may be going away right now), the application is.
template <typename Work>
void onMainThread(Work work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

CompanionModel::CompanionModel(CompanionOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    m_language = m_options.language.isEmpty() ? L::lang() : m_options.language;

    // The published members, in the order the panel lists them.
    m_game = GameStatus::waiting;
    // What the cache already holds now; the read below (off this thread, never asking to
    // unlock) brings the rest. A screenshot shows no key and no account.
    if (!Preview::on) {
        m_linked = Keychain::cached().has_value();
        m_account = AccountStore::cached();
    }
    m_flavors = installedFlavors();
    m_talkKey = PushToTalk::key();
    m_keyAccess = PushToTalk::accessGranted();
    m_talkAvailable = m_options.speechInstalled(Listener::localeFor(m_language));
    m_talkPreferences = storedTalkPreferences();
    m_volume = storedVolume();
    setOutputVolume(m_volume);
    m_startAtLogin = !Preview::on && Autostart::enabled();

    m_watcher = std::make_unique<glimmerlink::Watcher>(m_options.now, glimmerlink::Watcher::randomQuiet, m_talkPreferences);
    m_gate = std::make_unique<glimmerlink::Gate>(m_talkPreferences);
    m_capture = std::make_unique<GameCapture>(m_options.windowSource, m_options.captureTiming);
    m_speaker = std::make_unique<Speaker>(m_language);
    m_listener = std::make_unique<Listener>(m_language, m_options.recogniser);
    m_ptt = std::make_unique<PushToTalk>();
    m_lastTalk = glimmerlink::distantPast;

    // A screenshot shows the panel as it is at rest: no game, no keys, no microphone.
    if (Preview::on)
        return;

    SecretCache& secrets = SecretCache::shared();
    connect(&secrets, &SecretCache::stateChanged, this, &CompanionModel::keyringLockedChanged);
    connect(&secrets, &SecretCache::loaded, this, [this] {
        setLinked(Keychain::cached().has_value());
        setAccount(AccountStore::cached());
    });
    secrets.read({Keychain::item(), AccountStore::item()});

    const QPointer<CompanionModel> self(this);
    m_listener->onPartial = [self](const QString& words) {
        if (self && self->m_talk.state == TalkState::listening)
            self->setTalk({TalkState::listening, words});
    };
    m_ptt->onChange = [self](bool down) {
        if (!self)
            return;
        if (down)
            self->startTalking();
        else
            self->stopTalking();
    };
    // The speech model is held only while talking can work: linked, and (the recogniser's
    // own answer) a model for the language.
    fitEars();
    connect(this, &CompanionModel::linkedChanged, this, &CompanionModel::fitEars);
    m_ptt->start();
    pollKeyAccess();
    installCapture();
    m_capture->start();
    startTicking();
}

CompanionModel::~CompanionModel() = default;

bool CompanionModel::keyringLocked() const
{
    if (Preview::on)
        return m_previewKeyringLocked;
    return SecretCache::shared().state() == SecretCache::State::locked;
}

void CompanionModel::fitEars()
{
    // A question asked while listening still gets its words: the listener keeps the model
    // until the turn ends.
    if (m_linked)
        m_listener->prepare();
    else
        m_listener->release();
}

void CompanionModel::installCapture()
{
    // Only the capture thread ever touches the tracker: the two callbacks run there, one at a
    // time, and share it through this pointer.
    auto tracker = std::make_shared<Tracker>();
    const QPointer<CompanionModel> self(this);
    auto hand = [self](std::vector<Tracker::Output> outputs) {
        // The game repaints the same payload many times a second: most frames change nothing
        // and must not cost the main thread anything.
        if (outputs.empty())
            return;
        onMainThread([self, outputs = std::move(outputs)] {
            if (self)
                self->handle(outputs);
        });
    };
    m_capture->onFrame = [tracker, hand](const glimmerlink::Frame& frame) { hand(tracker->feed(frame)); };
    m_capture->onGone = [tracker, hand] { hand(tracker->gameGone()); };
    m_capture->onSource = [self](std::optional<CaptureOrigin> origin) {
        onMainThread([self, origin] {
            if (self)
                self->setCaptureOrigin(origin);
        });
    };
    m_capture->onPermission = [self](bool granted) {
        onMainThread([self, granted] {
            if (!self)
                return;
            if (!granted)
                self->setGame(GameStatus::needsPermission);
            else if (self->m_game == GameStatus::needsPermission)
                self->setGame(GameStatus::waiting);
        });
    };
}

void CompanionModel::handle(const std::vector<Tracker::Output>& outputs)
{
    for (const Tracker::Output& output : outputs) {
        if (const auto* status = std::get_if<Tracker::Status>(&output)) {
            Log::write(QStringLiteral("game: ") + describe(*status));
            setGame(shown(*status));
        }
        for (const glimmerlink::Moment& moment : m_watcher->feed(output))
            enqueue(moment);
    }
}

// Timers the model owns, not sleeping coroutines: a sleep still pending when the model goes
// would keep its frame until the process ends.
void CompanionModel::pollKeyAccess()
{
    if (m_keyAccess)
        return;
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        setKeyAccess(PushToTalk::accessGranted());
        if (!m_keyAccess)
            return;
        poll->deleteLater();
        // The monitors installed before the trust was given see only our own windows.
        m_ptt->start();
    });
    poll->start(m_options.accessPoll);
}

void CompanionModel::startTicking()
{
    auto* ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, [this] {
        for (const glimmerlink::Moment& moment : m_watcher->tick())
            enqueue(moment);
    });
    ticker->start(m_options.tick);
}

QString CompanionModel::text(const QString& key, const QString& argument) const
{
    return L::textIn(m_language, key, argument);
}

// Setters: each notifies only when the value changes.

namespace {
template <typename T, typename Signal>
void assign(CompanionModel* model, T& member, T value, Signal changed)
{
    if (member == value)
        return;
    member = std::move(value);
    Q_EMIT(model->*changed)();
}
} // namespace

void CompanionModel::setGame(GameStatus game) { assign(this, m_game, game, &CompanionModel::gameChanged); }
void CompanionModel::setLinked(bool linked) { assign(this, m_linked, linked, &CompanionModel::linkedChanged); }
void CompanionModel::setLinkError(std::optional<QString> error)
{
    assign(this, m_linkError, std::move(error), &CompanionModel::linkErrorChanged);
}
void CompanionModel::setAccount(std::optional<glimmerlink::OrvanneAccount::Session> account)
{
    assign(this, m_account, std::move(account), &CompanionModel::accountChanged);
}
void CompanionModel::setAccountStep(AccountStep step)
{
    assign(this, m_accountStep, step, &CompanionModel::accountStepChanged);
}
void CompanionModel::setAccountError(std::optional<QString> error)
{
    assign(this, m_accountError, std::move(error), &CompanionModel::accountErrorChanged);
}
void CompanionModel::setAccountBusy(bool busy) { assign(this, m_accountBusy, busy, &CompanionModel::accountBusyChanged); }
void CompanionModel::setScanCode(std::optional<QString> code)
{
    assign(this, m_scanCode, std::move(code), &CompanionModel::scanCodeChanged);
}
void CompanionModel::setScanExpired(bool expired)
{
    assign(this, m_scanExpired, expired, &CompanionModel::scanExpiredChanged);
}
void CompanionModel::setNotice(std::optional<QString> notice)
{
    assign(this, m_notice, std::move(notice), &CompanionModel::noticeChanged);
}
void CompanionModel::setLastLine(std::optional<QString> line)
{
    assign(this, m_lastLine, std::move(line), &CompanionModel::lastLineChanged);
}
void CompanionModel::setMuted(bool muted) { assign(this, m_muted, muted, &CompanionModel::mutedChanged); }
void CompanionModel::setFlavors(QVariantList flavors)
{
    assign(this, m_flavors, std::move(flavors), &CompanionModel::flavorsChanged);
}
void CompanionModel::setAddonMessage(std::optional<QString> message)
{
    assign(this, m_addonMessage, std::move(message), &CompanionModel::addonMessageChanged);
}
void CompanionModel::setTalk(Talk talk) { assign(this, m_talk, std::move(talk), &CompanionModel::talkChanged); }
void CompanionModel::setKeyAccess(bool access)
{
    assign(this, m_keyAccess, access, &CompanionModel::keyAccessChanged);
}

void CompanionModel::setTalkKey(PushToTalk::Key key)
{
    if (m_talkKey == key)
        return;
    m_talkKey = key;
    // PushToTalk reads the choice from the settings on every key change, so storing it is
    // all it takes for the new key to work.
    glimmerlink::settings().setValue(QStringLiteral("talkKey"), PushToTalk::rawValue(key));
    Q_EMIT talkKeyChanged();
}

void CompanionModel::setStartAtLogin(bool on)
{
    if (m_startAtLogin == on)
        return;
    // The entry starts this very program: the installed one, or a build the player runs.
    if (!Autostart::setEnabled(on, QCoreApplication::applicationFilePath())) {
        Log::write(QStringLiteral("autostart: could not change ") + Autostart::entryPath());
        // The switch springs back to what is true.
        Q_EMIT startAtLoginChanged();
        return;
    }
    m_startAtLogin = on;
    Q_EMIT startAtLoginChanged();
}

void CompanionModel::setTalkKeyName(const QString& raw)
{
    if (const auto key = PushToTalk::fromRawValue(raw))
        setTalkKey(*key);
}

void CompanionModel::setTalkPreferences(glimmerlink::TalkPreferences preferences)
{
    preferences.mutedTopics = knownTopics(preferences.mutedTopics);
    if (preferences == m_talkPreferences)
        return;
    m_talkPreferences = std::move(preferences);
    m_gate->setPreferences(m_talkPreferences);
    m_watcher->setPreferences(m_talkPreferences);
    QSettings stored = glimmerlink::settings();
    stored.setValue(QLatin1String(talkativenessKey), glimmerlink::rawValue(m_talkPreferences.talkativeness));
    stored.setValue(QLatin1String(mutedTopicsKey), m_talkPreferences.mutedTopics);
    Q_EMIT talkPreferencesChanged();
}

void CompanionModel::setTalkativenessName(const QString& raw)
{
    if (const auto talkativeness = glimmerlink::talkativenessFrom(raw)) {
        glimmerlink::TalkPreferences preferences = m_talkPreferences;
        preferences.talkativeness = *talkativeness;
        setTalkPreferences(std::move(preferences));
    }
}

void CompanionModel::setMutedTopics(const QStringList& topics)
{
    glimmerlink::TalkPreferences preferences = m_talkPreferences;
    preferences.mutedTopics = topics;
    setTalkPreferences(std::move(preferences));
}

void CompanionModel::setTopicMuted(const QString& topic, bool muted)
{
    QStringList topics = m_talkPreferences.mutedTopics;
    topics.removeAll(topic);
    if (muted)
        topics << topic;
    setMutedTopics(topics);
}

void CompanionModel::setVolume(int volume)
{
    volume = std::clamp(volume, 0, 100);
    if (volume == m_volume)
        return;
    m_volume = volume;
    setOutputVolume(volume);
    glimmerlink::settings().setValue(QLatin1String(volumeKey), volume);
    Q_EMIT volumeChanged();
}

void CompanionModel::noteSaid(const QString& line, bool answer)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.now().time_since_epoch());
    m_said.prepend(QVariantMap{
        {QStringLiteral("line"), line},
        {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(ms.count())},
        {QStringLiteral("answer"), answer},
    });
    if (m_said.size() > saidKept)
        m_said.resize(saidKept);
    Q_EMIT saidChanged();
}

} // namespace orvanne

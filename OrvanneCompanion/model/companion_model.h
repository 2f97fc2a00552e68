#pragma once
// The companion's one long-lived model: what the panel shows and the paths that make her
// speak. Captured frames go through the tracker (on the capture thread) to the watcher, the
// moments it finds through the gate into the speech queue, and the queue plays service voice
// lines, streamed answers or built-in lines for the local synthesiser. Push-to-talk questions
// take the same queue, ahead of remarks.
//
// Everything here runs on the main thread except the tracker, which lives on the capture
// thread inside the capture callbacks; its outputs cross over by value. Every callback and
// loop that can outlive the model holds it through a QPointer and does nothing once it is gone.

#include "GlimmerlinkKit/commentary/date.h"
#include "GlimmerlinkKit/commentary/gate.h"
#include "GlimmerlinkKit/commentary/moment.h"
#include "GlimmerlinkKit/commentary/speech_queue.h"
#include "GlimmerlinkKit/commentary/talk_preferences.h"
#include "GlimmerlinkKit/commentary/watcher.h"
#include "GlimmerlinkKit/decoding/tracker.h"
#include "GlimmerlinkKit/service/orvanne_api.h"
#include "GlimmerlinkKit/service/orvanne_account.h"
#include "OrvanneCompanion/capture/game_capture.h"
#include "OrvanneCompanion/capture/listener.h"
#include "OrvanneCompanion/capture/push_to_talk.h"
#include "OrvanneCompanion/capture/recogniser.h"
#include "OrvanneCompanion/capture/window_source.h"
#include "OrvanneCompanion/voice/speaker.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace orvanne {

// What the model reads from its surroundings. The defaults are the running application's;
// tests and benchmarks replace the clock, the timers, the game window and the ears.
struct CompanionOptions {
    // Watcher, gate, speech queue and the conversation's half-hour rule all read this clock.
    glimmerlink::Clock now = glimmerlink::wallClock;
    // How often the watcher is asked for an idle remark.
    std::chrono::milliseconds tick{30000};
    // How often the accessibility trust is asked again while it is missing.
    std::chrono::milliseconds accessPoll{2000};
    // Scan-to-link: how often the shown code is asked about, and for how long.
    std::chrono::milliseconds scanPoll{2000};
    std::chrono::milliseconds scanLifetime{600000};
    std::function<std::unique_ptr<WindowSource>()> windowSource = &WindowSource::platform;
    GameCapture::Timing captureTiming{};
    RecogniserFactory recogniser = &Recogniser::create;
    // Whether speech in a locale ("en-US") can be recognised here at all.
    std::function<bool(const QString& locale)> speechInstalled = &Recogniser::installed;
    // The interface language ("zh", "zh-Hant", "en", "ja"); empty means L::lang().
    QString language;
};

class CompanionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(GameStatus game READ game NOTIFY gameChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY linkedChanged)
    // The keyring holding the link key, the account or the machine credentials is locked:
    // they could not be read without asking, and nothing periodic asks.
    Q_PROPERTY(bool keyringLocked READ keyringLocked NOTIFY keyringLockedChanged)
    Q_PROPERTY(QString linkError READ linkErrorText NOTIFY linkErrorChanged)
    // The signed-in account's e-mail address; empty when signed out.
    Q_PROPERTY(QString account READ accountEmail NOTIFY accountChanged)
    Q_PROPERTY(AccountStep accountStep READ accountStep NOTIFY accountStepChanged)
    Q_PROPERTY(QString accountError READ accountErrorText NOTIFY accountErrorChanged)
    Q_PROPERTY(bool accountBusy READ accountBusy NOTIFY accountBusyChanged)
    Q_PROPERTY(QString scanCode READ scanCodeText NOTIFY scanCodeChanged)
    Q_PROPERTY(bool scanExpired READ scanExpired NOTIFY scanExpiredChanged)
    // What the scan code's QR code says ("orvanne://wow-link?code=…"); empty without a code.
    Q_PROPERTY(QString scanLink READ scanLinkText NOTIFY scanCodeChanged)
    // The e-mail account form is offered only when an identity key is configured.
    Q_PROPERTY(bool emailAccounts READ emailAccounts CONSTANT)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(QString lastLine READ lastLineText NOTIFY lastLineChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(QVariantList flavors READ flavors NOTIFY flavorsChanged)
    Q_PROPERTY(QString addonMessage READ addonMessageText NOTIFY addonMessageChanged)
    // The talking state, and while listening the words recognised so far.
    Q_PROPERTY(TalkState talk READ talkState NOTIFY talkChanged)
    Q_PROPERTY(QString talkWords READ talkWords NOTIFY talkChanged)
    // "rightOption", "rightCommand" or "rightControl"; writing it stores the choice.
    Q_PROPERTY(QString talkKey READ talkKeyName WRITE setTalkKeyName NOTIFY talkKeyChanged)
    Q_PROPERTY(bool keyAccess READ keyAccess NOTIFY keyAccessChanged)
    // What the game is read from while a capture runs: "window" (its X11 window), "node" (a
    // PipeWire video node, named in captureNode), "screenShare" (the desktop's screen sharing);
    // empty while nothing is captured.
    Q_PROPERTY(QString captureSource READ captureSource NOTIFY captureSourceChanged)
    Q_PROPERTY(QString captureNode READ captureNode NOTIFY captureSourceChanged)
    // Why the last request to share the screen came to nothing: "cancelled", "unavailable" or
    // "failed"; empty otherwise.
    Q_PROPERTY(QString screenShareError READ screenShareError NOTIFY screenShareErrorChanged)
    // Whether speech in the interface language can be recognised here; without it the
    // push-to-talk key and button do nothing and the panel says why.
    Q_PROPERTY(bool talkAvailable READ talkAvailable CONSTANT)
    // How much she talks and what about: "quiet", "normal" or "chatty", and the topics she
    // stays silent about (names of glimmerlink::talkTopics). Writing either stores it.
    Q_PROPERTY(QString talkativeness READ talkativenessName WRITE setTalkativenessName NOTIFY talkPreferencesChanged)
    Q_PROPERTY(QStringList mutedTopics READ mutedTopics WRITE setMutedTopics NOTIFY talkPreferencesChanged)
    // 0 to 100, applied to every line she plays; writing it stores it.
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged)
    // What she said this run, newest first: maps with "line", "time" (a QDateTime) and
    // "answer" (true for an answer to the player's question). Kept in memory only.
    Q_PROPERTY(QVariantList said READ said NOTIFY saidChanged)
    // Whether the companion starts (in the tray) when the player logs in; writing it adds or
    // removes the entry in the user's autostart folder.
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)

public:
    enum class GameStatus { needsPermission, waiting, searching, watching };
    Q_ENUM(GameStatus)
    enum class AccountStep { idle, needsBirthDate, awaitingVerification };
    Q_ENUM(AccountStep)
    enum class TalkState { listening, idle, thinking, answering };
    Q_ENUM(TalkState)

    struct Talk {
        TalkState state = TalkState::idle;
        QString words;  // only while listening
        bool operator==(const Talk&) const = default;
    };

    // What the speech queue plays: a service clip, an answer still streaming in, or words for
    // the local synthesiser. Each carries the line it says.
    struct Clip {
        QString line;
        QByteArray audio;
    };
    struct Stream {
        QString line;
        std::shared_ptr<glimmerlink::ReplyStream> audio;
    };
    struct Words {
        QString line;
    };
    using Utterance = std::variant<Clip, Stream, Words>;
    static const QString& lineOf(const Utterance& utterance);

    explicit CompanionModel(CompanionOptions options = {}, QObject* parent = nullptr);
    ~CompanionModel() override;

    [[nodiscard]] GameStatus game() const { return m_game; }
    [[nodiscard]] bool linked() const { return m_linked; }
    [[nodiscard]] bool keyringLocked() const;
    // The screenshot mode stages the locked keyring's line.
    void setPreviewKeyringLocked(bool locked) { m_previewKeyringLocked = locked; }
    [[nodiscard]] const std::optional<QString>& linkError() const { return m_linkError; }
    [[nodiscard]] const std::optional<glimmerlink::OrvanneAccount::Session>& account() const { return m_account; }
    [[nodiscard]] AccountStep accountStep() const { return m_accountStep; }
    [[nodiscard]] const std::optional<QString>& accountError() const { return m_accountError; }
    [[nodiscard]] bool accountBusy() const { return m_accountBusy; }
    [[nodiscard]] const std::optional<QString>& scanCode() const { return m_scanCode; }
    [[nodiscard]] bool scanExpired() const { return m_scanExpired; }
    [[nodiscard]] const std::optional<QString>& notice() const { return m_notice; }
    [[nodiscard]] const std::optional<QString>& lastLine() const { return m_lastLine; }
    [[nodiscard]] bool muted() const { return m_muted; }
    [[nodiscard]] const QVariantList& flavors() const { return m_flavors; }
    [[nodiscard]] const std::optional<QString>& addonMessage() const { return m_addonMessage; }
    [[nodiscard]] const Talk& talk() const { return m_talk; }
    [[nodiscard]] PushToTalk::Key talkKey() const { return m_talkKey; }
    [[nodiscard]] bool keyAccess() const { return m_keyAccess; }
    [[nodiscard]] bool talkAvailable() const { return m_talkAvailable; }
    [[nodiscard]] const glimmerlink::TalkPreferences& talkPreferences() const { return m_talkPreferences; }
    [[nodiscard]] int volume() const { return m_volume; }
    [[nodiscard]] const QVariantList& said() const { return m_said; }
    [[nodiscard]] bool startAtLogin() const { return m_startAtLogin; }

    // The same, as the panel reads them: an absent string is empty.
    [[nodiscard]] QString linkErrorText() const { return m_linkError.value_or(QString()); }
    [[nodiscard]] QString accountEmail() const { return m_account ? m_account->email : QString(); }
    [[nodiscard]] QString accountErrorText() const { return m_accountError.value_or(QString()); }
    [[nodiscard]] QString scanCodeText() const { return m_scanCode.value_or(QString()); }
    [[nodiscard]] QString noticeText() const { return m_notice.value_or(QString()); }
    [[nodiscard]] QString lastLineText() const { return m_lastLine.value_or(QString()); }
    [[nodiscard]] QString addonMessageText() const { return m_addonMessage.value_or(QString()); }
    [[nodiscard]] TalkState talkState() const { return m_talk.state; }
    [[nodiscard]] QString talkWords() const { return m_talk.words; }
    [[nodiscard]] QString talkKeyName() const { return PushToTalk::rawValue(m_talkKey); }
    [[nodiscard]] QString talkativenessName() const { return glimmerlink::rawValue(m_talkPreferences.talkativeness); }
    [[nodiscard]] QStringList mutedTopics() const { return m_talkPreferences.mutedTopics; }

    void setMuted(bool muted);
    void setTalkKey(PushToTalk::Key key);
    void setTalkKeyName(const QString& raw);
    // Each applies to the next moment (and to the running idle silence) and is stored.
    void setTalkPreferences(glimmerlink::TalkPreferences preferences);
    void setTalkativenessName(const QString& raw);
    void setMutedTopics(const QStringList& topics);
    Q_INVOKABLE void setTopicMuted(const QString& topic, bool muted);
    // Clamped to 0…100; reaches the line playing now.
    void setVolume(int volume);

    // Adds a line to the front of `said`, stamped with the model's clock.
    void noteSaid(const QString& line, bool answer);
    // How many lines `said` keeps.
    static constexpr qsizetype saidKept = 20;

    // The settings these are stored under.
    static constexpr const char* talkativenessKey = "talkativeness";
    static constexpr const char* mutedTopicsKey = "mutedTopics";
    static constexpr const char* volumeKey = "volume";
    void setStartAtLogin(bool on);

    // The conversation sent with the next question, oldest first; roles "user" and "assistant".
    [[nodiscard]] const std::vector<glimmerlink::OrvanneAPI::Turn>& talkLog() const { return m_talkLog; }
    [[nodiscard]] const QString& language() const { return m_language; }
    // Whether the speech model is loaded (or loading).
    [[nodiscard]] bool earsReady() const { return m_listener->prepared(); }

    // The remark path: gate, mute, then the queue. Every moment of the watcher comes here.
    void enqueue(const glimmerlink::Moment& moment);
    // The speech queue, built on first use.
    glimmerlink::SpeechQueue<Utterance>& queue();

    // Push-to-talk: key down and key up (also the panel's hold-to-talk button).
    Q_INVOKABLE void startTalking();
    Q_INVOKABLE void stopTalking();

    // What to say for a remark: the service's line when linked, else the built-in one.
    QCoro::Task<std::optional<Utterance>> momentLine(glimmerlink::Moment moment, QJsonObject body);
    // What to say in answer to the player's words.
    QCoro::Task<std::optional<Utterance>> answer(QString words);
    // Says one utterance; returns when it has been spoken.
    QCoro::Task<> play(Utterance utterance, bool answer = false);

    // Linking and the e-mail account (companion_model_account.cpp). The coroutines are the
    // flows; the panel starts them through the invokables below them.
    using BirthDate = glimmerlink::OrvanneAccount::BirthDate;
    [[nodiscard]] QString scanLinkText() const;
    [[nodiscard]] bool emailAccounts() const;
    // The localisation key of the line shown for an account failure.
    [[nodiscard]] static QString errorKey(const glimmerlink::OrvanneAccount::Failure& failure);

    QCoro::Task<> link(QString code);
    // Shows a fresh scan code and polls it until it is claimed, replaced, stopped or expired.
    Q_INVOKABLE void startScanLink();
    // The scan view went away.
    Q_INVOKABLE void stopScanLink();
    // Runs one account step with the buttons disabled, and turns its failure into one line.
    QCoro::Task<> accountAction(std::function<QCoro::Task<>()> work);
    QCoro::Task<> signIn(QString email, QString password);
    QCoro::Task<> signUp(QString email, QString password, BirthDate birthDate);
    // The birth-date step's "Confirm" (runs through accountAction itself).
    QCoro::Task<> confirmAge(BirthDate birthDate);
    QCoro::Task<> verifiedEmail();
    QCoro::Task<> resendVerification();
    Q_INVOKABLE void signOut();
    // The panel's "Unlock": lets the keyring ask the user for its password, once.
    Q_INVOKABLE void unlockKeyring();
    Q_INVOKABLE void unlink();
    Q_INVOKABLE void installAddon();
    // A folder the player picked as the game's: kept (setting "wowRoot") and its flavours read
    // at once when it is, or holds, a game folder; otherwise the add-on line says it is not one.
    Q_INVOKABLE void useGameFolder(const QString& picked);

    // The panel's buttons. A date part left empty is 0.
    Q_INVOKABLE void submitLinkCode(const QString& code);
    Q_INVOKABLE void submitSignIn(const QString& email, const QString& password);
    Q_INVOKABLE void submitSignUp(const QString& email, const QString& password, int year, int month, int day);
    Q_INVOKABLE void submitBirthDate(int year, int month, int day);
    Q_INVOKABLE void submitVerified();
    Q_INVOKABLE void submitResend();

    // Asks the desktop to share a monitor or a window for the game capture (its own dialog, or
    // none when the last choice can be restored); the capture reads it when no game window is
    // found.
    Q_INVOKABLE void shareScreen();
    [[nodiscard]] QString captureSource() const;
    [[nodiscard]] QString captureNode() const;
    [[nodiscard]] QString screenShareError() const { return m_screenShareError; }

Q_SIGNALS:
    void gameChanged();
    void linkedChanged();
    void keyringLockedChanged();
    void linkErrorChanged();
    void accountChanged();
    void accountStepChanged();
    void accountErrorChanged();
    void accountBusyChanged();
    void scanCodeChanged();
    void scanExpiredChanged();
    void noticeChanged();
    void lastLineChanged();
    void mutedChanged();
    void flavorsChanged();
    void addonMessageChanged();
    void talkChanged();
    void talkKeyChanged();
    void keyAccessChanged();
    void captureSourceChanged();
    void screenShareErrorChanged();
    void talkPreferencesChanged();
    void volumeChanged();
    void saidChanged();
    void startAtLoginChanged();

protected:
    // Setters notify only on a change. The account flows and the add-on installer write
    // their members through these.
    void setGame(GameStatus game);
    void setCaptureOrigin(std::optional<CaptureOrigin> origin);
    void setLinked(bool linked);
    void setLinkError(std::optional<QString> error);
    void setAccount(std::optional<glimmerlink::OrvanneAccount::Session> account);
    void setAccountStep(AccountStep step);
    void setAccountError(std::optional<QString> error);
    void setAccountBusy(bool busy);
    void setScanCode(std::optional<QString> code);
    void setScanExpired(bool expired);
    void setNotice(std::optional<QString> notice);
    void setLastLine(std::optional<QString> line);
    void setFlavors(QVariantList flavors);
    void setAddonMessage(std::optional<QString> message);
    void setTalk(Talk talk);
    void setKeyAccess(bool access);

    // A text of the localisation table in this model's language.
    [[nodiscard]] QString text(const QString& key, const QString& argument = {}) const;

    // The birth date entered at sign-up or in the age step, kept until the age check has run.
    std::optional<BirthDate> m_pendingBirthDate;

private:
    // The running scan poll; cancelled by a new scan or when the scan view goes away.
    struct ScanTask {
        bool cancelled = false;
    };
    static QCoro::Task<> scanLoop(QPointer<CompanionModel> self, QString code, std::shared_ptr<ScanTask> task,
                                  std::chrono::milliseconds poll, std::chrono::milliseconds lifetime);
    QCoro::Task<> finishAge();
    QCoro::Task<> linkWithAccount();
    QCoro::Task<glimmerlink::OrvanneAccount::Session> freshSession(bool force, bool keep);
    void keepSession(const glimmerlink::OrvanneAccount::Session& session);
    bool keepLinkKey(const QString& key, const QString& logLine);
    static QVariantList installedFlavors();
    std::shared_ptr<ScanTask> m_scanTask;

    void handle(const std::vector<glimmerlink::Tracker::Output>& outputs);
    void installCapture();
    // Loads or lets go of the speech model as talking becomes possible or stops being so.
    void fitEars();
    void pollKeyAccess();
    static QCoro::Task<> shareScreenFlow(QPointer<CompanionModel> self);
    void startTicking();
    static QCoro::Task<> listen(QPointer<CompanionModel> self, int press);
    static QCoro::Task<> finishTalking(QPointer<CompanionModel> self);
    static QCoro::Task<> playQueued(QPointer<CompanionModel> self, Utterance utterance, bool answer);
    void enqueueAnswer(const QString& words);
    // Shows what a failed service request means for the player: a rejected key unlinks, a
    // spent allowance says so (with the notice given), anything else is "can't reach".
    glimmerlink::OrvanneAPI::Failure::Kind noteFailure(std::exception_ptr error, const QString& allowanceNotice);

    CompanionOptions m_options;
    QString m_language;

    GameStatus m_game = GameStatus::waiting;
    bool m_linked = false;
    bool m_previewKeyringLocked = false;
    std::optional<QString> m_linkError;
    std::optional<glimmerlink::OrvanneAccount::Session> m_account;
    AccountStep m_accountStep = AccountStep::idle;
    std::optional<QString> m_accountError;
    bool m_accountBusy = false;
    std::optional<QString> m_scanCode;
    bool m_scanExpired = false;
    std::optional<QString> m_notice;
    std::optional<QString> m_lastLine;
    bool m_muted = false;
    QVariantList m_flavors;
    std::optional<QString> m_addonMessage;
    Talk m_talk;
    PushToTalk::Key m_talkKey = PushToTalk::Key::rightOption;
    bool m_keyAccess = false;
    std::optional<CaptureOrigin> m_captureOrigin;
    QString m_screenShareError;
    bool m_talkAvailable = false;
    glimmerlink::TalkPreferences m_talkPreferences;
    int m_volume = 100;
    QVariantList m_said;
    bool m_startAtLogin = false;

    std::unique_ptr<glimmerlink::Watcher> m_watcher;
    std::unique_ptr<glimmerlink::Gate> m_gate;
    std::unique_ptr<GameCapture> m_capture;
    std::unique_ptr<Speaker> m_speaker;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<PushToTalk> m_ptt;

    int m_press = 0;
    std::vector<glimmerlink::OrvanneAPI::Turn> m_talkLog;
    glimmerlink::Date m_lastTalk = glimmerlink::distantPast;
    // Declared last so it goes first: a queue closed before the speaker and the watcher are
    // gone plays nothing more into them.
    std::unique_ptr<glimmerlink::SpeechQueue<Utterance>> m_queue;
};

} // namespace orvanne

#pragma once

#include "OrvanneCompanion/machine/idle_inhibitor.h"
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "OrvanneCompanion/machine/network_events.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvanne {

class MachineLoop;
class RelaySocket;
class RelayStream;
struct OpenStream;

// Lets the Orvanne service use this computer's browser on the user's behalf. Paired once
// with the phone app by a short code, it keeps a control connection to the service's relay;
// for each browser stream the relay announces, it opens a worker socket to the relay and a
// socket to the agent's own Chrome and passes every message through unchanged, both ways.
// Lives on the main thread; each stream's two pumps run on a thread of the stream's own
// (RelayStream), and only the stream's start and end cross back here.
class MachineAgent : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString pairError READ pairErrorText NOTIFY pairErrorChanged)
    Q_PROPERTY(int openStreams READ openStreams NOTIFY openStreamsChanged)
public:
    enum class State { unpaired, pairing, connecting, online, busy, paused, signingIn, revoked, chromeMissing };
    Q_ENUM(State)

    struct Options {
        // One second of the reconnect back-off (1, 2, 4 … 60 of them).
        std::chrono::milliseconds backoffUnit = std::chrono::seconds(1);
        // Each wait is the back-off times this factor, so that agents that lost the relay
        // together do not come back in step; by default uniform in [0.8, 1.2].
        std::function<double()> jitter;
        // The back-off starts again at one only after a connection stayed open this long: a
        // relay that takes connections and drops them at once must still see agents back off.
        std::chrono::milliseconds steadyAfter = std::chrono::seconds(30);
        // Every WebSocket the agent opens gives up on a handshake that has not completed by then.
        std::chrono::milliseconds handshakeDeadline = std::chrono::seconds(60);
        // The control connection is pinged this often; a pong not back within pongDeadline
        // ends it and the agent reconnects.
        std::chrono::milliseconds pingInterval = std::chrono::seconds(30);
        std::chrono::milliseconds pongDeadline = std::chrono::seconds(10);
        // Streams relayed at once; an "open" beyond them is refused with 1013 (try again later),
        // so that no relay can make the agent hold threads and message buffers without bound.
        int maxStreams = 8;
        // Resume from sleep and network changes; the platform's own when empty.
        std::unique_ptr<NetworkEvents> events;
        // Keeps the computer awake while streams are open; the platform's own when empty.
        std::unique_ptr<IdleInhibitor> inhibitor;
        // The name sent when pairing (none sends DeviceName::fallback); the computer's own
        // (DeviceName::current, the name linking by code sends too) when empty.
        std::function<std::optional<QString>()> hostName;
    };

    static constexpr const char* sleepReason = "Orvanne is using the browser";

    explicit MachineAgent(QObject* parent = nullptr);
    explicit MachineAgent(Options options, QObject* parent = nullptr);
    ~MachineAgent() override;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const std::optional<QString>& pairError() const { return m_pairError; }
    [[nodiscard]] QString pairErrorText() const { return m_pairError.value_or(QString()); }
    [[nodiscard]] int openStreams() const { return m_openStreams; }
    [[nodiscard]] bool loopRunning() const { return m_loop != nullptr; }
    [[nodiscard]] const std::optional<MachineChrome::RunningBrowser>& signInApp() const { return m_signInApp; }

    // The screenshot mode forces the panel's paired or unpaired look.
    void setPreviewPaired(std::optional<bool> paired) { m_previewPaired = paired; }
    // ... and stages the state and pairing error shown, without running anything.
    void setPreviewState(State state, std::optional<QString> pairError)
    {
        setState(state);
        setPairError(std::move(pairError));
    }
    // Whether the panel shows the status card (true) or the code entry.
    [[nodiscard]] Q_INVOKABLE bool isPaired() const;

    // Trades the code the user typed for device credentials; reports through state and
    // pairError only.
    QCoro::Task<> pair(QString typed);
    // Upper case, then only letters and digits: "ab-cd 12 34" is "ABCD1234".
    [[nodiscard]] static QString normalisedCode(const QString& typed);

    Q_INVOKABLE void unpair();
    Q_INVOKABLE void pause();
    // The user's Connect (or Resume): starts the control loop when it may run (see the state
    // table). Credentials kept from us by a locked keyring are asked for first: one prompt.
    Q_INVOKABLE void start();
    // At launch: starts as soon as the credentials have been read, without ever asking to
    // unlock the keyring. Locked, the agent stays unpaired until they are read (the panel's
    // Unlock, a Connect, any credential the keyring then takes).
    void startAtLaunch();
    // Cancels the loop and closes the control socket and every stream socket; leaves state alone.
    Q_INVOKABLE void stop();
    // Opens the agent's browser without remote debugging for the user to sign in to sites.
    Q_INVOKABLE void signIn();
    // Brings the agent's debugging browser to the front, starting it if needed.
    Q_INVOKABLE void openBrowser();

signals:
    void stateChanged(orvanne::MachineAgent::State state);
    void pairErrorChanged();
    void openStreamsChanged(int openStreams);
    // Before each reconnect wait: the back-off in units, and the wait itself (jitter applied).
    void backingOff(int units, std::chrono::milliseconds wait);

private:
    struct Ticket {
        QUrl url;
        QString ticket;
    };

    void setState(State state);
    void setPairError(std::optional<QString> error);
    // Starts with the cached credentials; unpaired without them.
    void begin();
    // Waits for a read under way, then asks the keyring to unlock when it still holds the
    // credentials back.
    QCoro::Task<> unlockThenBegin();
    void credentialsRead();

    QCoro::Task<> run(std::shared_ptr<MachineLoop> token);
    QCoro::Task<std::optional<Ticket>> relayTicket(QString token);
    [[nodiscard]] QNetworkRequest webSocket(const QUrl& url, const QString& ticket) const;
    [[nodiscard]] std::shared_ptr<RelaySocket> workerSocket(QNetworkRequest request) const;
    void handleControlMessage(const QByteArray& text, const QUrl& relay);
    void openStream(const OpenStream& open, const QUrl& relay);
    QCoro::Task<> relayStream(QNetworkRequest worker);
    QCoro::Task<> watchSignIn(bool wasPaused);
    void beginBusy();
    void endBusy();
    // A held connection is probably dead (why says how we know): drop it and connect again now.
    void reconnectNow(const QString& why);

    Options m_options;
    State m_state = State::unpaired;
    std::optional<QString> m_pairError;
    std::shared_ptr<MachineLoop> m_loop;
    QPointer<RelaySocket> m_control;
    int m_openStreams = 0;
    // Streams whose sockets are open; closing one ends it.
    QList<RelayStream*> m_streams;
    std::optional<MachineChrome::RunningBrowser> m_signInApp;
    std::uint32_t m_sleepAssertion = 0;
    QNetworkAccessManager m_session;
    // The ticket request in flight: stop() ends it, so the loop waiting on it winds down instead
    // of waiting for a reply the session deletes unanswered.
    QPointer<QNetworkReply> m_ticketReply;
    std::optional<bool> m_previewPaired;
    // Launched while the credentials were unread or locked: start once they are read.
    bool m_startWhenRead = false;
};

} // namespace orvanne

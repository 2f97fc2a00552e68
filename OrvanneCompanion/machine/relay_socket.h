#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include "OrvanneCompanion/machine/wakeup.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <optional>

namespace orvanne {

// One WebSocket as the machine agent uses it: a request prepared now and opened later,
// messages taken one at a time in arrival order with text kept as text and binary as binary,
// and a send that completes only once its bytes have left for the peer, so a relay that awaits
// each send moves no faster than its slowest receiver.
//
// Reading from the network runs only while someone waits in next() with nothing to hand out:
// once a message has arrived the socket stops taking bytes from the kernel until next() is
// called again, so a relay that is still sending the previous message leaves the rest in the
// peer's TCP window instead of in memory here. (Qt WebSockets has no pause of its own; the
// underlying socket's read buffer is held at one byte. Whole messages that were already read
// from the kernel together with the one that arrived are still handed out in order.)
//
// Every socket has a handshake deadline of its own: Qt's WebSockets never read a request's
// transfer time-out, and a proxy that takes the connection and never answers the upgrade would
// otherwise hold the socket (and whatever waits on it) for ever.
// Lives on one thread; every call comes from that thread.
class RelaySocket : public QObject {
    Q_OBJECT
public:
    // DevTools answers such as full-page screenshots arrive as one message.
    static constexpr quint64 maxMessageBytes = 64ull * 1024 * 1024;

    // What a handshake may take before the socket gives up on it.
    static constexpr std::chrono::milliseconds defaultHandshakeDeadline = std::chrono::seconds(60);

    struct Message {
        QString text;
        QByteArray binary;
        bool isBinary = false;
    };

    // Why a socket ended on its own side; none when the peer or the network ended it.
    enum class Failure { none, handshakeTimedOut, peerSilent };

    // loopback keeps any proxy of the environment away (for the browser's own endpoint).
    explicit RelaySocket(QNetworkRequest request, bool loopback = false, QObject* parent = nullptr);

    [[nodiscard]] const QNetworkRequest& request() const { return m_request; }

    // Set before resume(): the handshake that has not completed within deadline is abandoned
    // and the socket ends.
    void setHandshakeDeadline(std::chrono::milliseconds deadline) { m_handshakeDeadline = deadline; }
    // Set before resume(): once open, a ping every interval; a pong that has not come within
    // deadline of its ping ends the socket. A connection dropped without a word (suspend, a NAT
    // box forgetting it, a cable) is otherwise noticed only by the kernel's keepalive, hours on.
    // Only for sockets whose reader waits in next() at all times: a held read buffer holds the
    // pong back too.
    void setKeepAlive(std::chrono::milliseconds interval, std::chrono::milliseconds deadline);

    // Starts the handshake; a refused one ends the socket (next() then gives nothing).
    void resume();

    // The next message, or nothing once the socket has ended.
    [[nodiscard]] QCoro::Task<std::optional<Message>> next();

    // Sends one message and waits until it has been written out. False when the socket ended.
    [[nodiscard]] QCoro::Task<bool> send(Message message);

    // Closes with code (1001, going away, unless said otherwise). Pending and later next()/send()
    // calls end at once. Closing an ended socket is harmless.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);

    [[nodiscard]] bool ended() const { return m_ended; }
    // Valid once the socket has ended: the close code the peer sent, or 1006 when it sent none.
    [[nodiscard]] int peerCloseCode() const { return m_socket.closeCode(); }
    [[nodiscard]] bool wasOpened() const { return m_opened; }
    [[nodiscard]] Failure failure() const { return m_failure; }

    // Resumes once something changed: a message arrived, bytes were written, the socket
    // opened or ended.
    [[nodiscard]] Wakeup::Awaiter changed() { return m_wakeup.wait(); }

private:
    void end();
    void fail(Failure failure);
    void arrived(Message message);

    QNetworkRequest m_request;
    QWebSocket m_socket;
    Wakeup m_wakeup;
    std::deque<Message> m_inbox;
    bool m_ended = false;
    bool m_opened = false;
    Failure m_failure = Failure::none;
    std::chrono::milliseconds m_handshakeDeadline = defaultHandshakeDeadline;
    QTimer m_handshakeTimer;
    QTimer m_pingTimer;
    QTimer m_pongTimer;
};

} // namespace orvanne

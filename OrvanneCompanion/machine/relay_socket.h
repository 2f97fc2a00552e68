#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include "OrvanneCompanion/machine/wakeup.h"

#include <qcoro/qcorotask.h>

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
// Lives on one thread; every call comes from that thread.
class RelaySocket : public QObject {
    Q_OBJECT
public:
    // DevTools answers such as full-page screenshots arrive as one message.
    static constexpr quint64 maxMessageBytes = 64ull * 1024 * 1024;

    struct Message {
        QString text;
        QByteArray binary;
        bool isBinary = false;
    };

    // loopback keeps any proxy of the environment away (for the browser's own endpoint).
    explicit RelaySocket(QNetworkRequest request, bool loopback = false, QObject* parent = nullptr);

    [[nodiscard]] const QNetworkRequest& request() const { return m_request; }

    // Starts the handshake; a refused one ends the socket (next() then gives nothing).
    void resume();

    // The next message, or nothing once the socket has ended.
    [[nodiscard]] QCoro::Task<std::optional<Message>> next();

    // Sends one message and waits until it has been written out. False when the socket ended.
    [[nodiscard]] QCoro::Task<bool> send(Message message);

    // Closes with 1001 (going away). Pending and later next()/send() calls end at once.
    // Closing an ended socket is harmless.
    void close();

    [[nodiscard]] bool ended() const { return m_ended; }
    // Valid once the socket has ended: the close code the peer sent, or 1006 when it sent none.
    [[nodiscard]] int peerCloseCode() const { return m_socket.closeCode(); }
    [[nodiscard]] bool wasOpened() const { return m_opened; }

    // Resumes once something changed: a message arrived, bytes were written, the socket
    // opened or ended.
    [[nodiscard]] Wakeup::Awaiter changed() { return m_wakeup.wait(); }

private:
    void end();
    void arrived(Message message);

    QNetworkRequest m_request;
    QWebSocket m_socket;
    Wakeup m_wakeup;
    std::deque<Message> m_inbox;
    bool m_ended = false;
    bool m_opened = false;
};

} // namespace orvanne

#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace orvanne {

class RelaySocket;

// One relayed browser stream on a thread of its own. The thread owns the stream's two sockets
// (the worker socket to the relay and the socket to the browser) and runs both pumps there, so
// the main thread never frames, masks or copies a multi-megabyte DevTools message. The thread
// finishes once either direction has ended and both sockets are closed with 1001, or once
// either socket has not opened within its handshake deadline.
class RelayStream : public QThread {
    Q_OBJECT
public:
    RelayStream(QNetworkRequest worker, QNetworkRequest browser, std::chrono::milliseconds handshakeDeadline,
                QObject* parent = nullptr);
    // Closes the sockets and waits for the thread: no socket outlives its stream.
    ~RelayStream() override;

    // Callable from any thread: closes both sockets with 1001, which ends both pumps.
    void close();

    // Once the thread has finished: why the stream never got going (a socket that did not
    // open), or empty.
    [[nodiscard]] const QString& failure() const { return m_failure; }

    // Relays one direction until either socket ends: each message is sent unchanged and its send
    // awaited before the next one is taken.
    static QCoro::Task<> pump(RelaySocket& from, RelaySocket& to);

protected:
    void run() override;

private:
    QNetworkRequest m_workerRequest;
    QNetworkRequest m_browserRequest;
    std::chrono::milliseconds m_handshakeDeadline;
    QString m_failure;
    // Lives in the stream's thread; close() posts to it, so the sockets are only ever touched
    // from their own thread.
    QObject m_inThread;
    // Set while run() relays; read and written only in the stream's thread.
    RelaySocket* m_worker = nullptr;
    RelaySocket* m_browser = nullptr;
};

} // namespace orvanne

#pragma once
// A stand-in for the Orvanne service's relay on loopback. It speaks the relay's side of the
// wire: the control socket at "v1/relay/device" and one worker socket per stream at
// "v1/relay/worker", each accepted only with a valid "Bearer" ticket (anything else gets a 401
// handshake refusal); "open" messages sent on demand; and each stream offered to a DevTools
// client (a test's, a benchmark's, a person's) on a loopback port of its own, so a DevTools
// client talks through the relay and the agent to the agent's browser.
//
// It answers pings as any WebSocket server does. For the agent's behaviour on bad networks it
// can also take connections and never answer their upgrade (as a proxy that never upgrades),
// let the control connection go silent (as a connection dropped without a word: nothing sent to
// it is read or answered, nothing comes from it), and refuse streams beyond a cap.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace orvanne::relay {

class RelayStandIn : public QObject {
    Q_OBJECT
public:
    struct Message {
        QString text;
        QByteArray binary;
        bool isBinary = false;
    };
    struct Stream {
        QString id;
        QString kind;
        QString ticket;
        std::unique_ptr<QWebSocketServer> clientServer; // where the DevTools client connects
        QPointer<QWebSocket> worker;
        QPointer<QWebSocket> client;
        bool workerSeen = false;
        bool workerClosed = false;
        int workerCloseCode = 0; // what the agent closed the worker socket with
        int wireCloseCode = 0; // the same, read off the wire when the close was the first frame
        std::vector<Message> toWorker, toClient; // waiting for the other side to connect
        [[nodiscard]] QUrl clientUrl() const;
    };
    struct Refusal {
        QString path;
        QByteArray authorization;
    };

    // Which upgrades are taken and never answered.
    enum Stall { stallNone = 0, stallControl = 1, stallWorker = 2 };

    explicit RelayStandIn(QObject* parent = nullptr);
    ~RelayStandIn() override;

    // Listens on 127.0.0.1 only; port 0 picks a free one.
    bool listenLoopback(quint16 port = 0);
    // The relay base URL the ticket answer hands out: ws://127.0.0.1:port.
    [[nodiscard]] QUrl base() const;

    // Decides whether a control socket's ticket is good (the ticket endpoint issued it).
    void setControlTicketCheck(std::function<bool(const QString&)> check);

    // Sends {"type":"open","streamId":…,"kind":kind,"ticket":…} on the current control socket
    // and starts serving that stream's DevTools port. Nothing when no control socket is open.
    Stream* open(const QString& kind = QStringLiteral("cdp"));
    // Anything at all on the control socket, for the agent's handling of odd messages.
    void sendControlText(const QString& text);
    void sendControlBinary(const QByteArray& data);
    // Closes the control socket from the relay's side.
    void dropControl();
    // The current control connection stops reading and sending, without closing: pings go
    // unanswered. A new connection is served as usual.
    void silenceControl();
    // From now on, upgrades on these paths (a combination of Stall) are read and never answered.
    void setStalled(int stalled) { m_stalled = stalled; }
    // Connections that were taken and left waiting for their upgrade.
    [[nodiscard]] int stalledHandshakes() const { return m_stalledHandshakes; }

    [[nodiscard]] bool controlOpen() const;
    [[nodiscard]] int controlConnections() const { return m_controlConnections; }
    [[nodiscard]] const std::vector<std::unique_ptr<Stream>>& streams() const { return m_streams; }
    [[nodiscard]] const std::vector<Refusal>& refusals() const { return m_refusals; }
    // Worker sockets that arrived with a ticket no stream was given.
    [[nodiscard]] int strayWorkers() const { return m_strayWorkers; }

signals:
    void controlConnected();
    void workerConnected(const QString& streamId);
    void workerClosed(const QString& streamId);

private:
    void screen(QTcpSocket* socket);
    void tapCloseCode(QTcpSocket* socket, Stream& stream);
    void accepted(QWebSocket* socket);
    void attachWorker(Stream& stream, QWebSocket* socket);
    void attachClient(Stream& stream, QWebSocket* socket);
    static void forward(QWebSocket* to, std::vector<Message>& waiting, Message message);
    static void flush(QWebSocket* to, std::vector<Message>& waiting);

    std::unique_ptr<QTcpServer> m_listener;
    std::unique_ptr<QWebSocketServer> m_sockets;
    std::function<bool(const QString&)> m_controlCheck;
    QPointer<QWebSocket> m_control;
    // The connections under control sockets, to silence one from below.
    std::vector<QPointer<QTcpSocket>> m_deviceConnections;
    // Silenced control sockets, aborted when a new one arrives or the stand-in goes: their
    // signals are blocked, so nothing else would ever end them.
    struct Silenced {
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> connection;
    };
    std::vector<Silenced> m_silenced;
    void endSilenced();
    int m_stalled = stallNone;
    int m_stalledHandshakes = 0;
    int m_controlConnections = 0;
    int m_strayWorkers = 0;
    int m_nextStream = 1;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::vector<Refusal> m_refusals;
};

} // namespace orvanne::relay

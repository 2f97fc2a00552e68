#include "tools/relay/relay_standin.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace orvanne::relay {

namespace {

constexpr quint64 maxMessageBytes = 64ull * 1024 * 1024;
constexpr qsizetype maxHandshakeBytes = 16 * 1024;
const QString devicePath = QStringLiteral("/v1/relay/device");
const QString workerPath = QStringLiteral("/v1/relay/worker");

QString randomTicket()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString ticket = QStringLiteral("wt_");
    for (int i = 0; i < 20; ++i)
        ticket += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return ticket;
}

QString bearerOf(const QByteArray& authorization)
{
    if (!authorization.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(authorization.mid(7).trimmed());
}

std::unique_ptr<QWebSocketServer> loopbackSocketServer(const QString& name)
{
    auto server = std::make_unique<QWebSocketServer>(name, QWebSocketServer::NonSecureMode);
    server->setMaxPendingConnections(64);
    return server;
}

void allowLargeMessages(QWebSocket* socket)
{
    socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
}

} // namespace

QUrl RelayStandIn::Stream::clientUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(clientServer->serverPort()));
}

RelayStandIn::RelayStandIn(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<QTcpServer>())
    , m_sockets(loopbackSocketServer(QStringLiteral("relay")))
{
    connect(m_listener.get(), &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { screen(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(m_sockets.get(), &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_sockets->nextPendingConnection())
            accepted(socket);
    });
}

RelayStandIn::~RelayStandIn()
{
    endSilenced();
}

void RelayStandIn::endSilenced()
{
    // The connection first: a socket deleted while it believes itself connected writes a close
    // frame, and nothing may come from a silenced one (Qt warns of a write on a closed device).
    for (const Silenced& silenced : std::exchange(m_silenced, {})) {
        if (silenced.connection)
            silenced.connection->abort();
        delete silenced.socket.data();
    }
}

bool RelayStandIn::listenLoopback(quint16 port)
{
    return m_listener->listen(QHostAddress::LocalHost, port);
}

QUrl RelayStandIn::base() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_listener->serverPort()));
}

void RelayStandIn::setControlTicketCheck(std::function<bool(const QString&)> check)
{
    m_controlCheck = std::move(check);
}

// Reads the handshake without consuming it: a good ticket hands the untouched bytes to the
// WebSocket server, a bad one gets a plain 401 before any upgrade.
void RelayStandIn::screen(QTcpSocket* socket)
{
    const QByteArray head = socket->peek(maxHandshakeBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= maxHandshakeBytes)
            socket->abort();
        return;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QString path = QUrl(QString::fromUtf8(requestLine.value(1))).path();
    QByteArray authorization;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization")
            authorization = line.mid(colon + 1).trimmed();
    }
    if ((path == devicePath && (m_stalled & stallControl)) || (path == workerPath && (m_stalled & stallWorker))) {
        // Left connected and unanswered; the client's own deadline is what ends it.
        ++m_stalledHandshakes;
        socket->disconnect(this);
        return;
    }
    const QString ticket = bearerOf(authorization);
    bool good = false;
    if (path == devicePath) {
        good = !ticket.isEmpty() && m_controlCheck && m_controlCheck(ticket);
    } else if (path == workerPath) {
        for (const auto& stream : m_streams)
            good = good || (!ticket.isEmpty() && stream->ticket == ticket && !stream->workerSeen);
        if (!good)
            ++m_strayWorkers;
    }
    // From here on the socket is either refused or the WebSocket server's to own.
    socket->disconnect();
    if (!good) {
        m_refusals.push_back({path, authorization});
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    if (path == devicePath) {
        std::erase_if(m_deviceConnections, [](const QPointer<QTcpSocket>& connection) { return !connection; });
        m_deviceConnections.emplace_back(socket);
    }
    if (path == workerPath) {
        for (const auto& stream : m_streams) {
            if (stream->ticket == ticket) {
                stream->workerSeen = true;
                tapCloseCode(socket, *stream);
            }
        }
    }
    m_sockets->handleConnection(socket);
}

// Qt WebSockets takes every close code from 1012 to 2999 for a protocol error and reports 1002,
// though 1013 (try again later) is a registered one. A worker socket refused at once carries its
// close as its first frame; this reads that frame's code off the connection before the
// WebSocket does (connected first, so called first), and leaves the bytes where they are.
void RelayStandIn::tapCloseCode(QTcpSocket* socket, Stream& stream)
{
    Stream* raw = &stream;
    connect(socket, &QTcpSocket::readyRead, this, [socket, raw] {
        if (raw->wireCloseCode != 0)
            return;
        // FIN + close, masked (a client's frames are), a short payload of at least the code.
        const QByteArray head = socket->peek(8);
        if (head.size() < 8 || quint8(head[0]) != 0x88 || (quint8(head[1]) & 0x80) == 0 || (quint8(head[1]) & 0x7f) < 2
            || (quint8(head[1]) & 0x7f) > 125)
            return;
        raw->wireCloseCode = ((quint8(head[6]) ^ quint8(head[2])) << 8) | (quint8(head[7]) ^ quint8(head[3]));
    });
}

void RelayStandIn::accepted(QWebSocket* socket)
{
    allowLargeMessages(socket);
    const QString path = socket->requestUrl().path();
    const QString ticket = bearerOf(socket->request().rawHeader("Authorization"));
    if (path == devicePath) {
        if (m_control)
            m_control->close(QWebSocketProtocol::CloseCodeGoingAway);
        endSilenced();
        m_control = socket;
        ++m_controlConnections;
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        emit controlConnected();
        return;
    }
    for (const auto& stream : m_streams) {
        if (stream->ticket == ticket && !stream->worker && !stream->workerClosed) {
            attachWorker(*stream, socket);
            return;
        }
    }
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    socket->deleteLater();
}

RelayStandIn::Stream* RelayStandIn::open(const QString& kind)
{
    if (!controlOpen())
        return nullptr;
    auto stream = std::make_unique<Stream>();
    stream->id = QStringLiteral("st_%1").arg(m_nextStream++);
    stream->kind = kind;
    stream->ticket = randomTicket();
    stream->clientServer = loopbackSocketServer(stream->id);
    stream->clientServer->listen(QHostAddress::LocalHost, 0);
    Stream* raw = stream.get();
    connect(raw->clientServer.get(), &QWebSocketServer::newConnection, this, [this, raw] {
        while (QWebSocket* socket = raw->clientServer->nextPendingConnection()) {
            if (raw->client || raw->workerClosed) {
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
                socket->deleteLater();
                continue;
            }
            attachClient(*raw, socket);
        }
    });
    m_streams.push_back(std::move(stream));
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("open")},
                              {QStringLiteral("streamId"), raw->id},
                              {QStringLiteral("kind"), kind},
                              {QStringLiteral("ticket"), raw->ticket}};
    m_control->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    return raw;
}

void RelayStandIn::sendControlText(const QString& text)
{
    if (controlOpen())
        m_control->sendTextMessage(text);
}

void RelayStandIn::sendControlBinary(const QByteArray& data)
{
    if (controlOpen())
        m_control->sendBinaryMessage(data);
}

void RelayStandIn::dropControl()
{
    if (m_control)
        m_control->close(QWebSocketProtocol::CloseCodeGoingAway);
}

void RelayStandIn::silenceControl()
{
    if (!m_control)
        return;
    QTcpSocket* connection = nullptr;
    for (const QPointer<QTcpSocket>& candidate : m_deviceConnections) {
        if (candidate && candidate->peerPort() == m_control->peerPort())
            connection = candidate;
    }
    if (!connection)
        return;
    // The WebSocket reads its connection only when told that bytes arrived: with the
    // connection's signals blocked, pings stay unread in its buffer and no pong is ever sent.
    connection->blockSignals(true);
    m_control->blockSignals(true);
    m_silenced.push_back({m_control, connection});
    m_control = nullptr;
}

bool RelayStandIn::controlOpen() const
{
    return m_control && m_control->state() == QAbstractSocket::ConnectedState;
}

void RelayStandIn::forward(QWebSocket* to, std::vector<Message>& waiting, Message message)
{
    if (!to || to->state() != QAbstractSocket::ConnectedState) {
        waiting.push_back(std::move(message));
        return;
    }
    if (message.isBinary)
        to->sendBinaryMessage(message.binary);
    else
        to->sendTextMessage(message.text);
}

void RelayStandIn::flush(QWebSocket* to, std::vector<Message>& waiting)
{
    std::vector<Message> pending;
    pending.swap(waiting);
    for (Message& message : pending)
        forward(to, waiting, std::move(message));
}

void RelayStandIn::attachWorker(Stream& stream, QWebSocket* socket)
{
    stream.worker = socket;
    Stream* raw = &stream;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [raw](const QString& text) { forward(raw->client, raw->toClient, {text, {}, false}); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [raw](const QByteArray& data) { forward(raw->client, raw->toClient, {{}, data, true}); });
    connect(socket, &QWebSocket::disconnected, this, [this, raw, socket] {
        raw->workerClosed = true;
        raw->workerCloseCode = raw->wireCloseCode != 0 ? raw->wireCloseCode : socket->closeCode();
        if (raw->client)
            raw->client->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->deleteLater();
        emit workerClosed(raw->id);
    });
    flush(socket, stream.toWorker);
    emit workerConnected(stream.id);
}

void RelayStandIn::attachClient(Stream& stream, QWebSocket* socket)
{
    allowLargeMessages(socket);
    stream.client = socket;
    Stream* raw = &stream;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [raw](const QString& text) { forward(raw->worker, raw->toWorker, {text, {}, false}); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [raw](const QByteArray& data) { forward(raw->worker, raw->toWorker, {{}, data, true}); });
    connect(socket, &QWebSocket::disconnected, this, [raw, socket] {
        if (raw->worker)
            raw->worker->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->deleteLater();
    });
    flush(socket, stream.toClient);
}

} // namespace orvanne::relay

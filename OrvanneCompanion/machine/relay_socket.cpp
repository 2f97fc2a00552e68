#include "OrvanneCompanion/machine/relay_socket.h"

#include <QNetworkProxy>


namespace orvanne {

namespace {

constexpr qint64 heldReadBuffer = 1;
constexpr qint64 freeReadBuffer = 0; // no limit

} // namespace

RelaySocket::RelaySocket(QNetworkRequest request, bool loopback, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
{
    m_socket.setMaxAllowedIncomingMessageSize(maxMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(maxMessageBytes);
    if (loopback)
        m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        arrived({text, {}, false});
    });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
        arrived({{}, data, true});
    });
    connect(&m_socket, &QWebSocket::bytesWritten, &m_wakeup, &Wakeup::notify);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] { fail(Failure::handshakeTimedOut); });
    m_pongTimer.setSingleShot(true);
    connect(&m_pongTimer, &QTimer::timeout, this, [this] { fail(Failure::peerSilent); });
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        m_socket.ping();
        // A pong still owed keeps its own, earlier deadline.
        if (!m_pongTimer.isActive())
            m_pongTimer.start();
    });
    // Any pong answers every ping sent so far: a peer that answers at all is there.
    connect(&m_socket, &QWebSocket::pong, &m_pongTimer, &QTimer::stop);
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_opened = true;
        m_handshakeTimer.stop();
        if (m_pingTimer.interval() > 0)
            m_pingTimer.start();
        m_wakeup.notify();
    });
    connect(&m_socket, &QWebSocket::disconnected, this, &RelaySocket::end);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &RelaySocket::end);
}

void RelaySocket::setKeepAlive(std::chrono::milliseconds interval, std::chrono::milliseconds deadline)
{
    m_pingTimer.setInterval(interval);
    m_pongTimer.setInterval(deadline);
}

void RelaySocket::resume()
{
    if (m_ended || m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    m_handshakeTimer.start(m_handshakeDeadline);
    m_socket.open(m_request);
}

void RelaySocket::fail(Failure failure)
{
    if (m_ended)
        return;
    m_failure = failure;
    // No close handshake: the peer is not answering, and waiting for its close frame is what
    // this is getting away from.
    m_socket.abort();
    end();
}

void RelaySocket::arrived(Message message)
{
    m_inbox.push_back(std::move(message));
    // 0 would mean "unlimited"; one byte is the smallest hold the socket knows.
    m_socket.setReadBufferSize(heldReadBuffer);
    m_wakeup.notify();
}

void RelaySocket::end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_handshakeTimer.stop();
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_wakeup.notify();
}

QCoro::Task<std::optional<RelaySocket::Message>> RelaySocket::next()
{
    while (m_inbox.empty() && !m_ended) {
        m_socket.setReadBufferSize(freeReadBuffer);
        co_await changed();
    }
    // Whatever arrived before the end is still handed out.
    if (m_inbox.empty())
        co_return std::nullopt;
    Message message = std::move(m_inbox.front());
    m_inbox.pop_front();
    co_return message;
}

QCoro::Task<bool> RelaySocket::send(Message message)
{
    while (!m_opened && !m_ended)
        co_await changed();
    if (m_ended)
        co_return false;
    if (message.isBinary)
        m_socket.sendBinaryMessage(message.binary);
    else
        m_socket.sendTextMessage(message.text);
    message = {};
    while (m_socket.bytesToWrite() > 0 && !m_ended)
        co_await changed();
    co_return !m_ended;
}

void RelaySocket::close(QWebSocketProtocol::CloseCode code)
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.close(code);
    end();
}

} // namespace orvanne

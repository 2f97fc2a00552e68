// The agent's WebSocket against a real WebSocket peer on loopback: what a relay's back-pressure
// rests on. Once a message has been handed out, the socket takes nothing more from the network
// until the next one is asked for, so a peer that keeps sending is held up by TCP itself.
#include "OrvanneCompanion/machine/relay_socket.h"

#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvanne;

namespace {

constexpr qsizetype messageBytes = 8 * 1024 * 1024;
constexpr int bigMessages = 8;

// The peer's socket, once the agent's side has connected to it.
QWebSocket* acceptedPeer(QWebSocketServer& server)
{
    if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 20000))
        return nullptr;
    return server.nextPendingConnection();
}

// Waits until the peer's unsent bytes stop going down (or are all gone) and returns them.
qint64 settledBacklog(QWebSocket& peer)
{
    qint64 before = -1;
    for (;;) {
        QTest::qWait(300);
        const qint64 now = peer.bytesToWrite();
        if (now == 0 || now == before)
            return now;
        before = now;
    }
}

TEST(RelaySocketReading, StopsWhileAMessageIsOutAndHandsEverythingOverInOrderAfterwards)
{
    QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    RelaySocket socket(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()))), true);
    socket.resume();
    const std::unique_ptr<QWebSocket> peer(acceptedPeer(server));
    ASSERT_TRUE(peer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.wasOpened(); }, 20000));

    const qint64 total = qint64(bigMessages) * messageBytes;
    for (int i = 0; i < bigMessages; ++i)
        peer->sendBinaryMessage(QByteArray(messageBytes, char('a' + i)));
    peer->sendTextMessage(QStringLiteral("last, as text"));

    auto first = QCoro::waitFor(socket.next());
    ASSERT_TRUE(first && first->isBinary);
    EXPECT_EQ(first->binary, QByteArray(messageBytes, 'a'));

    // Only what the kernel's socket buffers hold can have left the peer; the rest waits there.
    EXPECT_GT(settledBacklog(*peer), total / 2) << "the socket kept reading while its message was out";

    for (int i = 1; i < bigMessages; ++i) {
        auto message = QCoro::waitFor(socket.next());
        ASSERT_TRUE(message && message->isBinary) << "message " << i;
        EXPECT_EQ(message->binary, QByteArray(messageBytes, char('a' + i))) << "message " << i;
    }
    auto last = QCoro::waitFor(socket.next());
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->isBinary);
    EXPECT_EQ(last->text, QStringLiteral("last, as text"));
    EXPECT_EQ(peer->bytesToWrite(), 0);

    peer->close();
    EXPECT_FALSE(QCoro::waitFor(socket.next())) << "an ended socket hands out nothing more";
}

} // namespace

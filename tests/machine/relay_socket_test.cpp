// The agent's WebSocket against a real WebSocket peer on loopback: what a relay's back-pressure
// rests on. Once a message has been handed out, the socket takes nothing more from the network
// until the next one is asked for, so a peer that keeps sending is held up by TCP itself.
#include "OrvanneCompanion/machine/relay_socket.h"

#include <QTcpServer>
#include <QTcpSocket>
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

// How the peer behaves once a socket connects: how the socket's own deadlines must end it, if at all.
enum class Peer {
    answersPings, // a WebSocket server as any
    neverUpgrades, // takes the connection and never answers the handshake
    goesSilent, // completes the handshake, then neither reads nor sends
};

struct DeadlineCase {
    const char* name;
    Peer peer;
    bool opened;
    bool ended;
    RelaySocket::Failure failure;
};

void PrintTo(const DeadlineCase& row, std::ostream* out)
{
    *out << row.name;
}

class RelaySocketDeadlines : public ::testing::TestWithParam<DeadlineCase> { };

TEST_P(RelaySocketDeadlines, EndASocketWhosePeerStopsAnswering)
{
    const DeadlineCase& row = GetParam();
    QTcpServer listener;
    QWebSocketServer server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> connections;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* connection = listener.nextPendingConnection()) {
            connections.push_back(connection);
            if (row.peer != Peer::neverUpgrades)
                server.handleConnection(connection);
        }
    });

    RelaySocket socket(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(listener.serverPort()))), true);
    socket.setHandshakeDeadline(std::chrono::milliseconds(400));
    socket.setKeepAlive(std::chrono::milliseconds(100), std::chrono::milliseconds(300));
    socket.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connections.empty(); }, 20000));
    std::unique_ptr<QWebSocket> peer;
    if (row.peer != Peer::neverUpgrades) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 20000));
        peer.reset(server.nextPendingConnection());
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.wasOpened(); }, 20000));
    }
    if (row.peer == Peer::goesSilent) {
        // The peer's WebSocket reads only when its connection says bytes arrived.
        connections.front()->blockSignals(true);
        peer->blockSignals(true);
    }

    if (row.ended) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.ended(); }, 20000));
    } else {
        QTest::qWait(1500); // many pings, each answered well within its deadline
    }
    EXPECT_EQ(socket.ended(), row.ended);
    EXPECT_EQ(socket.wasOpened(), row.opened);
    EXPECT_EQ(socket.failure(), row.failure);
    if (row.ended && socket.ended()) {
        EXPECT_FALSE(QCoro::waitFor(socket.next())) << "an ended socket hands out nothing more";
    }
    socket.close();
    if (row.peer == Peer::goesSilent)
        connections.front()->abort(); // before the peer's socket goes, or its destructor says goodbye
}

INSTANTIATE_TEST_SUITE_P(
    Machine, RelaySocketDeadlines,
    ::testing::Values(DeadlineCase{"PeerAnswersPings", Peer::answersPings, true, false, RelaySocket::Failure::none},
                      DeadlineCase{"UpgradeNeverAnswered", Peer::neverUpgrades, false, true,
                                   RelaySocket::Failure::handshakeTimedOut},
                      DeadlineCase{"PeerGoesSilent", Peer::goesSilent, true, true, RelaySocket::Failure::peerSilent}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

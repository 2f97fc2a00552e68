// The browser controller's reading of Chrome's endpoint file and its health check, against
// small loopback servers; the real Chromium is in machine_browser_test.
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "OrvanneCompanion/machine/port_owner.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <unistd.h>

using namespace orvanne;

namespace {

struct EndpointCase {
    const char* name;
    QByteArray file;
    std::optional<QString> url;
};

void PrintTo(const EndpointCase& row, std::ostream* out)
{
    *out << row.name;
}

class EndpointFile : public ::testing::TestWithParam<EndpointCase> { };

TEST_P(EndpointFile, GivesTheLoopbackAddressOrNothing)
{
    const auto found = MachineChrome::parseEndpoint(GetParam().file);
    if (!GetParam().url) {
        EXPECT_FALSE(found) << found->webSocketUrl().toString().toStdString();
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->webSocketUrl().toString(), *GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, EndpointFile,
    ::testing::Values(
        EndpointCase{"AsChromeWritesIt", "41231\n/devtools/browser/ab-12", "ws://127.0.0.1:41231/devtools/browser/ab-12"},
        EndpointCase{"TrailingNewlineAndEmptyLines", "\n41231\n\n/devtools/browser/x\n",
                     "ws://127.0.0.1:41231/devtools/browser/x"},
        EndpointCase{"LeadingPlusSign", "+41231\n/devtools/browser/x", "ws://127.0.0.1:41231/devtools/browser/x"},
        EndpointCase{"FurtherLinesIgnored", "41231\n/devtools/browser/x\nmore", "ws://127.0.0.1:41231/devtools/browser/x"},
        EndpointCase{"OnlyAPort", "41231\n", std::nullopt},
        EndpointCase{"Empty", "", std::nullopt},
        EndpointCase{"PortNotANumber", "port\n/devtools/browser/x", std::nullopt},
        EndpointCase{"PortOutOfRange", "70000\n/devtools/browser/x", std::nullopt},
        // A path that would move the address to another host is no endpoint at all.
        EndpointCase{"PathNamingAnotherHost", "41231\n@example.com/devtools/browser/x", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers every request with one fixed status line.
class FixedStatusServer {
public:
    explicit FixedStatusServer(QByteArray statusLine) : m_statusLine(std::move(statusLine))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write(m_statusLine + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] int port() const { return m_server.serverPort(); }

private:
    QByteArray m_statusLine;
    QTcpServer m_server;
};

TEST(MachineChromeHealth, OnlyA200FromJsonVersionIsAlive)
{
    FixedStatusServer ok("HTTP/1.1 200 OK");
    FixedStatusServer notFound("HTTP/1.1 404 Not Found");
    FixedStatusServer broken("HTTP/1.1 500 Internal Server Error");
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost);
    const int closedPort = gone.serverPort();
    gone.close();

    EXPECT_TRUE(QCoro::waitFor(MachineChrome::alive(ok.port())));
    EXPECT_FALSE(QCoro::waitFor(MachineChrome::alive(notFound.port())));
    EXPECT_FALSE(QCoro::waitFor(MachineChrome::alive(broken.port())));
    EXPECT_FALSE(QCoro::waitFor(MachineChrome::alive(closedPort)));
}

TEST(MachineChromeLookup, AnUnusableChoiceMeansNoChrome)
{
    qputenv("ORVANNE_CHROME", "/nonexistent/chrome");
    EXPECT_FALSE(MachineChrome::appURL());
    const auto failure = QCoro::waitFor([]() -> QCoro::Task<std::optional<MachineChrome::Failure>> {
        try {
            co_await MachineChrome::ensure(false);
        } catch (const MachineChrome::Error& error) {
            co_return error.failure;
        }
        co_return std::nullopt;
    }());
    EXPECT_EQ(failure, MachineChrome::Failure::missing);
    qputenv("ORVANNE_CHROME", "/bin/sh");
    EXPECT_EQ(MachineChrome::appURL(), QStringLiteral("/bin/sh"));
}

// A listener on the port in the endpoint file held by a process of another user: the port
// the agent's Chrome once had, taken since by someone else on the same computer.
class OtherUsersListener {
public:
    OtherUsersListener()
    {
        // Only root can take on another user id; that is how the tests run.
        if (::getuid() != 0)
            return;
        m_process.start(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                         QStringLiteral("import socket,sys\n"
                                        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen()\n"
                                        "print(s.getsockname()[1], flush=True); sys.stdin.read()")});
        while (m_port == 0 && m_process.waitForReadyRead(10'000))
            m_port = m_process.readLine().trimmed().toInt();
        if (m_port == 0)
            m_error = m_process.readAllStandardError();
    }
    ~OtherUsersListener()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5'000))
            m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const QByteArray& error() const { return m_error; }

private:
    QProcess m_process;
    int m_port = 0;
    QByteArray m_error;
};

struct OwnerCase {
    const char* name;
    enum class Holder { thisUser, otherUser, nobody } holder;
    bool trusted;
};

class EndpointOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(EndpointOwner, OnlyAPortHeldByThisUserIsTheAgentsBrowser)
{
    using H = OwnerCase::Holder;
    QTcpServer own;
    std::optional<OtherUsersListener> other;
    int port = 0;
    switch (GetParam().holder) {
    case H::thisUser:
        ASSERT_TRUE(own.listen(QHostAddress::LocalHost));
        port = own.serverPort();
        break;
    case H::otherUser:
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run a listener as another user";
        other.emplace();
        port = other->port();
        ASSERT_GT(port, 0) << "setpriv could not start the other user's listener: " << other->error().toStdString();
        break;
    case H::nobody:
        ASSERT_TRUE(own.listen(QHostAddress::LocalHost));
        port = own.serverPort();
        own.close();
        break;
    }
    QDir().mkpath(MachineChrome::profile());
    QFile file(MachineChrome::endpointFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(port) + "\n/devtools/browser/ab-12");
    file.close();

    const auto found = MachineChrome::endpoint();
    QFile::remove(MachineChrome::endpointFile());
    EXPECT_EQ(found.has_value(), GetParam().trusted);
}

INSTANTIATE_TEST_SUITE_P(Machine, EndpointOwner,
                         ::testing::Values(OwnerCase{"thisUser", OwnerCase::Holder::thisUser, true},
                                           OwnerCase{"otherUser", OwnerCase::Holder::otherUser, false},
                                           OwnerCase{"nobody", OwnerCase::Holder::nobody, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel's table as the check reads it: listeners only, on the port asked for, in both
// address families' layouts.
TEST(PortOwnerTable, ListenersOnThePortWithTheirUsers)
{
    const QByteArray v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:A0F1 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
        "   1: 0100007F:A0F1 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0 20 4 30 10 -1\n"
        "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 3 1 0 100 0 0 10 0\n"
        "   3: garbage\n";
    const QByteArray v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:A0F1 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   65534        0 4 1 0 100 0 0 10 0\n";
    EXPECT_EQ(PortOwner::listenerUids(v4, 0xA0F1), (QList<unsigned>{1000}));
    EXPECT_EQ(PortOwner::listenerUids(v4, 0x1F90), (QList<unsigned>{33}));
    EXPECT_EQ(PortOwner::listenerUids(v4, 0xC350), QList<unsigned>{});
    EXPECT_EQ(PortOwner::listenerUids(v6, 0xA0F1), (QList<unsigned>{65534}));
    EXPECT_EQ(PortOwner::listenerUids("", 0xA0F1), QList<unsigned>{});
}

} // namespace

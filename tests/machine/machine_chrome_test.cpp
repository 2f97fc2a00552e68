// The browser controller's reading of Chrome's endpoint file and its health check, against
// small loopback servers; the real Chromium is in machine_browser_test.
#include "OrvanneCompanion/machine/machine_chrome.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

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

} // namespace

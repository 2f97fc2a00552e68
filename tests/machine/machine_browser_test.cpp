// The agent against a real Chromium under the test X server, driven by a real DevTools client
// (chrome-remote-interface under node) through the relay stand-in.
#include "tests/machine/machine_fixture.h"

#include "OrvanneCompanion/machine/browser_launcher.h"
#include "OrvanneCompanion/machine/machine_chrome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <qcoro/qcorotask.h>

#include <csignal>

#include <sys/stat.h>

using namespace orvanne;
using namespace orvanne::testing;
using State = MachineAgent::State;

namespace {

// A page whose full-page screenshot is several megabytes: a tall canvas of seeded noise.
const char* noisePage = R"(<!doctype html><html><head><title>Orvanne relay page</title>
<style>body{margin:0}canvas{display:block}</style></head><body><canvas id="c" width="1200" height="2600"></canvas>
<script>
const c = document.getElementById('c'), g = c.getContext('2d'), img = g.createImageData(c.width, c.height);
let s = 12345; for (let i = 0; i < img.data.length; i++) { s = (Math.imul(s, 1103515245) + 12345) >>> 0; img.data[i] = (i % 4 == 3) ? 255 : (s >>> 24); }
g.putImageData(img, 0, 0);
</script></body></html>)";

// Every Chromium started on the agent's profile, found by its singleton lock ("host-pid").
void endAgentBrowser()
{
    const QString lock = QFile::symLinkTarget(MachineChrome::profile() + QStringLiteral("/SingletonLock"));
    const qint64 pid = lock.section(u'-', -1).toLongLong();
    if (pid > 0 && !BrowserLauncher::ended(pid)) {
        ::kill(pid_t(pid), SIGTERM);
        (void)eventually([pid] { return BrowserLauncher::ended(pid); }, 15000);
    }
}

QStringList launches(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The latest launch noted, or nothing while the wrapper has not written yet (the log may still be
// empty when the browser of an earlier test was reused).
QString lastLaunch(const QString& log)
{
    const QStringList all = launches(log);
    return all.isEmpty() ? QString() : all.last();
}

QString sandboxed(const QStringList& arguments)
{
    return (::geteuid() == 0 ? QStringList{QStringLiteral("--no-sandbox")} : QStringList{}).join(u' ')
        + (::geteuid() == 0 ? QStringLiteral(" ") : QString()) + arguments.join(u' ');
}

// The relay stand-in on a thread of its own, so that nothing on the relay's side of a stream
// needs the main thread either. Everything the test asks of it runs on that thread.
class RelayThread {
public:
    RelayThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            relay = std::make_unique<relay::RelayStandIn>();
            listening = relay->listenLoopback();
        });
    }
    ~RelayThread()
    {
        run([this] { relay.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    template<typename Function>
    void run(Function function)
    {
        QMetaObject::invokeMethod(&m_context, std::move(function), Qt::BlockingQueuedConnection);
    }

    std::unique_ptr<relay::RelayStandIn> relay;
    bool listening = false;

private:
    QThread m_thread;
    QObject m_context;
};

class BrowserTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ASSERT_TRUE(scratch.isValid());
        launchLog = scratch.filePath(QStringLiteral("launches"));
        qputenv("ORVANNE_TEST_LAUNCHES", launchLog.toUtf8());
        QFile page(scratch.filePath(QStringLiteral("page.html")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(noisePage);
        pageUrl = QUrl::fromLocalFile(page.fileName()).toString();
    }
    void TearDown() override
    {
        MachineTest::TearDown();
        endAgentBrowser();
    }

    // Runs the DevTools client on one stream; its JSON line, or an empty object on failure.
    struct Peer {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QString png;
    };
    Peer startPeer(const QUrl& url, const QString& name)
    {
        Peer peer;
        peer.png = scratch.filePath(name + QStringLiteral(".png"));
        peer.process->setProcessChannelMode(QProcess::SeparateChannels);
        peer.process->start(QStringLiteral("node"), {QStringLiteral(ORVANNE_TEST_PEER), url.toString(), pageUrl, peer.png});
        return peer;
    }
    static QJsonObject finish(Peer& peer)
    {
        EXPECT_TRUE(eventually([&] { return peer.process->state() == QProcess::NotRunning; }, 120000));
        EXPECT_EQ(peer.process->exitCode(), 0) << peer.process->readAllStandardError().toStdString();
        return QJsonDocument::fromJson(peer.process->readAllStandardOutput()).object();
    }

    QTemporaryDir scratch;
    QString launchLog;
    QString pageUrl;
};

TEST_F(BrowserTest, EnsureLaunchesOnceTakesTheFastPathAndNeverTrustsAStaleFile)
{
    const QUrl first = QCoro::waitFor(MachineChrome::ensure(false));
    EXPECT_EQ(first.host(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(first.path().startsWith(QStringLiteral("/devtools/browser/")));
    ASSERT_EQ(launches(launchLog), QStringList{sandboxed(MachineChrome::debuggingArguments())});

    EXPECT_EQ(QCoro::waitFor(MachineChrome::ensure(false)), first);
    EXPECT_EQ(launches(launchLog).size(), 1) << "a running browser is used as it is";

    QCoro::waitFor(MachineChrome::closeDebugging());
    EXPECT_FALSE(QCoro::waitFor(MachineChrome::alive(first.port())));
    endAgentBrowser();

    // A file left behind by a browser that is gone, on a port where nothing answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    QFile stale(MachineChrome::endpointFile());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
    stale.write(QByteArray::number(deadPort) + "\n/devtools/browser/stale");
    stale.close();
    const QUrl second = QCoro::waitFor(MachineChrome::ensure(false));
    EXPECT_NE(second.port(), deadPort);
    EXPECT_NE(second.path(), QStringLiteral("/devtools/browser/stale"));
    EXPECT_EQ(launches(launchLog).size(), 2);
}

// The profile holds the sites' cookies and the debugging port file: the user's alone, made
// so under the loosest umask, and tightened when an earlier version left it open.
TEST_F(BrowserTest, TheProfileFolderIsTheUsersAlone)
{
    struct Case {
        const char* name;
        bool existsOpen;
    };
    using P = QFile::Permission;
    const QFile::Permissions ownerOnly = P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadUser | P::WriteUser | P::ExeUser;
    for (const Case c : {Case{"fresh", false}, Case{"left open", true}}) {
        SCOPED_TRACE(c.name);
        endAgentBrowser();
        QDir(MachineChrome::profile()).removeRecursively();
        const mode_t oldMask = ::umask(0);
        if (c.existsOpen) {
            ASSERT_TRUE(QDir().mkpath(MachineChrome::profile()));
            ASSERT_TRUE(QFile::setPermissions(MachineChrome::profile(), ownerOnly | P::ReadOther | P::ExeOther));
        }
        const QUrl devtools = QCoro::waitFor(MachineChrome::ensure(false));
        ::umask(oldMask);
        EXPECT_TRUE(devtools.isValid());
        EXPECT_EQ(QFileInfo(MachineChrome::profile()).permissions(), ownerOnly);
    }
}

TEST_F(BrowserTest, ADevToolsClientDrivesChromeThroughTheRelayOnTwoStreamsAtOnce)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    std::vector<State> states;
    QObject::connect(&machine, &MachineAgent::stateChanged, [&](State s) { states.push_back(s); });

    relay::RelayStandIn::Stream* one = relay.open();
    relay::RelayStandIn::Stream* two = relay.open();
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 2; }));
    EXPECT_EQ(machine.state(), State::busy);
    EXPECT_EQ(holds->taken, 1);
    EXPECT_EQ(holds->reason, QStringLiteral("Orvanne is using the browser"));

    Peer first = startPeer(one->clientUrl(), QStringLiteral("one"));
    Peer second = startPeer(two->clientUrl(), QStringLiteral("two"));
    for (Peer* peer : {&first, &second}) {
        const QJsonObject result = finish(*peer);
        EXPECT_EQ(result.value("title").toString(), QStringLiteral("Orvanne relay page"));
        EXPECT_GT(result.value("screenshotChars").toInt(), 3'000'000) << "the screenshot is one message of several MB";
        const QImage shot(peer->png);
        ASSERT_FALSE(shot.isNull()) << "the relayed screenshot is not a whole PNG";
        EXPECT_EQ(shot.width(), result.value("width").toInt());
        EXPECT_EQ(shot.height(), result.value("height").toInt());
        EXPECT_GE(shot.height(), 2600);
    }

    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 0; }));
    EXPECT_EQ(machine.state(), State::online);
    EXPECT_EQ(holds->taken, 1);
    EXPECT_EQ(holds->held(), 0);
    EXPECT_EQ(states, (std::vector<State>{State::busy, State::online}));
}

TEST_F(BrowserTest, AStreamRelaysAScreenshotWhileTheMainThreadIsHeldUp)
{
    RelayThread far;
    ASSERT_TRUE(far.listening);
    QUrl base;
    far.run([&] {
        base = far.relay->base();
        // The relay's thread never waits for the main thread (which waits for it below), so it
        // cannot ask the stand-in service about tickets; the other tests check them.
        far.relay->setControlTicketCheck([](const QString& ticket) { return !ticket.isEmpty(); });
    });
    service.setRelayBase(base);
    MachineAgent& machine = makeAgent();
    QCoro::waitFor(machine.pair(service.issuePairingCode()));
    const auto farControlOpen = [&] {
        bool open = false;
        far.run([&] { open = far.relay->controlOpen(); });
        return open;
    };
    ASSERT_TRUE(eventually([&] { return machine.state() == State::online && farControlOpen(); }));

    relay::RelayStandIn::Stream* stream = nullptr;
    far.run([&] { stream = far.relay->open(); });
    ASSERT_TRUE(stream);
    // The worker socket reaches the relay once Chrome is up and the stream's thread runs.
    const auto workerConnected = [&] {
        bool connected = false;
        far.run([&] { connected = stream->worker != nullptr; });
        return connected;
    };
    ASSERT_TRUE(eventually(workerConnected, 60000));
    QUrl client;
    far.run([&] { client = stream->clientUrl(); });

    // From here the main thread runs no event at all until the client has had its answers: the
    // page, its title and a screenshot of several MB all pass agent, relay and Chromium without it.
    Peer peer = startPeer(client, QStringLiteral("held"));
    ASSERT_TRUE(peer.process->waitForFinished(120000)) << "the relay needed the main thread";
    const QJsonObject result = finish(peer);
    EXPECT_EQ(result.value("title").toString(), QStringLiteral("Orvanne relay page"));
    EXPECT_GT(result.value("screenshotChars").toInt(), 3'000'000);
    EXPECT_FALSE(QImage(peer.png).isNull());

    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 0; }));
    EXPECT_EQ(machine.state(), State::online);
}

TEST_F(BrowserTest, PauseWhileBusyClosesEveryStreamAndStaysPaused)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    relay::RelayStandIn::Stream* stream = relay.open();
    ASSERT_TRUE(stream);

    QWebSocket client;
    QStringList answers;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { answers << text; });
    client.open(stream->clientUrl());
    ASSERT_TRUE(eventually([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage(QStringLiteral(R"({"id":7,"method":"Browser.getVersion"})"));
    ASSERT_TRUE(eventually([&] { return !answers.isEmpty(); })) << "nothing came back through the relay";
    EXPECT_TRUE(answers.front().contains(QStringLiteral("\"id\":7")));
    EXPECT_EQ(machine.state(), State::busy);

    machine.pause();
    EXPECT_EQ(machine.state(), State::paused);
    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 0 && client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(stream->workerCloseCode, 1001);
    EXPECT_EQ(holds->held(), 0);
    EXPECT_EQ(machine.state(), State::paused);
    EXPECT_FALSE(machine.loopRunning());
}

TEST_F(BrowserTest, SignInClosesTheDebuggingBrowserAndReturnsWhenTheUserQuits)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    const QUrl devtools = QCoro::waitFor(MachineChrome::ensure(false));

    struct Row {
        const char* name;
        bool fromPaused;
        State after;
    };
    for (const Row& row : {Row{"from online", false, State::online}, Row{"from paused", true, State::paused}}) {
        SCOPED_TRACE(row.name);
        if (row.fromPaused)
            machine.pause();
        machine.signIn();
        EXPECT_EQ(machine.state(), State::signingIn);
        EXPECT_FALSE(machine.loopRunning());
        ASSERT_TRUE(eventually([&] { return machine.signInApp().has_value(); }));
        EXPECT_FALSE(QCoro::waitFor(MachineChrome::alive(devtools.port()))) << "the debugging browser still runs";
        EXPECT_FALSE(QFile::exists(MachineChrome::endpointFile()));
        // The wrapper notes its arguments as it starts, a moment after the launch returned.
        EXPECT_TRUE(eventually([&] { return lastLaunch(launchLog) == sandboxed(MachineChrome::signInArguments()); }))
            << lastLaunch(launchLog).toStdString();

        // While it is open, signing in again only brings it forward.
        const qint64 pid = machine.signInApp()->pid();
        machine.signIn();
        EXPECT_EQ(machine.signInApp()->pid(), pid);
        EXPECT_EQ(machine.state(), State::signingIn);

        ::kill(pid_t(pid), SIGTERM);
        ASSERT_TRUE(eventually([&] { return machine.state() == row.after && !machine.signInApp(); }, 30000));
        EXPECT_EQ(machine.loopRunning(), !row.fromPaused);
    }
}

TEST_F(BrowserTest, DisconnectDuringSignInStaysUnpaired)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    machine.signIn();
    ASSERT_TRUE(eventually([&] { return machine.signInApp().has_value(); }));
    machine.unpair();
    ::kill(pid_t(machine.signInApp()->pid()), SIGTERM);
    ASSERT_TRUE(eventually([&] { return !machine.signInApp(); }, 30000));
    EXPECT_EQ(machine.state(), State::unpaired);
    EXPECT_FALSE(machine.loopRunning());
}

TEST_F(BrowserTest, MissingChromeIsReportedByStreamsSignInAndOpenBrowser)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    qputenv("ORVANNE_CHROME", "/nonexistent/chrome");
    relay::RelayStandIn::Stream* stream = relay.open();
    ASSERT_TRUE(eventually([&] { return machine.state() == State::chromeMissing && stream->workerClosed; }));
    EXPECT_EQ(stream->workerCloseCode, 1001);
    EXPECT_TRUE(eventually([&] { return machine.openStreams() == 0; }));
    EXPECT_TRUE(machine.loopRunning()) << "a stream without Chrome does not end the loop";

    machine.pause();
    machine.openBrowser();
    ASSERT_TRUE(eventually([&] { return machine.state() == State::chromeMissing; }));
    machine.pause();
    machine.signIn();
    ASSERT_TRUE(eventually([&] { return machine.state() == State::chromeMissing; }));
    EXPECT_FALSE(machine.signInApp());
}

TEST_F(BrowserTest, AWorkerSocketThatNeverOpensEndsTheStreamAndReleasesTheHold)
{
    MachineAgent& machine = makeAgent([](MachineAgent::Options& options) {
        options.handshakeDeadline = std::chrono::milliseconds(500);
    });
    pairAndConnect(machine);
    std::vector<int> counts;
    QObject::connect(&machine, &MachineAgent::openStreamsChanged, [&](int n) { counts.push_back(n); });
    relay.setStalled(relay::RelayStandIn::stallWorker);

    relay::RelayStandIn::Stream* stream = relay.open();
    ASSERT_TRUE(stream);
    // Chromium is started first; the worker socket's handshake is left unanswered after that.
    ASSERT_TRUE(eventually([&] { return relay.stalledHandshakes() == 1; }, 60000));
    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 0; }));
    EXPECT_EQ(counts, (std::vector<int>{1, 0}));
    EXPECT_EQ(holds->taken, 1);
    EXPECT_EQ(holds->held(), 0);
    EXPECT_EQ(machine.state(), State::online);
    EXPECT_FALSE(stream->workerSeen);
}

TEST_F(BrowserTest, StreamsBeyondTheCapAreRefusedWithTryAgainLater)
{
    MachineAgent& machine = makeAgent([](MachineAgent::Options& options) { options.maxStreams = 1; });
    pairAndConnect(machine);
    relay::RelayStandIn::Stream* one = relay.open();
    ASSERT_TRUE(one);
    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 1; }));

    relay::RelayStandIn::Stream* two = relay.open();
    ASSERT_TRUE(two);
    ASSERT_TRUE(eventually([&] { return two->workerClosed; }, 60000));
    EXPECT_EQ(two->workerCloseCode, 1013);
    EXPECT_EQ(machine.openStreams(), 1);
    EXPECT_EQ(holds->taken, 1);

    // The first stream is relayed all the same, and once it ends a new one is taken again.
    QWebSocket client;
    QStringList answers;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { answers << text; });
    client.open(one->clientUrl());
    ASSERT_TRUE(eventually([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage(QStringLiteral(R"({"id":3,"method":"Browser.getVersion"})"));
    ASSERT_TRUE(eventually([&] { return !answers.isEmpty(); }, 60000)) << "nothing came back through the relay";
    client.close();
    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 0; }));
    relay::RelayStandIn::Stream* three = relay.open();
    ASSERT_TRUE(three);
    ASSERT_TRUE(eventually([&] { return three->worker != nullptr; }, 60000));
    EXPECT_EQ(machine.openStreams(), 1);
    machine.pause();
    ASSERT_TRUE(eventually([&] { return machine.openStreams() == 0; }));
}

} // namespace

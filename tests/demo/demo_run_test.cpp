// The demo as a user starts it (run-demo, which scripts/run --demo runs after building): the
// real glimmerlink-sim playing the demo session on the test X server, the real companion
// watching it, speaking into the test's null sink; and both gone when the demo ends.

#include "tests/voice/monitor_recorder.h"

#include "OrvanneCompanion/stores/keychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/private_session.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

namespace {

const QString runDemo = QStringLiteral(ORVANNE_ROOT "/tools/sim/demo/run-demo");

// The demo in a private session, in English.
class Demo : public PrivateSession {
public:
    Demo() { m_env.insert("LANGUAGE", "en"); }
    ~Demo()
    {
        // As Ctrl-C would: run-demo then stops what it started.
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGINT);
            if (!m_process.waitForFinished(20'000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    void start(const QStringList& arguments = {SIM_BINARY, COMPANION_BINARY})
    {
        m_process.setProcessEnvironment(m_env);
        m_process.start(runDemo, arguments);
        ASSERT_TRUE(m_process.waitForStarted());
    }

    QProcess& process() { return m_process; }
    QProcessEnvironment& env() { return m_env; }

    // The lines spoken so far, in order.
    [[nodiscard]] QStringList said() const
    {
        QStringList lines;
        static const QRegularExpression say(QStringLiteral("^\\S+ say: (.*)$"), QRegularExpression::MultilineOption);
        for (auto match = say.globalMatch(log()); match.hasNext();)
            lines << match.next().captured(1);
        return lines;
    }

    // What run-demo told the user so far.
    QString told()
    {
        m_told += QString::fromUtf8(m_process.readAllStandardError());
        return m_told;
    }

    // The simulated window's id, once run-demo has announced it.
    uint32_t window()
    {
        static const QRegularExpression up(QStringLiteral("simulated game window (\\d+) is up"));
        const auto match = up.match(told());
        return match.hasMatch() ? match.captured(1).toUInt() : 0;
    }

    // The companion run-demo started: the child of run-demo running the companion's program.
    [[nodiscard]] pid_t companion() const
    {
        const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(m_process.processId());
        QFile file(children);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& pid : file.readAll().trimmed().split(' ')) {
            if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid))) ==
                QFileInfo(COMPANION_BINARY).canonicalFilePath())
                return pid.toInt();
        }
        return 0;
    }

private:
    QProcess m_process;
    QString m_told;
};

bool windowExists(uint32_t window)
{
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return false;
    }
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), &error);
    const bool exists = reply != nullptr;
    std::free(reply);
    std::free(error);
    xcb_disconnect(x);
    return exists;
}

// From the start of the session the companion needs about a minute to reach the rare's kill.
constexpr int remarksMs = 150'000;
constexpr int launchMs = 60'000;

::testing::AssertionResult watching(Demo& demo)
{
    if (!QTest::qWaitFor([&] { return demo.log().contains(QStringLiteral(" game: locked")) ||
                                      demo.process().state() == QProcess::NotRunning; },
                         launchMs))
        return ::testing::AssertionFailure() << "no lock; log:\n" << demo.log().toStdString() << demo.told().toStdString();
    if (demo.process().state() == QProcess::NotRunning)
        return ::testing::AssertionFailure() << "the demo ended: " << demo.told().toStdString();
    return ::testing::AssertionSuccess();
}

TEST(DemoRun, TheCompanionWatchesTheSimulatedGameAndSpeaks)
{
    const orvanne::testing::MonitorRecorder heard;
    ASSERT_TRUE(heard.recording()) << "cannot record the sound server: run under scripts/with-services";
    Demo demo;  // after the recorder: its sink (PULSE_SINK) is in what the demo inherits
    demo.start();
    ASSERT_TRUE(watching(demo));
    EXPECT_NE(demo.window(), 0u) << demo.told().toStdString();

    // Remarks on the session's states, in the session's order. The companion may start after
    // the arrival in Westfall has been shown, so that one is not asked for.
    const QStringList expected{"I'm here. Watching.", "You're low. Careful!", "A rare! Old Murk-Eye.",
                               "The rare Old Murk-Eye, down."};
    ASSERT_TRUE(QTest::qWaitFor([&] { return demo.said().contains(expected.last()); }, remarksMs))
        << demo.log().toStdString();
    QStringList inOrder = demo.said();
    inOrder.removeIf([&](const QString& line) { return !expected.contains(line); });
    EXPECT_EQ(inOrder, expected) << demo.log().toStdString();
    heard.settle();
    EXPECT_TRUE(heard.heardAnything()) << "nothing reached the sound server";
}

struct EndCase {
    const char* name;
    bool stopTheCompanion;  // true: the user quits the companion; false: Ctrl-C on run-demo
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DemoEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(DemoEnd, TheSimulatedWindowGoesWithTheCompanion)
{
    Demo demo;
    demo.start();
    ASSERT_TRUE(watching(demo));
    const uint32_t window = demo.window();
    ASSERT_NE(window, 0u) << demo.told().toStdString();
    ASSERT_TRUE(windowExists(window));
    const pid_t companion = demo.companion();
    ASSERT_NE(companion, 0);

    if (GetParam().stopTheCompanion) {
        ASSERT_EQ(::kill(companion, SIGTERM), 0);
    } else {
        ASSERT_EQ(::kill(pid_t(demo.process().processId()), SIGINT), 0);
    }
    ASSERT_TRUE(demo.process().waitForFinished(30'000)) << demo.told().toStdString();
    EXPECT_EQ(demo.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.process().exitCode(), 0) << demo.told().toStdString();
    // The window goes when the X server sees the simulator's connection close.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windowExists(window); }, 5000));
    EXPECT_NE(::kill(companion, 0), 0) << "the companion is still running";
}

INSTANTIATE_TEST_SUITE_P(Ways, DemoEnd,
                         ::testing::Values(EndCase{"companionQuits", true}, EndCase{"demoInterrupted", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A linked companion quits while the service has not yet answered its first remark: it still
// quits at once and cleanly, and the request it left on its way ends with it.
TEST(DemoRun, TheCompanionQuitsWithARemarkOnItsWay)
{
    // A service that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(orvanne::Keychain::save(QStringLiteral("lk_demo_quit")));
    struct Forget {
        ~Forget() { orvanne::Keychain::clear(); }
    } forget;

    Demo demo;
    demo.env().insert("ORVANNE_API", QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    demo.start();
    ASSERT_TRUE(watching(demo));
    const uint32_t window = demo.window();
    ASSERT_TRUE(silent.waitForNewConnection(60'000)) << demo.log().toStdString();

    ASSERT_EQ(::kill(demo.companion(), SIGTERM), 0);
    ASSERT_TRUE(demo.process().waitForFinished(30'000)) << demo.told().toStdString();
    EXPECT_EQ(demo.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.process().exitCode(), 0) << demo.told().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windowExists(window); }, 5000));
}

TEST(DemoRun, WithoutADisplayItSaysSoAndStartsNothing)
{
    Demo demo;
    demo.env().remove("DISPLAY");
    demo.start();
    ASSERT_TRUE(demo.process().waitForFinished(30'000));
    EXPECT_EQ(demo.process().exitCode(), 1);
    EXPECT_TRUE(demo.told().contains("DISPLAY is not set")) << demo.told().toStdString();
    EXPECT_TRUE(demo.log().isEmpty());
}

}  // namespace

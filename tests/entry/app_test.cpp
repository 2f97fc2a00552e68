// The companion started as a player starts it, on the test X server: which argument lists
// start the application, one instance per session, quitting, and the screenshot mode.

#include "tools/painter/painter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include "tests/support/private_session.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>

namespace {

class Session : public PrivateSession {
public:
    [[nodiscard]] int logged(const QString& line) const
    {
        return int(log().count(QRegularExpression(QStringLiteral("Z ") + QRegularExpression::escape(line) + u'\n')));
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments, const QProcessEnvironment& extra = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = m_env;
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        process->setProcessEnvironment(env);
        process->start(COMPANION_BINARY, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

};

// The panel windows a companion process has on the test X server. Other tests may run
// companions on the same server at the same time, so windows are told apart by process.
QList<QByteArray> panelWindows(const QProcess& process)
{
    QProcess search;
    search.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(process.processId()), "--name",
                             "^Orvanne$"});
    search.waitForFinished(10000);
    const QByteArray out = search.readAllStandardOutput().trimmed();
    return out.isEmpty() ? QList<QByteArray>() : out.split('\n');
}

// What a window manager sends when the user clicks a window's close button.
void askToClose(const QByteArray& windowId)
{
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    const auto atom = [x](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(windowId.toULong());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(x);
    xcb_disconnect(x);
}

constexpr int launchMs = 30000;

// Waits until the application has launched (its log says so and its panel is up).
::testing::AssertionResult launched(const Session& session, QProcess& process)
{
    const bool up = QTest::qWaitFor([&] {
        return session.logged(QStringLiteral("launched " ORVANNE_VERSION)) > 0 || process.state() == QProcess::NotRunning;
    }, launchMs);
    if (!up || process.state() == QProcess::NotRunning)
        return ::testing::AssertionFailure() << "no launch; exit " << process.exitCode() << "\n"
                                             << process.readAllStandardError().toStdString();
    if (!QTest::qWaitFor([&] { return panelWindows(process).size() == 1; }, launchMs))
        return ::testing::AssertionFailure() << panelWindows(process).size() << " panel windows";
    return ::testing::AssertionSuccess();
}

// SIGTERM, as the session sends at logout: the companion quits as from its panel.
void terminate(QProcess& process)
{
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(Application, AModeSwitchWithoutItsArgumentStartsTheApplication)
{
    for (const char* alone : {"--decode", "--play", "--preview-shots"}) {
        SCOPED_TRACE(alone);
        const Session session;
        const auto app = session.start({QString::fromLatin1(alone)});
        ASSERT_TRUE(launched(session, *app));
        terminate(*app);
        EXPECT_EQ(session.logged("quitting"), 1);
    }
}

TEST(Application, DecodeIsExaminedBeforePlay)
{
    const Session session;
    const QString recording = session.path("empty.pxcf");
    ASSERT_TRUE(glimmerlink::painter::writePxcf(recording, {}));
    // Play would fail on the missing file; decode of an empty recording prints nothing and
    // succeeds, and no application starts.
    const auto run = session.start({"--play", session.path("missing.mp3"), "--decode", recording});
    ASSERT_TRUE(run->waitForFinished(60000));
    EXPECT_EQ(run->exitCode(), 0);
    EXPECT_EQ(run->readAllStandardOutput(), "");
    EXPECT_EQ(session.log(), "");
}

TEST(Application, ASecondLaunchRaisesTheRunningPanelAndLeaves)
{
    const Session session;
    const auto first = session.start({});
    ASSERT_TRUE(launched(session, *first));
    QProcess geometry;
    geometry.start("xdotool", {"getwindowgeometry", QString::fromLatin1(panelWindows(*first).value(0))});
    geometry.waitForFinished(10000);
    EXPECT_TRUE(geometry.readAllStandardOutput().contains("Geometry: 392x640")) << "the panel window's size";

    // Closing the panel leaves the companion running.
    // A close that arrives while the window is still being mapped can be lost, as a click on
    // the close button would be: close it like a user who clicks again.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QList<QByteArray> windows = panelWindows(*first);
        if (windows.isEmpty())
            return true;
        askToClose(windows.first());
        QTest::qWait(300);
        return false;
    }, 10000));
    EXPECT_EQ(first->state(), QProcess::Running);

    const auto second = session.start({});
    ASSERT_TRUE(second->waitForFinished(launchMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindows(*first).size() == 1; }, launchMs))
        << "the running companion shows its panel again";
    EXPECT_EQ(session.logged("launched " ORVANNE_VERSION), 1);

    terminate(*first);
    EXPECT_EQ(session.logged("quitting"), 1);
}

// The property a window manager reads to match a window to the launch that asked for it.
QByteArray startupIdOf(const QByteArray& windowId)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::fromLatin1(windowId), "_NET_STARTUP_ID"});
    xprop.waitForFinished(10000);
    return xprop.readAllStandardOutput().trimmed();
}

TEST(Application, ASecondLaunchHandsItsActivationTokenToTheRunningPanel)
{
    const Session session;
    const auto first = session.start({});
    ASSERT_TRUE(launched(session, *first));
    const QByteArray panel = panelWindows(*first).value(0);

    // Started from a menu on X11: the launcher's startup id comes in DESKTOP_STARTUP_ID.
    QProcessEnvironment launch;
    launch.insert("DESKTOP_STARTUP_ID", "menu-4242-host-orvanne-companion-0_TIME31337");
    const auto second = session.start({}, launch);
    ASSERT_TRUE(second->waitForFinished(launchMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return startupIdOf(panel).contains("\"menu-4242-host-orvanne-companion-0_TIME31337\""); },
                                launchMs))
        << startupIdOf(panel).toStdString();
    terminate(*first);
}

TEST(Application, StartedWithTheSessionItWaitsInTheTray)
{
    const Session session;
    const auto app = session.start({"--background"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.logged("launched " ORVANNE_VERSION) == 1; }, launchMs));
    QTest::qWait(2000);
    EXPECT_TRUE(panelWindows(*app).isEmpty()) << "a panel popped up at login";

    // Another start with the session changes nothing; one from the menu shows the panel.
    const auto again = session.start({"--background"});
    ASSERT_TRUE(again->waitForFinished(launchMs));
    QTest::qWait(1000);
    EXPECT_TRUE(panelWindows(*app).isEmpty());
    const auto fromMenu = session.start({});
    ASSERT_TRUE(fromMenu->waitForFinished(launchMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelWindows(*app).size() == 1; }, launchMs));
    terminate(*app);
}

TEST(Application, ALeftOverSocketDoesNotKeepTheCompanionFromStarting)
{
    const Session session;
    // What a crashed companion leaves behind: the socket file with nobody listening.
    const auto crashed = session.start({});
    ASSERT_TRUE(launched(session, *crashed));
    crashed->kill();
    crashed->waitForFinished();
    ASSERT_TRUE(QFile::exists(session.path("run/orvanne-companion.socket")));

    const auto app = session.start({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.logged("launched " ORVANNE_VERSION) == 2; }, launchMs));
    EXPECT_EQ(app->state(), QProcess::Running);
    terminate(*app);
}

struct Look {
    const char* name;
    const char* language; // LANGUAGE, as the desktop session sets it
    const char* code;     // the panel's language code in the file names
    const char* appearance;
};

class PreviewShots : public ::testing::TestWithParam<Look> { };

TEST_P(PreviewShots, WritesEveryShotOffScreen)
{
    const Look& look = GetParam();
    const Session session;
    QProcessEnvironment env;
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LANGUAGE", look.language);
    env.insert("ORVANNE_APPEARANCE", look.appearance);
    // The game shot shows the game card through the "showGame" setting; the user's own
    // choice is back in place afterwards.
    QDir().mkpath(session.path("config/Orvanne"));
    {
        QFile settings(session.path("config/Orvanne/Companion.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nshowGame=false\n");
    }
    const QString dir = session.path("shots/nested");
    const auto run = session.start({"--preview-shots", dir}, env);
    ASSERT_TRUE(run->waitForFinished(120000));
    ASSERT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();

    const QStringList sizes = QString::fromUtf8(run->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts)
                                  .filter(QRegularExpression(QStringLiteral("^size \\d+x\\d+ fitting \\d+x\\d+$")));
    EXPECT_EQ(sizes.size(), 7) << sizes.join(u'\n').toStdString();

    QSet<int> heights;
    for (const char* shot : {"1-setup", "2-setup-error", "2-setup-badCode", "3-online", "4-busy", "5-paused-game",
                             "6-keyring-locked"}) {
        const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(dir, QLatin1String(shot), QLatin1String(look.code),
                                                                   QLatin1String(look.appearance));
        SCOPED_TRACE(file.toStdString());
        const QImage image(file);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 392);
        EXPECT_GT(image.height(), 400);
        // Text, cards and buttons, not a blank window: many colours, and the background
        // colour of the appearance asked for.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 40);
        const int background = qGray(image.pixel(2, image.height() - 2));
        EXPECT_EQ(background < 128, QLatin1String(look.appearance) == QLatin1String("dark")) << background;
        heights.insert(image.height());
    }
    // The shots stage different panels: setup, error lines, status, the game card.
    EXPECT_GE(heights.size(), 3);
    QFile settings(session.path("config/Orvanne/Companion.conf"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("showGame=false"));
}

INSTANTIATE_TEST_SUITE_P(Entry, PreviewShots,
                         ::testing::Values(Look{"simplified_chinese_light", "zh_CN", "zh", "light"},
                                           Look{"traditional_chinese_dark", "zh_TW", "zh-Hant", "dark"},
                                           Look{"english_dark", "en_GB", "en", "dark"},
                                           Look{"japanese_light", "ja_JP", "ja", "light"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What `cmake --install` puts where, and that the installed program runs on its own.
TEST(Install, PutsTheProgramTheAddonTheMenuEntryAndTheIconInTheirPlaces)
{
    QTemporaryDir prefix;
    QProcess install;
    install.start("cmake", {"--install", ORVANNE_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QString program = prefix.filePath("bin/orvanne-companion");
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFile::exists(prefix.filePath("share/orvanne-companion/addon/Glimmerlink/Glimmerlink.toc")));
    const QImage icon(prefix.filePath("share/icons/hicolor/scalable/apps/orvanne-companion.svg"));
    EXPECT_FALSE(icon.isNull()) << "the icon is a drawing the desktop can read";

    QFile entry(prefix.filePath("share/applications/orvanne-companion.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = entry.readAll().split('\n');
    // The menu entry starts the installed program by name and shows the installed icon.
    EXPECT_TRUE(lines.contains("Exec=orvanne-companion"));
    EXPECT_TRUE(lines.contains("Icon=orvanne-companion"));
    EXPECT_TRUE(lines.contains("Type=Application"));

    QProcess shots;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", prefix.filePath("config"));
    shots.setProcessEnvironment(env);
    shots.start(program, {"--preview-shots", prefix.filePath("shots")});
    ASSERT_TRUE(shots.waitForFinished(120000));
    EXPECT_EQ(shots.exitCode(), 0);
    EXPECT_EQ(QDir(prefix.filePath("shots")).entryList({"*.png"}).size(), 7);
}

} // namespace

// The push-to-talk key against a real X server: keys are pressed with xdotool, by keycode,
// because xdotool pressing a right-hand modifier by name presses the left one first.

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/capture/key_monitor.h"
#include "OrvanneCompanion/capture/push_to_talk.h"
#include "tests/capture/support.h"

#include <QSettings>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <ctime>
#include <unistd.h>
#include <vector>

using orvanne::PushToTalk;
using Key = PushToTalk::Key;
using namespace orvanne::test;

namespace {

// Keycodes of the X server's default keymap.
enum Keycode : int { leftShift = 50, leftAlt = 64, leftControl = 37, leftSuper = 133, rightControl = 105,
                     rightAlt = 108, rightSuper = 134 };

void storeKey(const QString& raw)
{
    QSettings settings = glimmerlink::settings();
    settings.setValue(QStringLiteral("talkKey"), raw);
    settings.sync();
}

struct Step {
    bool down;
    int keycode;
};

void press(const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        ASSERT_EQ(run("xdotool", {step.down ? "keydown" : "keyup", QString::number(step.keycode)}), 0);
}

// Another client's window, holding the keyboard focus while the keys are pressed.
class FocusedWindow {
public:
    FocusedWindow()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, window);
        xcb_aux_sync();
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~FocusedWindow() { xcb_disconnect(m_connection); }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }
    xcb_connection_t* m_connection;
};

// Another client holding an active grab of the keyboard, as a game in full screen or an open
// menu does: every key event goes to it alone.
class KeyboardGrab {
public:
    KeyboardGrab()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, window);
        // A grab needs a viewable window: retry until the map has happened.
        for (int attempt = 0; attempt < 100 && !m_grabbed; ++attempt) {
            auto* reply = xcb_grab_keyboard_reply(
                m_connection,
                xcb_grab_keyboard(m_connection, 0, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr);
            m_grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
            free(reply);
            if (!m_grabbed)
                QThread::msleep(20);
        }
    }
    ~KeyboardGrab() { xcb_disconnect(m_connection); }
    [[nodiscard]] bool grabbed() const { return m_grabbed; }

private:
    xcb_connection_t* m_connection;
    bool m_grabbed = false;
};

struct KeyCase {
    const char* name;
    QString stored;  // the "talkKey" setting
    std::vector<Step> steps;
    std::vector<bool> changes;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PushToTalkKeys : public testing::TestWithParam<KeyCase> {
protected:
    void check(PushToTalk& talk)
    {
        std::vector<bool> changes;
        talk.onChange = [&](bool down) { changes.push_back(down); };
        press(GetParam().steps);
        const size_t expected = GetParam().changes.size();
        waitUntil([&] { return changes.size() >= expected; });
        settle();
        EXPECT_EQ(changes, GetParam().changes);
        EXPECT_FALSE(talk.held());
    }
};

TEST_P(PushToTalkKeys, reportOnlyTheChosenKeysTransitions)
{
    storeKey(GetParam().stored);
    PushToTalk talk;
    talk.start();
    check(talk);
}

TEST_P(PushToTalkKeys, reportTheSameWhileAnotherWindowHasTheFocus)
{
    storeKey(GetParam().stored);
    FocusedWindow other;
    PushToTalk talk;
    talk.start();
    check(talk);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PushToTalkKeys,
    testing::Values(
        KeyCase{"rightSuperAsCommand", "rightCommand",
                {{true, rightSuper}, {false, rightSuper}}, {true, false}},
        KeyCase{"rightControl", "rightControl",
                {{true, rightControl}, {false, rightControl}}, {true, false}},
        KeyCase{"rightAltAsOption", "rightOption",
                {{true, rightAlt}, {false, rightAlt}}, {true, false}},
        KeyCase{"otherKeysWhileHeldChangeNothing", "rightCommand",
                {{true, rightSuper}, {true, leftShift}, {true, rightControl}, {false, leftShift},
                 {false, rightControl}, {false, rightSuper}},
                {true, false}},
        KeyCase{"leftHandKeysDoNothing", "rightCommand",
                {{true, leftSuper}, {false, leftSuper}, {true, leftControl}, {false, leftControl},
                 {true, leftAlt}, {false, leftAlt}},
                {}},
        KeyCase{"otherRightHandKeysDoNothing", "rightControl",
                {{true, rightSuper}, {false, rightSuper}, {true, rightAlt}, {false, rightAlt}}, {}},
        KeyCase{"unknownSettingMeansRightAlt", "leftControl",
                {{true, rightControl}, {false, rightControl}, {true, rightAlt}, {false, rightAlt}},
                {true, false}},
        KeyCase{"twoPresses", "rightControl",
                {{true, rightControl}, {false, rightControl}, {true, rightControl}, {false, rightControl}},
                {true, false, true, false}}),
    [](const auto& info) { return info.param.name; });

TEST(PushToTalk, aPressWhileAnotherClientGrabsTheKeyboardIsStillSeen)
{
    storeKey("rightControl");
    PushToTalk talk;
    std::vector<bool> changes;
    talk.onChange = [&](bool down) { changes.push_back(down); };
    talk.start();
    const KeyboardGrab grab;
    ASSERT_TRUE(grab.grabbed());
    press({{true, rightControl}, {false, rightControl}});
    waitUntil([&] { return changes.size() >= 2; });
    settle();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// An X server of the test's own, so that it can be taken away.
class PrivateXServer {
public:
    PrivateXServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_server.setProgram("Xvfb");
        m_server.setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        m_server.setChildProcessModifier([fd = fds[0]] { ::close(fd); });
        m_server.start();
        ::close(fds[1]);
        QByteArray number;
        char c = 0;
        // Xvfb writes its display number and a newline once it accepts clients.
        while (m_server.waitForStarted(10000) && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.isEmpty())
            m_display = ":" + number;
    }
    ~PrivateXServer() { stop(); }

    [[nodiscard]] const QByteArray& display() const { return m_display; }
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.kill();
        m_server.waitForFinished(10000);
    }

private:
    QProcess m_server;
    QByteArray m_display;
};

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

TEST(KeyMonitor, stopsCleanlyWhenItsXServerGoesAway)
{
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "no private X server";
    const QByteArray testDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.display());
    std::vector<uint64_t> reports;
    auto monitor = orvanne::KeyMonitor::global([&](uint64_t flags) { reports.push_back(flags); });
    qputenv("DISPLAY", testDisplay);
    ASSERT_NE(monitor, nullptr);

    // Held when the server goes: the key is let go rather than stuck down.
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromLatin1(server.display()));
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool", {"keydown", QString::number(rightControl)});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.back(), orvanne::ModifierFlag::rightControl);

    server.stop();
    EXPECT_TRUE(waitUntil([&] { return reports.back() == 0; })) << "the held key was never let go";

    // A monitor still reading a dead connection spins through the event loop at a full core;
    // a stopped one costs nothing while the loop runs on.
    const double before = processSeconds();
    settle(std::chrono::milliseconds(1500));
    EXPECT_LT(processSeconds() - before, 0.3) << "the event loop keeps busy after the server went away";
    EXPECT_EQ(reports.size(), 2u);
}

TEST(PushToTalk, startingAgainKeepsTwoMonitors)
{
    storeKey("rightControl");
    PushToTalk talk;
    std::vector<bool> changes;
    talk.onChange = [&](bool down) { changes.push_back(down); };
    for (int i = 0; i < 3; ++i)
        talk.start();
    EXPECT_EQ(talk.monitorCount(), 2u);
    // Replaced monitors are gone: one press still gives one change.
    press({{true, rightControl}, {false, rightControl}});
    waitUntil([&] { return changes.size() >= 2; });
    settle();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(PushToTalk, keyFollowsTheSetting)
{
    const std::vector<std::pair<QString, Key>> cases{
        {"rightOption", Key::rightOption}, {"rightCommand", Key::rightCommand},
        {"rightControl", Key::rightControl}, {"leftCommand", Key::rightOption}, {"", Key::rightOption}};
    for (const auto& [stored, key] : cases) {
        storeKey(stored);
        EXPECT_EQ(PushToTalk::key(), key) << stored.toStdString();
    }
    glimmerlink::settings().remove(QStringLiteral("talkKey"));
    EXPECT_EQ(PushToTalk::key(), Key::rightOption);
}

// The access answer must match what the monitors really see: the panel asks the player for
// access exactly when the key would not reach us while another window (the game) is in front.
TEST(PushToTalk, accessIsGrantedExactlyWhenAnotherWindowsKeysArrive)
{
    storeKey("rightControl");
    FocusedWindow other;
    PushToTalk talk;
    std::vector<bool> changes;
    talk.onChange = [&](bool down) { changes.push_back(down); };
    talk.start();
    press({{true, rightControl}, {false, rightControl}});
    waitUntil([&] { return changes.size() >= 2; });
    settle();
    const bool arrived = changes == std::vector<bool>{true, false};
    EXPECT_EQ(PushToTalk::accessGranted(), arrived) << (arrived ? "keys arrive" : "no key arrived");
}

}  // namespace

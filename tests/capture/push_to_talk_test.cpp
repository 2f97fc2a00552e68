// The push-to-talk key against a real X server: keys are pressed with xdotool, by keycode,
// because xdotool pressing a right-hand modifier by name presses the left one first.

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/capture/push_to_talk.h"
#include "tests/capture/support.h"

#include <QSettings>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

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

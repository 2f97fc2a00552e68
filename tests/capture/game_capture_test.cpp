// The game capture against a real X server, with the simulated game window as the game: found,
// captured and decoded end to end by the real tracker.

#include "GlimmerlinkKit/decoding/tracker.h"
#include "OrvanneCompanion/capture/game_capture.h"
#include "tests/capture/observed_capture.h"
#include "tests/capture/sim_window.h"
#include "tests/capture/support.h"

#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

using glimmerlink::GameState;
using glimmerlink::Tracker;
using orvanne::GameCapture;
using namespace orvanne::test;
using namespace std::chrono_literals;

namespace {

constexpr auto steadyState = R"(set session=3 level=42 hp=0.5 zone="Test Zone")";

// Another client's plain window, mapped on top of everything below it.
class CoveringWindow {
public:
    CoveringWindow(int width, int height)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t white = screen->white_pixel;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          &white);
        xcb_map_window(m_connection, window);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~CoveringWindow() { xcb_disconnect(m_connection); }

private:
    xcb_connection_t* m_connection;
};

TEST(GameCapture, findsCapturesAndDecodesTheSimulatedGame)
{
    SimWindow sim({}, steadyState);
    GameCapture capture;
    Observed observed(capture);
    capture.start();
    capture.start();  // a second start changes nothing

    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 3; }));
    EXPECT_TRUE(observed.locked());
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
    EXPECT_EQ(observed.lastState()->hp, 0.5);
    observed.read([](const Observed& o) {
        // The top strip of a 1280 × 800 window on a desktop of scale 1.
        EXPECT_EQ(o.m_frames.front(), (std::pair<int64_t, int64_t>{1280, 160}));
        for (const QString& thread : o.m_threads)
            EXPECT_EQ(thread, "tarsel.companion.capture");
        EXPECT_EQ(o.m_gone, 0);
        EXPECT_FALSE(o.m_permissions.empty());
        EXPECT_TRUE(o.m_permissions.front());
        return 0;
    });
}

TEST(GameCapture, keepsCapturingWhileTheWindowIsCovered)
{
    SimWindow sim({}, QStringLiteral("set level=42 zone=\"Test Zone\"\nwait 4\nset level=43 zone=\"Covered Zone\"\n"));
    GameCapture capture;
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return !o.m_outputs.empty(); }));
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));

    // The scene changes while another window lies over the whole game.
    CoveringWindow cover(1920, 1080);
    EXPECT_TRUE(waitUntil([&] { return stateIs(observed.lastState(), 43, "Covered Zone"); }, 15s));
    EXPECT_EQ(observed.count(Tracker::Status::searching()), 0u);
}

TEST(GameCapture, relocksAfterTheWindowIsResized)
{
    SimWindow sim({}, steadyState);
    GameCapture capture;
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_lockWidth == 1280; }));

    ASSERT_EQ(run("xdotool", {"windowsize", QString::number(sim.id()), "1000", "700"}), 0);
    EXPECT_TRUE(observed.waitFor([](const Observed& o) {
        return !o.m_frames.empty() && o.m_frames.back() == std::pair<int64_t, int64_t>{1000, 160} && o.m_lockWidth == 1000;
    }));
    // A frame taken before the game repainted at its new size may have lost the grid for a
    // moment; whatever happened, the last status is locked again.
    observed.read([](const Observed& o) {
        const auto status = std::find_if(o.m_outputs.rbegin(), o.m_outputs.rend(), [](const Tracker::Output& out) {
            return std::holds_alternative<Tracker::Status>(out);
        });
        EXPECT_EQ(std::get<Tracker::Status>(*status).kind, Tracker::Status::Kind::locked);
        return 0;
    });
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
}

TEST(GameCapture, reportsTheGameGoneWhenItsWindowCloses)
{
    SimWindow sim({}, steadyState);
    GameCapture capture(&orvanne::WindowSource::platform, {.check = 300ms, .frame = 100ms});
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return !o.m_outputs.empty(); }));

    sim.close();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_gone >= 1; }));
    // Still gone at every later check; the tracker turns that into one waiting status.
    EXPECT_TRUE(observed.waitFor([](const Observed& o) { return o.m_gone >= 3; }));
    EXPECT_EQ(observed.count(Tracker::Status::waiting()), 1u);
}

TEST(GameCapture, reportsNoPermissionWithoutAnXServer)
{
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":4093");  // nothing listens there
    {
        GameCapture capture(&orvanne::WindowSource::platform, {.check = 200ms, .frame = 100ms});
        Observed observed(capture);
        capture.start();
        EXPECT_TRUE(observed.waitFor([](const Observed& o) { return o.m_permissions.size() >= 3; }));
        observed.read([](const Observed& o) {
            EXPECT_EQ(std::count(o.m_permissions.begin(), o.m_permissions.end(), true), 0);
            // Without permission nothing is opened, and nothing is reported gone either.
            EXPECT_EQ(o.m_gone, 0);
            return 0;
        });
    }
    qputenv("DISPLAY", display);
}

struct ChoiceCase {
    const char* name;
    std::vector<QStringList> windows;  // glimmerlink-sim arguments, opened in this order
    std::optional<std::pair<int64_t, int64_t>> frame;  // the strip captured, if any
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class GameCaptureChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(GameCaptureChoice, capturesTheRightWindow)
{
    std::vector<std::unique_ptr<SimWindow>> sims;
    for (const QStringList& arguments : GetParam().windows)
        sims.push_back(std::make_unique<SimWindow>(arguments, steadyState));
    GameCapture capture;
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return !o.m_frames.empty() || o.m_gone > 0; }));
    observed.read([](const Observed& o) {
        if (GetParam().frame) {
            EXPECT_EQ(o.m_frames.front(), *GetParam().frame);
            EXPECT_EQ(o.m_gone, 0);
        } else {
            EXPECT_TRUE(o.m_frames.empty());
            EXPECT_EQ(o.m_gone, 1);
        }
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GameCaptureChoice,
    testing::Values(
        ChoiceCase{"narrowWindowIgnored", {{"--size", "319x600"}}, std::nullopt},
        ChoiceCase{"smallestWindowTaken", {{"--size", "320x200"}}, std::pair<int64_t, int64_t>{320, 160}},
        ChoiceCase{"otherTitleAndClassIgnored", {{"--title", "Terminal", "--class", "xterm"}}, std::nullopt},
        ChoiceCase{"titleAloneSuffices", {{"--class", "steam_app_0", "--size", "900x600"}},
                   std::pair<int64_t, int64_t>{900, 160}},
        ChoiceCase{"onScreenBeatsLargerHidden", {{"--size", "1600x1000", "--hidden"}, {"--size", "640x480"}},
                   std::pair<int64_t, int64_t>{640, 160}},
        ChoiceCase{"largerOnScreenWins", {{"--size", "800x600"}, {"--size", "1024x768"}},
                   std::pair<int64_t, int64_t>{1024, 160}},
        ChoiceCase{"equalAreasKeepTheFirst", {{"--size", "800x600"}, {"--size", "600x800"}},
                   std::pair<int64_t, int64_t>{800, 160}}),
    [](const auto& info) { return info.param.name; });

// The desktop's scale as toolkits read it (Xft.dpi in the root window's resources), for one test.
class ScaledDesktop {
public:
    explicit ScaledDesktop(int dpi) : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const QByteArray resources = "Xft.dpi:\t" + QByteArray::number(dpi) + "\n";
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                            8, uint32_t(resources.size()), resources.constData());
        sync();
    }
    ~ScaledDesktop()
    {
        xcb_delete_property(m_connection, m_root, XCB_ATOM_RESOURCE_MANAGER);
        // A request still unread when the connection closes may be dropped: wait for it.
        sync();
        xcb_disconnect(m_connection);
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

// At 192 dpi a window of 1280 × 800 points is 2560 × 1600 pixels, and its strip 2560 × 320.
TEST(GameCapture, stripFollowsTheDesktopScale)
{
    const ScaledDesktop scale(192);
    SimWindow sim({"--size", "2560x1600", "--pitch", "8"}, steadyState);
    GameCapture capture;
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return !o.m_outputs.empty(); }));
    observed.read([](const Observed& o) {
        EXPECT_EQ(o.m_frames.front(), (std::pair<int64_t, int64_t>{2560, 320}));
        return 0;
    });
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
}

}  // namespace

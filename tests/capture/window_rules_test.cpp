// Which windows count as the game, and which one is captured when there are several.

#include "OrvanneCompanion/capture/window_source.h"

#include <gtest/gtest.h>

#include <vector>

using orvanne::WindowInfo;
namespace GameWindow = orvanne::GameWindow;

namespace {

WindowInfo window(uint64_t id, int64_t width, int64_t height, bool viewable = true, QString instance = "wow.exe",
                  QString className = "wow.exe", QString title = "")
{
    return WindowInfo{id, title, instance, className, width, height, viewable};
}

struct QualifyCase {
    const char* name;
    WindowInfo window;
    double scale;
    bool qualifies;
};

void PrintTo(const QualifyCase& c, std::ostream* os) { *os << c.name; }

class Qualify : public testing::TestWithParam<QualifyCase> {};

TEST_P(Qualify, decidesByNameAndSize)
{
    EXPECT_EQ(GameWindow::qualifies(GetParam().window, GetParam().scale), GetParam().qualifies);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Qualify,
    testing::Values(
        QualifyCase{"smallestAccepted", window(1, 320, 200), 1.0, true},
        QualifyCase{"oneColumnTooNarrow", window(1, 319, 600), 1.0, false},
        QualifyCase{"oneRowTooShort", window(1, 800, 199), 1.0, false},
        // At scale 2 a 639-pixel window is 319.5 points wide.
        QualifyCase{"narrowInPointsAtScaleTwo", window(1, 639, 800), 2.0, false},
        QualifyCase{"wideEnoughAtScaleTwo", window(1, 640, 400), 2.0, true},
        QualifyCase{"classicInstanceAnyCase", window(1, 1280, 800, true, "WowClassic.exe", "x"), 1.0, true},
        QualifyCase{"ptrByClass", window(1, 1280, 800, true, "steam_app_0", "WOWT.EXE"), 1.0, true},
        QualifyCase{"betaByClass", window(1, 1280, 800, true, "", "wowb.exe"), 1.0, true},
        QualifyCase{"old64BitBuild", window(1, 1280, 800, true, "Wow-64.exe", ""), 1.0, true},
        QualifyCase{"byExactTitle", window(1, 1280, 800, true, "steam_app_1", "steam_app_1", "World of Warcraft"), 1.0, true},
        QualifyCase{"titleOtherCase", window(1, 1280, 800, true, "a", "b", "world of warcraft"), 1.0, false},
        QualifyCase{"titleWithMore", window(1, 1280, 800, true, "a", "b", "World of Warcraft Launcher"), 1.0, false},
        QualifyCase{"launcher", window(1, 1280, 800, true, "battle.net.exe", "Battle.net.exe"), 1.0, false},
        QualifyCase{"executableNameInsideOther", window(1, 1280, 800, true, "notwow.exe", "wow.exe.bak"), 1.0, false}),
    [](const auto& info) { return info.param.name; });

struct ChooseCase {
    const char* name;
    std::vector<WindowInfo> windows;
    std::optional<uint64_t> chosen;
};

void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }

class Choose : public testing::TestWithParam<ChooseCase> {};

TEST_P(Choose, followsTheChoiceRule)
{
    const auto chosen = GameWindow::choose(GetParam().windows, 1.0);
    ASSERT_EQ(chosen.has_value(), GetParam().chosen.has_value());
    if (chosen) {
        EXPECT_EQ(chosen->id, *GetParam().chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Choose,
    testing::Values(
        ChooseCase{"none", {}, std::nullopt},
        ChooseCase{"onlyTooSmall", {window(1, 319, 600)}, std::nullopt},
        ChooseCase{"smallOnScreenBeatsLargeOffScreen", {window(1, 1920, 1080, false), window(2, 640, 480, true)}, 2},
        ChooseCase{"onScreenFirstStays", {window(1, 640, 480, true), window(2, 1920, 1080, false)}, 1},
        ChooseCase{"largerOnScreenWins", {window(1, 640, 480), window(2, 1280, 800)}, 2},
        ChooseCase{"equalAreaKeepsTheEarlier", {window(1, 800, 600), window(2, 600, 800)}, 1},
        ChooseCase{"largerOffScreenWinsAmongOffScreen", {window(1, 640, 480, false), window(2, 800, 600, false)}, 2},
        ChooseCase{"tooSmallIsSkippedNotChosen", {window(1, 319, 4000), window(2, 320, 200)}, 2},
        ChooseCase{"otherApplicationsIgnored",
                   {window(1, 4000, 4000, true, "firefox", "Firefox"), window(2, 640, 480, false)}, 2}),
    [](const auto& info) { return info.param.name; });

TEST(StripHeight, isAtMost160PointsInPixels)
{
    EXPECT_EQ(GameWindow::stripHeight(800, 1.0), 160);
    EXPECT_EQ(GameWindow::stripHeight(1600, 2.0), 320);
    EXPECT_EQ(GameWindow::stripHeight(120, 1.0), 120);
    EXPECT_EQ(GameWindow::stripHeight(1000, 1.5), 240);
}

}  // namespace

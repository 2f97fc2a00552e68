#include "GlimmerlinkKit/decoding/tracker.h"
#include "tests/decoding/fixtures.h"

#include <gtest/gtest.h>

using namespace glimmerlink;
using glimmerlink::testing::paintedFrame;
using glimmerlink::testing::sampleFields;
using Outputs = std::vector<Tracker::Output>;

namespace {

const Bars bars{0.5, 0.25};

painter::Image frameOf(const Fields& f, painter::Style style = {})
{
    return paintedFrame(painter::encode(f), style, bars);
}

painter::Image badChecksumFrame()
{
    Payload p = painter::encode(sampleFields());
    p[223] ^= 1;
    return paintedFrame(p, {}, bars);
}

Fields withEvent(int64_t session, int64_t eventSeq)
{
    Fields f = sampleFields();
    f.session = session;
    f.eventSeq = eventSeq;
    return f;
}

TEST(Tracker, ReportsNothingBeforeTheFirstLock)
{
    Tracker tracker;
    EXPECT_EQ(tracker.feed(painter::Image::blank(1280, 160, painter::Background::scene).frame()), Outputs{});
}

TEST(Tracker, FirstFrameReportsLockAndStateButNotItsEvent)
{
    Tracker tracker;
    const auto image = frameOf(sampleFields());
    EXPECT_EQ(tracker.feed(image.frame()),
              (Outputs{Tracker::Status::locked(4.0), toState(sampleFields(), bars)}));
    EXPECT_EQ(tracker.feed(image.frame()), Outputs{});
}

TEST(Tracker, ThreeUnusablePayloadsDropTheLock)
{
    Tracker tracker;
    tracker.feed(frameOf(sampleFields()).frame());
    const auto bad = badChecksumFrame();
    EXPECT_EQ(tracker.feed(bad.frame()), Outputs{});
    EXPECT_EQ(tracker.feed(bad.frame()), Outputs{});
    EXPECT_TRUE(tracker.lock());
    EXPECT_EQ(tracker.feed(bad.frame()), Outputs{Tracker::Status::searching()});
    EXPECT_FALSE(tracker.lock());
    EXPECT_EQ(tracker.feed(bad.frame()), Outputs{});
}

TEST(Tracker, AGoodFrameResetsTheStrikes)
{
    Tracker tracker;
    const auto good = frameOf(sampleFields());
    const auto bad = badChecksumFrame();
    tracker.feed(good.frame());
    for (const auto* image : {&bad, &bad, &good, &bad, &bad})
        EXPECT_EQ(tracker.feed(image->frame()), Outputs{});
    EXPECT_TRUE(tracker.lock());
}

TEST(Tracker, AResizedFrameWithoutAGridSearchesAtOnce)
{
    Tracker tracker;
    tracker.feed(frameOf(sampleFields()).frame());
    EXPECT_EQ(tracker.feed(painter::Image::blank(1000, 160).frame()), Outputs{Tracker::Status::searching()});
}

TEST(Tracker, AMovedGridIsFoundAgainInTheSameFrame)
{
    Tracker tracker;
    tracker.feed(frameOf(sampleFields()).frame());
    Fields moved = sampleFields();
    moved.level = 43;
    EXPECT_EQ(tracker.feed(frameOf(moved, {.originX = 40, .originY = 20}).frame()),
              Outputs{toState(moved, bars)});
}

TEST(Tracker, GameGoneReportsWaitingOncePerDisappearance)
{
    Tracker tracker;
    const auto image = frameOf(sampleFields());
    tracker.feed(image.frame());
    EXPECT_EQ(tracker.gameGone(), Outputs{Tracker::Status::waiting()});
    EXPECT_EQ(tracker.gameGone(), Outputs{});
    // Back with the same state: locked again, the unchanged state is not repeated.
    EXPECT_EQ(tracker.feed(image.frame()), Outputs{Tracker::Status::locked(4.0)});
    EXPECT_EQ(tracker.gameGone(), Outputs{Tracker::Status::waiting()});
}

// When the game withholds health the add-on sends 65535, keeps the payload as it was and moves
// only the bars: the same bytes with other bars are a new state all the same.
TEST(Tracker, UnchangedPayloadWithMovedBarsReportsTheBarsHealth)
{
    Fields withheld = sampleFields();
    withheld.hp = 65535;
    withheld.targetHp = 65535;
    const Payload payload = painter::encode(withheld);
    const struct {
        const char* name;
        Bars bars;
        bool reported;
    } steps[] = {
        {"first", {0.5, 0.25}, true},
        {"sameBars", {0.5, 0.25}, false},
        {"playerBarMoved", {0.75, 0.25}, true},
        {"targetBarMoved", {0.75, 0.5}, true},
        {"bothMoved", {0.125, 1.0}, true},
        {"stillAgain", {0.125, 1.0}, false},
    };
    Tracker tracker;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const Outputs outputs = tracker.feed(paintedFrame(payload, {}, step.bars).frame());
        const GameState expected = toState(withheld, step.bars);
        if (!step.reported) {
            EXPECT_EQ(outputs, Outputs{});
            continue;
        }
        ASSERT_FALSE(outputs.empty());
        const auto* state = std::get_if<GameState>(&outputs.back());
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(*state, expected);
        EXPECT_EQ(state->hp, step.bars.player);
        ASSERT_TRUE(state->target.has_value());
        EXPECT_EQ(state->target->hp, step.bars.target);
    }
}

struct EventStep {
    int64_t session, eventSeq;
    bool reported;
    std::optional<int64_t> missed;
};

struct EventCase {
    const char* name;
    std::vector<EventStep> steps;  // after a first frame at session 3, event 10
};

class TrackerEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(TrackerEvents, ReportsEachNewEventOnceWithWhatWasMissed)
{
    Tracker tracker;
    tracker.feed(frameOf(withEvent(3, 10)).frame());
    for (const auto& step : GetParam().steps) {
        SCOPED_TRACE(::testing::Message() << step.session << "/" << step.eventSeq);
        const Fields f = withEvent(step.session, step.eventSeq);
        Outputs expected;
        if (step.reported) {
            GameEvent e = *toEvent(f);
            e.missed = step.missed;
            expected.push_back(e);
        }
        EXPECT_EQ(tracker.feed(frameOf(f).frame()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TrackerEvents,
    ::testing::Values(
        EventCase{"three_skipped", {{3, 14, true, 3}}},
        EventCase{"the_next_one", {{3, 11, true, std::nullopt}}},
        EventCase{"a_new_session", {{4, 1, true, std::nullopt}}},
        EventCase{"a_new_session_with_the_same_number", {{4, 10, true, std::nullopt}}},
        EventCase{"repeats_are_silent", {{3, 11, true, std::nullopt}, {3, 11, false, std::nullopt}}},
        EventCase{"going_back_is_a_change", {{3, 9, true, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

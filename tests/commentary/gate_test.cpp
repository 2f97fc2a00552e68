// The gate over a simulated timeline: each row offers one moment at a given second.

#include "GlimmerlinkKit/commentary/gate.h"
#include "tests/commentary/printing.h"

#include <gtest/gtest.h>

namespace glimmerlink {
namespace {

struct Offer {
    double at;
    Moment moment;
    bool allowed;
};

struct GateCase {
    const char* name;
    std::vector<Offer> offers;
    TalkPreferences preferences = {};
};

const TalkPreferences quiet{.talkativeness = Talkativeness::quiet};
const TalkPreferences chatty{.talkativeness = Talkativeness::chatty};

const Moment rare{.kind = "rare_target", .name = "Mossback"};

const GateCase gateCases[] = {
    {"windowCountsFromTheLastAllowance",
     {{0, rare, true}, {10, rare, false}, {19.9, rare, false}, {20, rare, true}, {39.9, rare, false}}},
    {"differentSubjectsAreIndependent",
     {{0, Moment{.kind = "zone", .zone = "Goldmeadow"}, true},
      {1, Moment{.kind = "zone", .zone = "Ironpeak"}, true},
      {2, Moment{.kind = "zone", .zone = "Goldmeadow"}, false},
      {3, Moment{.kind = "rare_target", .name = "Gorefang"}, true},
      {4, rare, true},
      {5, Moment{.kind = "elite_target", .name = "Mossback"}, true}}},
    {"idleMomentsShareOneKey", {{0, Moment{.kind = "idle"}, true}, {5, Moment{.kind = "idle"}, false}}},
    {"theNameIsTheSubjectBeforeTheTitle",
     {{0, Moment{.kind = "test", .title = "A", .name = "N"}, true},
      {1, Moment{.kind = "test", .title = "B", .name = "N"}, false},
      {2, Moment{.kind = "test", .title = "A", .name = "M"}, true}}},
    {"theZoneWhenThereIsNoNameOrTitle",
     {{0, Moment{.kind = "test", .zone = "Z"}, true},
      {1, Moment{.kind = "test", .zone = "Z", .text = "other"}, false},
      {2, Moment{.kind = "test", .zone = "Y"}, true}}},
    {"anEmptyNameIsStillTheSubject",
     {{0, Moment{.kind = "test", .title = "A", .name = ""}, true},
      {1, Moment{.kind = "test", .title = "B", .name = ""}, false},
      {2, Moment{.kind = "test"}, false}}},
    {"quietHoldsARepeatBackForAMinute",
     {{0, Moment{.kind = "rare_kill", .name = "Mossback"}, true},
      {59.9, Moment{.kind = "rare_kill", .name = "Mossback"}, false},
      {60, Moment{.kind = "rare_kill", .name = "Mossback"}, true}},
     quiet},
    {"chattyLetsARepeatThroughAfterTenSeconds",
     {{0, rare, true}, {9.9, rare, false}, {10, rare, true}, {19.9, rare, false}, {20, rare, true}},
     chatty},
    {"quietLetsOnlyWhatMattersMostThrough",
     {{0, Moment{.kind = "linked"}, true},
      {1, Moment{.kind = "zone", .zone = "Goldmeadow"}, false},
      {2, rare, false},
      {3, Moment{.kind = "level_close", .level = 20}, false},
      {4, Moment{.kind = "idle"}, false},
      {5, Moment{.kind = "level_up", .level = 21}, true},
      {6, Moment{.kind = "loot_epic", .name = "Moonsteel Band"}, true},
      {7, Moment{.kind = "loot_rare", .name = "Moonsteel Band"}, false},
      {8, Moment{.kind = "test", .text = "x"}, true}},
     quiet},
    {"aMutedTopicWhateverTheTalkativeness",
     {{0, Moment{.kind = "player_dead"}, false},
      {1, Moment{.kind = "rare_kill", .name = "Mossback"}, true},
      {2, Moment{.kind = "linked"}, true}},
     {.talkativeness = Talkativeness::quiet, .mutedTopics = {"combat"}}},
};

TEST(Gate, letsOneRemarkPerKindAndSubjectThroughEachWindow)
{
    for (const auto& c : gateCases) {
        Gate gate(c.preferences);
        for (const auto& offer : c.offers)
            EXPECT_EQ(gate.allow(offer.moment, Date{Seconds{offer.at}}), offer.allowed)
                << c.name << " at " << offer.at << " s: " << testing::PrintToString(offer.moment);
    }
}

// Muting refuses without starting a window: unmuted a moment later, the same remark is spoken.
TEST(Gate, aRefusedMomentStartsNoWindow)
{
    const Moment zone{.kind = "zone", .zone = "Goldmeadow"};
    Gate gate({.mutedTopics = {"travel"}});
    EXPECT_FALSE(gate.allow(zone, Date{Seconds{0}}));
    gate.setPreferences({});
    EXPECT_TRUE(gate.allow(zone, Date{Seconds{1}}));
}

// A new window applies to the remarks already let through.
TEST(Gate, aNewWindowAppliesToRunningOnes)
{
    Gate gate;
    EXPECT_TRUE(gate.allow(rare, Date{Seconds{0}}));
    EXPECT_FALSE(gate.allow(rare, Date{Seconds{12}}));
    gate.setPreferences(chatty);
    EXPECT_TRUE(gate.allow(rare, Date{Seconds{13}}));
}

} // namespace
} // namespace glimmerlink

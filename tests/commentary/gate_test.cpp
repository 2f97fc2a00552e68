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
};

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
};

TEST(Gate, letsOneRemarkPerKindAndSubjectThroughEveryTwentySeconds)
{
    for (const auto& c : gateCases) {
        Gate gate;
        for (const auto& offer : c.offers)
            EXPECT_EQ(gate.allow(offer.moment, Date{Seconds{offer.at}}), offer.allowed)
                << c.name << " at " << offer.at << " s: " << testing::PrintToString(offer.moment);
    }
}

} // namespace
} // namespace glimmerlink

// The envelope a real screen puts the add-on's grid through: cell pitch, the range the 16
// levels are squeezed into, sub-pixel placement, blur and noise. Each row says where the decoder
// must lock and decode; the README's painting requirements are this table.

#include "GlimmerlinkKit/decoding/tracker.h"
#include "tests/decoding/fixtures.h"

#include <gtest/gtest.h>

using namespace glimmerlink;
using glimmerlink::testing::sampleFields;

namespace {

enum Condition { aligned, offset, blurred, noisy, conditions };
const char* const conditionNames[] = {"aligned", "offset", "blurred", "noisy"};

struct EnvelopeCase {
    const char* name;
    double pitch;
    double low, high;           // green of levels 0 and 15
    bool locks[conditions];     // aligned, offset, blurred, noisy
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, LocksAndDecodesWhereTheRulesAllow)
{
    const auto& c = GetParam();
    const Bars bars{0.625, 0.3};
    for (int condition = 0; condition < conditions; ++condition) {
        painter::Style style{.originX = 20, .originY = 14, .pitch = c.pitch, .low = c.low, .high = c.high};
        if (condition != aligned)
            style.originX += 0.3, style.originY += 0.6;  // cell edges inside pixels
        if (condition == blurred)
            style.blur = 1;  // a 3-pixel box: a soft scaler
        if (condition == noisy)
            style.noise = (c.high - c.low) / 15 / 4 - 0.25;  // just under a quarter of a level step
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << conditionNames[condition] << " seed " << seed);
            style.seed = seed;
            auto image = painter::Image::blank(1280, 160, painter::Background::scene, seed);
            painter::paint(image, painter::encode(sampleFields()), bars, style);
            const auto lock = findGrid(image.frame());
            ASSERT_EQ(lock.has_value(), c.locks[condition]);
            if (!lock)
                continue;
            EXPECT_NEAR(lock->cellPixels(), c.pitch, 0.05);
            const auto cells = decodeCells(image.frame(), *lock);
            EXPECT_EQ(parsePayload(cells.bytes), sampleFields());
            // A bar edge can land one pixel either way.
            EXPECT_NEAR(cells.bars.player, bars.player, 1.5 / (64 * c.pitch) + 0.001);
            EXPECT_NEAR(cells.bars.target, bars.target, 1.5 / (64 * c.pitch) + 0.001);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Envelope,
    ::testing::Values(
        //           name                 pitch  low  high   aligned offset blurred noisy
        EnvelopeCase{"pitch_1_5_full",       1.5,   0, 255, {true, false, false, false}},
        EnvelopeCase{"pitch_1_5_compressed", 1.5,  40, 200, {true, false, false, false}},
        EnvelopeCase{"pitch_2_7_full",       2.7,   0, 255, {true, true, false, true}},
        EnvelopeCase{"pitch_2_7_compressed", 2.7,  40, 200, {true, true, false, true}},
        EnvelopeCase{"pitch_4_full",         4.0,   0, 255, {true, true, false, true}},
        EnvelopeCase{"pitch_4_compressed",   4.0,  40, 200, {true, true, true, true}},
        EnvelopeCase{"pitch_7_5_full",       7.5,   0, 255, {true, true, true, true}},
        EnvelopeCase{"pitch_7_5_compressed", 7.5,  40, 200, {true, true, true, true}},
        EnvelopeCase{"pitch_12_full",       12.0,   0, 255, {true, true, true, true}},
        EnvelopeCase{"pitch_12_compressed", 12.0,  40, 200, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

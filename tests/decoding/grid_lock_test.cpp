#include "GlimmerlinkKit/decoding/frame.h"
#include "tests/decoding/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace glimmerlink;
using glimmerlink::testing::paintedFrame;
using glimmerlink::testing::sampleFields;

namespace {

// Runs of the given widths, alternating in colour and starting dark.
std::vector<Run> runsOf(const std::vector<int64_t>& widths)
{
    std::vector<Run> runs;
    int64_t at = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        runs.push_back({i % 2 == 1, at, at + widths[i]});
        at += widths[i];
    }
    return runs;
}

// A margin, `count` cells of `cell` pixels with `changes` applied (index → width), a margin.
std::vector<int64_t> widths(int64_t before, int count, int64_t cell, int64_t after,
                            std::vector<std::pair<int, int64_t>> changes = {})
{
    std::vector<int64_t> w{before};
    for (int i = 0; i < count; ++i)
        w.push_back(cell);
    for (auto [index, width] : changes)
        w[size_t(1 + index)] = width;
    w.push_back(after);
    return w;
}

std::vector<int64_t> oneAndTwo()
{
    std::vector<int64_t> w{3};
    for (int i = 0; i < Grid::cols; ++i)
        w.push_back(i % 2 ? 2 : 1);
    w.push_back(3);
    return w;
}

struct AlternatingCase {
    const char* name;
    std::vector<int64_t> widths;
    int64_t start;
    int64_t count;
    std::optional<double> pitch;
};

class Alternating : public ::testing::TestWithParam<AlternatingCase> {};

TEST_P(Alternating, FindsThePitchOrRefuses)
{
    const auto& c = GetParam();
    EXPECT_EQ(alternating(runsOf(c.widths), c.start, c.count), c.pitch);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Alternating,
    ::testing::Values(
        AlternatingCase{"even_cells", widths(10, 65, 4, 10), 1, 65, 4.0},
        AlternatingCase{"eleven_rows", widths(6, 11, 6, 6), 1, 11, 6.0},
        AlternatingCase{"one_and_two_pixels_is_pitch_1_5", oneAndTwo(), 1, 65, 1.5},
        AlternatingCase{"single_pixels_are_too_fine", widths(3, 65, 1, 3), 1, 65, std::nullopt},
        AlternatingCase{"pitch_5_tolerates_2_pixels", widths(5, 65, 5, 5, {{20, 7}}), 1, 65, 5.0},
        AlternatingCase{"pitch_5_refuses_3_pixels", widths(5, 65, 5, 5, {{20, 8}}), 1, 65, std::nullopt},
        AlternatingCase{"pitch_10_tolerates_3_pixels", widths(10, 65, 10, 10, {{7, 13}}), 1, 65, 10.0},
        AlternatingCase{"pitch_10_refuses_4_pixels", widths(10, 65, 10, 10, {{7, 14}}), 1, 65, std::nullopt},
        AlternatingCase{"margin_before_below_half", widths(2, 65, 5, 5), 1, 65, std::nullopt},
        AlternatingCase{"margin_before_just_enough", widths(3, 65, 5, 5), 1, 65, 5.0},
        AlternatingCase{"margin_after_below_half", widths(5, 65, 5, 2), 1, 65, std::nullopt},
        AlternatingCase{"starts_dark", widths(5, 66, 5, 5), 2, 65, std::nullopt},
        AlternatingCase{"no_run_before", widths(5, 65, 5, 5), 0, 65, std::nullopt},
        AlternatingCase{"no_run_after", widths(5, 65, 5, 5), 2, 65, std::nullopt},
        AlternatingCase{"too_short_a_sequence", widths(5, 3, 5, 5), 1, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LockGeometry, CellPixelsIsTheMeanColumnPitch)
{
    Lock lock;
    for (int c = 0; c < Grid::cols; ++c)
        lock.cx[size_t(c)] = 10.0 + 10.0 * c;
    EXPECT_EQ(lock.cellPixels(), 10.0);
}

TEST(FindGrid, LocksOntoTheCellCentres)
{
    const auto image = paintedFrame(sampleFields(), {.originX = 8, .originY = 6, .pitch = 4});
    const auto lock = findGrid(image.frame());
    ASSERT_TRUE(lock);
    // Column 0 covers pixels 8 … 11, row 0 pixels 6 … 9.
    EXPECT_EQ(lock->cx[0], 9.5);
    EXPECT_EQ(lock->cx[64], 9.5 + 64 * 4);
    EXPECT_EQ(lock->cy[0], 7.5);
    EXPECT_EQ(lock->cy[10], 7.5 + 40);
    EXPECT_EQ(lock->cellPixels(), 4.0);
    EXPECT_EQ(lock->width, 1280);
    EXPECT_EQ(lock->height, 160);
}

// What the image holds around the grid matters as much as the grid.
enum class Around { scenery, white, noise, stripes };

struct FindCase {
    const char* name;
    painter::Style style;
    bool locks;
    Around around = Around::scenery;
};

class FindGridCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindGridCases, LocksOnlyWhereTheGeometryHolds)
{
    const auto& c = GetParam();
    const auto background = c.around == Around::noise ? painter::Background::noise
        : c.around == Around::stripes                 ? painter::Background::stripes
                                                      : painter::Background::scene;
    auto image = painter::Image::blank(1280, 200, background);
    if (c.around == Around::white)
        std::fill(image.pixels.begin(), image.pixels.end(), 255);
    painter::paint(image, painter::encode(sampleFields()), {0.5, 0.5}, c.style);
    EXPECT_EQ(findGrid(image.frame()).has_value(), c.locks);
}

INSTANTIATE_TEST_SUITE_P(
    Painted, FindGridCases,
    ::testing::Values(
        FindCase{"bright_at_129_is_bright", {.high = 129}, true},
        FindCase{"bright_at_128_is_dark", {.high = 128}, false},
        FindCase{"timing_row_from_x_0", {.originX = 0, .margin = 0}, false},
        FindCase{"timing_column_from_y_0", {.originY = 0, .margin = 0}, false},
        FindCase{"margin_below_half_a_cell", {.originX = 16, .originY = 16, .pitch = 8, .margin = 0.25}, false, Around::white},
        FindCase{"margin_of_three_quarters", {.originX = 16, .originY = 16, .pitch = 8, .margin = 0.75}, true, Around::white},
        FindCase{"rows_13_5_tall_under_10_wide", {.pitch = 10, .pitchY = 13.5}, false},
        FindCase{"rows_13_tall_under_10_wide", {.pitch = 10, .pitchY = 13}, true},
        FindCase{"on_noise", {.originX = 100, .originY = 50, .pitch = 5}, true, Around::noise},
        FindCase{"on_stripes", {.originX = 100, .originY = 50, .pitch = 5}, true, Around::stripes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindGrid, RefusesAWellFormedGridWhosePayloadFails)
{
    Payload wrongSum = painter::encode(sampleFields());
    wrongSum[223] ^= 1;
    Payload version2 = painter::encode(sampleFields());
    version2[0] = 2;
    painter::seal(version2);
    for (const Payload& payload : {wrongSum, version2})
        EXPECT_FALSE(findGrid(paintedFrame(payload).frame()));
}

TEST(FindGrid, TheTopmostThenLeftmostGridWins)
{
    Fields low = sampleFields(), high = sampleFields(), right = sampleFields();
    low.level = 1, high.level = 2, right.level = 3;
    auto image = painter::Image::blank(1280, 200, painter::Background::scene);
    painter::paint(image, painter::encode(low), {}, {.originX = 8, .originY = 60});
    painter::paint(image, painter::encode(high), {}, {.originX = 400, .originY = 8});
    painter::paint(image, painter::encode(right), {}, {.originX = 800, .originY = 8});
    const auto lock = findGrid(image.frame());
    ASSERT_TRUE(lock);
    EXPECT_EQ(parsePayload(decodeCells(image.frame(), *lock).bytes).level, 2);
}

// A frame assembled field by field can claim more than its buffer holds; nothing may read past it.
TEST(FindGrid, RefusesFramesWhoseBufferDoesNotHoldTheirRows)
{
    const auto image = paintedFrame(sampleFields());
    const Frame whole = image.frame();
    ASSERT_TRUE(findGrid(whole));
    const struct {
        const char* name;
        Frame frame;
    } cases[] = {
        {"buffer_one_byte_short", {whole.width, whole.height, whole.bytesPerRow, whole.pixels.first(whole.pixels.size() - 1)}},
        {"stride_below_four_bytes_a_pixel", {whole.width, whole.height, 4 * whole.width - 1, whole.pixels}},
        {"rows_overflowing", {whole.width, INT64_MAX / 2, whole.bytesPerRow, whole.pixels}},
        {"negative_width", {-1, whole.height, whole.bytesPerRow, whole.pixels}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Frame::make(c.frame.width, c.frame.height, c.frame.bytesPerRow, c.frame.pixels));
        EXPECT_FALSE(findGrid(c.frame));
    }
}

TEST(FindGrid, ReadsPaddedRows)
{
    auto image = painter::Image::blank(1280, 160, painter::Background::scene, 3, /*rowPadding=*/36);
    painter::paint(image, painter::encode(sampleFields()), {}, {});
    EXPECT_TRUE(findGrid(image.frame()));
}

} // namespace

namespace {

TEST(PixelIndex, RoundsHalvesAwayFromZero)
{
    const std::pair<double, int64_t> cases[] = {
        {2.5, 3}, {-2.5, -3}, {2.4999999, 2}, {3.5, 4}, {0.0, 0}, {-0.4, 0}, {1e17 + 0.0, int64_t(1e17)},
        {std::nan(""), 0}, {1e300, int64_t(9.0e18)},
    };
    for (auto [centre, index] : cases)
        EXPECT_EQ(pixelIndex(centre), index) << centre;
}

} // namespace

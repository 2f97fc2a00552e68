// The grid search takes shortcuts for speed (rows compared byte for byte with the one above,
// filters that refuse early, column runs read only around the row, a counted median). Each must
// give exactly the answer of the plain search: this runs the library's plain search, written
// out step by step without any shortcut, beside the real one over frames built to hit the
// shortcuts' edges.

#include "GlimmerlinkKit/decoding/bright_scan.h"
#include "GlimmerlinkKit/decoding/frame.h"
#include "GlimmerlinkKit/decoding/grid_search_reference.h"
#include "GlimmerlinkKit/decoding/payload.h"
#include "tests/decoding/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace glimmerlink;
using glimmerlink::testing::sampleFields;

namespace {

TEST(GridSearchShortcuts, AlternatingAgreesWithThePlainTestOnRandomRuns)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 20000; ++trial) {
        // Widths around a pitch, with now and then an outlier, so every rule gets its turn.
        const int pitch = 1 + int(random() % 14);
        std::vector<glimmerlink::Run> runs;
        int64_t at = 0;
        const int count = trial % 3 == 0 ? Grid::rows : Grid::cols;
        for (int i = 0; i < count + 2; ++i) {
            int64_t width = std::max<int64_t>(1, pitch + int(random() % 7) - 3);
            if (random() % 40 == 0)
                width = 1 + random() % (3 * pitch + 2);
            runs.push_back({i % 2 == 1, at, at + width});
            at += width;
        }
        ASSERT_EQ(alternating(runs, 1, count), reference::alternating(runs, 1, count)) << "trial " << trial;
    }
}

// A row's bits are built 32 or 64 pixels at a time (by whichever instructions the processor
// has); here against each pixel's own green byte, at the threshold and beside it, with the other
// three bytes of every pixel at their extremes, over widths around the word size.
TEST(GridSearchShortcuts, RowBitsFollowEachPixel)
{
    std::mt19937 random(11);
    const uint8_t greens[] = {0, 127, 128, 129, 130, 255};
    for (int64_t width : {1, 31, 32, 63, 64, 65, 127, 128, 200, 256, 1283}) {
        std::vector<uint8_t> pixels(size_t(4 * width));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = i % 4 == 1 ? greens[random() % 6] : uint8_t(random() % 2 ? 255 : 0);
        detail::RowBits bits;
        bits.bright.assign(size_t((width + 63) / 64) + 2, ~uint64_t(0));
        bits.starts.assign(bits.bright.size(), ~uint64_t(0));
        detail::scanRow(pixels.data(), width, bits);
        SCOPED_TRACE(::testing::Message() << "width " << width);
        for (int64_t x = 0; x <= width + 64; ++x) {
            const bool bright = x < width && pixels[size_t(4 * x + 1)] > 128;
            const bool start = x == 0 || x == width || (x < width && bright != bits.isBright(x - 1));
            ASSERT_EQ(bits.isBright(x), bright) << "pixel " << x;
            ASSERT_EQ(bool((bits.starts[size_t(x >> 6)] >> (x & 63)) & 1), start) << "pixel " << x;
        }
    }
}

// Painted frames of every kind the envelope covers and beyond, some with a failing checksum.
TEST(GridSearchShortcuts, FindGridAgreesWithThePlainSearchOnRandomFrames)
{
    std::mt19937 random(5);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    const painter::Background backgrounds[] = {painter::Background::flat, painter::Background::scene,
                                               painter::Background::noise, painter::Background::stripes};
    int locked = 0;
    for (int trial = 0; trial < 150; ++trial) {
        auto image = painter::Image::blank(320, 72, backgrounds[trial % 4], uint32_t(trial));
        Payload payload = painter::encode(sampleFields());
        if (trial % 5 == 0)
            payload[222] ^= 1;
        const double pitch = uniform(1.5, 4.5);
        painter::Style style{.originX = uniform(0, 20), .originY = uniform(0, 12), .pitch = pitch,
                             .pitchY = trial % 7 == 0 ? pitch * uniform(0.7, 1.4) : 0,
                             .margin = uniform(0, 1.5), .low = uniform(0, 60), .high = uniform(120, 255),
                             .blur = trial % 6 == 0 ? 1 : 0, .noise = trial % 3 == 0 ? uniform(0, 10) : 0,
                             .seed = uint32_t(trial)};
        painter::paint(image, payload, {uniform(0, 1), uniform(0, 1)}, style);
        const auto lock = findGrid(image.frame());
        ASSERT_EQ(lock, reference::findGrid(image.frame())) << "trial " << trial;
        locked += lock.has_value();
    }
    // Both outcomes must be well represented for the comparison to mean something.
    EXPECT_GT(locked, 30);
    EXPECT_LT(locked, 120);
}

struct FrameCase {
    const char* name;
    std::function<painter::Image()> make;
};

painter::Image painted(painter::Style style, painter::Background background = painter::Background::scene,
                       int64_t width = 300, int64_t height = 64, uint32_t seed = 1)
{
    auto image = painter::Image::blank(width, height, background, seed);
    painter::paint(image, painter::encode(sampleFields()), {0.3, 0.6}, style);
    return image;
}

class GridSearchAgrees : public ::testing::TestWithParam<FrameCase> {};

TEST_P(GridSearchAgrees, WithThePlainSearch)
{
    const auto image = GetParam().make();
    EXPECT_EQ(findGrid(image.frame()), reference::findGrid(image.frame()));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, GridSearchAgrees,
    ::testing::Values(
        FrameCase{"pitch_4", [] { return painted({.originX = 8, .originY = 6, .pitch = 4}); }},
        FrameCase{"pitch_1_5_aligned", [] { return painted({.originX = 3, .originY = 3, .pitch = 1.5}); }},
        FrameCase{"pitch_1_5_offset", [] { return painted({.originX = 3.3, .originY = 3.6, .pitch = 1.5}); }},
        FrameCase{"pitch_2_7_blurred", [] { return painted({.originX = 5.3, .originY = 4.6, .pitch = 2.7, .blur = 1}); }},
        FrameCase{"pitch_3_noisy", [] { return painted({.originX = 5, .originY = 4, .pitch = 3, .noise = 20}); }},
        FrameCase{"rows_taller_than_wide", [] { return painted({.originX = 5, .originY = 5, .pitch = 4, .pitchY = 5}, painter::Background::scene, 300, 80); }},
        FrameCase{"on_noise", [] { return painted({.originX = 20, .originY = 10, .pitch = 3}, painter::Background::noise); }},
        FrameCase{"on_stripes", [] { return painted({.originX = 20, .originY = 10, .pitch = 3}, painter::Background::stripes); }},
        FrameCase{"noise_only", [] { return painter::Image::blank(300, 64, painter::Background::noise, 4); }},
        FrameCase{"two_pixel_stripes", [] {
            auto image = painter::Image::blank(300, 64);
            for (int64_t y = 0; y < image.height; ++y)
                for (int64_t x = 0; x < image.width; ++x)
                    image.pixels[size_t(y * image.bytesPerRow + 4 * x + 1)] = (x / 2) % 2 ? 255 : 0;
            return image;
        }},
        FrameCase{"grid_with_a_bad_checksum_above_a_good_one", [] {
            auto image = painter::Image::blank(300, 120, painter::Background::scene);
            Payload bad = painter::encode(sampleFields());
            bad[222] ^= 1;
            painter::paint(image, bad, {}, {.originX = 8, .originY = 4, .pitch = 4});
            painter::paint(image, painter::encode(sampleFields()), {}, {.originX = 12, .originY = 64, .pitch = 4});
            return image;
        }},
        FrameCase{"timing_rows_without_a_timing_column", [] {
            auto image = painted({.originX = 8, .originY = 6, .pitch = 4});
            for (int64_t y = 0; y < image.height; ++y)
                for (int64_t x = 8; x < 12; ++x)
                    image.pixels[size_t(y * image.bytesPerRow + 4 * x + 1)] = 255;
            return image;
        }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

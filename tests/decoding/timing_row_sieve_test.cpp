// The grid search builds runs only inside the spans the sieve keeps. The sieve must never drop a
// sequence that passes the evenness test: over rows built from runs of the widths at the edges
// of its rules, every passing sequence, with the runs just before and after it, must lie inside
// one kept span.

#include "GlimmerlinkKit/decoding/timing_row_sieve.h"
#include "GlimmerlinkKit/decoding/frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace glimmerlink;

namespace {

struct RowCase {
    const char* name;
    std::function<int(std::mt19937&, int)> width;  // the width of run i
};

class TimingRowSieve : public ::testing::TestWithParam<RowCase> {};

TEST_P(TimingRowSieve, KeepsEveryPassingSequence)
{
    std::mt19937 random(7);
    detail::TimingRowSieve sieve;
    std::vector<detail::Span> spans;
    int passing = 0;
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<glimmerlink::Run> runs;
        bool white = random() % 2;
        for (int64_t at = 0; at < 700 + int64_t(random() % 200); white = !white) {
            const int64_t width = GetParam().width(random, int(runs.size()));
            runs.push_back({white, at, at + width});
            at += width;
        }
        const int64_t width = runs.back().end;
        std::vector<uint8_t> pixels(size_t(4 * width));
        for (const glimmerlink::Run& run : runs)
            for (int64_t x = run.start; x < run.end; ++x)
                pixels[size_t(4 * x + 1)] = run.white ? 129 : 128;

        detail::RowBits bits;
        bits.bright.resize(size_t((width + 63) / 64) + 2);
        bits.starts.resize(bits.bright.size());
        detail::scanRow(pixels.data(), width, bits);
        sieve.sift(bits, spans);

        for (int64_t s = 1; s + Grid::cols < int64_t(runs.size()); ++s) {
            if (!alternating(runs, s, Grid::cols))
                continue;
            ++passing;
            const int64_t from = runs[size_t(s - 1)].start, to = runs[size_t(s + Grid::cols)].end;
            bool kept = false;
            for (const auto& span : spans)
                kept |= span.from <= from && to <= span.to;
            ASSERT_TRUE(kept) << "trial " << trial << ", sequence from run " << s;
        }
    }
    EXPECT_GT(passing, 0) << "no sequence passed: the rows test nothing";
}

// Widths around a pitch with now and then a narrower or wider run, as a timing row seen through
// noise; each case sits on one of the sieve's rules.
int around(std::mt19937& random, int lo, int hi, int rarely, int odd)
{
    return random() % rarely == 0 ? odd : lo + int(random() % uint32_t(hi - lo + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimingRowSieve,
    ::testing::Values(
        RowCase{"up_to_four_with_ones", [](std::mt19937& r, int) { return around(r, 1, 3, 9, 4); }},
        RowCase{"pitch_three_with_ones_and_fives", [](std::mt19937& r, int i) {
            return i % 2 ? around(r, 3, 4, 5, 5) : around(r, 2, 3, 12, 1); }},
        RowCase{"twos_to_fives", [](std::mt19937& r, int) { return around(r, 2, 5, 20, 1); }},
        RowCase{"wide_pitch", [](std::mt19937& r, int) { return around(r, 7, 11, 15, 2); }},
        RowCase{"noise", [](std::mt19937& r, int) {
            int width = 1;
            while (r() % 2)
                ++width;
            return width; }},
        RowCase{"pitch_one_and_a_half", [](std::mt19937& r, int i) { return i % 2 ? around(r, 2, 2, 30, 3) : 1; }},
        // Half the pairs span 3 pixels or less, so the pitch swings between 1.5 and 2 and the
        // 4-pixel runs decide which windows pass.
        RowCase{"half_narrow_pairs_with_fours", [](std::mt19937& r, int) {
            constexpr int widths[] = {1, 1, 2, 3};
            return r() % 16 == 0 ? 4 : widths[r() % 4]; }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "GlimmerlinkKit/decoding/timing_row_sieve.h"

#include <algorithm>
#include <array>
#include <bit>

namespace glimmerlink::detail {

// Why these three kinds of stretch, and only they, can hold the timing row (so that sifting
// changes no result of the search) is argued with the grid search's other shortcuts at the top
// of grid_search.cpp.

namespace {

// Counting set bits is most of the work here; x86-64 processors since 2008 do it in one
// instruction, which the baseline x86-64 instruction set lacks. Each such function is built
// twice there and the loader picks the one the processor runs. Other architectures (ARM has
// its own bit count in the baseline) know no "popcnt" target and take the plain function.
// clang 14 (the fuzzing build) emits no callable symbol for a cloned member function, and
// the fuzzers care about results, not speed: only GCC clones.
#if defined(__x86_64__) && !defined(__clang__)
#define GLIMMERLINK_COUNTS_BITS __attribute__((target_clones("popcnt", "default")))
#else
#define GLIMMERLINK_COUNTS_BITS
#endif

constexpr int64_t sequence = 65;  // the timing row's runs

// Bits of `starts` j pixels further on, so that bit x tells of pixel x + j (j in 1 … 63).
inline uint64_t ahead(const uint64_t* starts, int64_t k, int j)
{
    return starts[k] >> j | starts[k + 1] << (64 - j);
}

// Starts of runs whose pair with the following run spans 6 pixels or more: at most one other
// start among the next five pixels.
inline uint64_t widePairs(const uint64_t* starts, int64_t k)
{
    uint64_t once = 0, twice = 0;
    for (int j = 1; j <= 5; ++j) {
        const uint64_t next = ahead(starts, k, j);
        twice |= once & next;
        once |= next;
    }
    return starts[k] & ~twice;
}

inline uint64_t below(int64_t bit) { return (uint64_t(1) << bit) - 1; }

// Calls found(after, before) for every stretch of at least 65 runs lying between two "bad"
// runs (`bad` holds their starts) or the row's ends: `after` is the bad run's start before the
// stretch (−1 at the row's start), `before` the one after it (the width at the row's end).
// Such a stretch holds more starts than a word has bits, so it always begins after the last
// bad run of one word and ends at the first of a later one: only those two are looked at.
template <class Found>
[[gnu::always_inline]] inline void forEachStretch(const RowBits& bits, const uint64_t* bad, Found found)
{
    const int64_t words = bits.words();
    const uint64_t* starts = bits.starts.data();
    int64_t last = -1, count = 0;
    for (int64_t k = 0; k < words; ++k) {
        const uint64_t b = bad[k];
        // Not the end mark at the width.
        const uint64_t s = k == words - 1 && (bits.width & 63) ? starts[k] & below(bits.width & 63) : starts[k];
        if (!b) {
            count += std::popcount(s);
            continue;
        }
        const int first = std::countr_zero(b), lastBit = 63 - std::countl_zero(b);
        if (count + std::popcount(s & below(first)) >= sequence)
            found(last, 64 * k + first);
        last = 64 * k + lastBit;
        count = lastBit == 63 ? 0 : std::popcount(s & ~below(lastBit + 1));
    }
    if (count >= sequence)
        found(last, bits.width);
}

} // namespace

GLIMMERLINK_COUNTS_BITS bool TimingRowSieve::manyWidePairs(const RowBits& bits, int64_t from, int64_t to)
{
    // For the first and last pair start of a sequence in words i and j, the words between hold
    // fewer than 64 starts and words i … j at least 32 wide pairs. Running totals per word.
    const uint64_t* starts = bits.starts.data();
    const int64_t first = from >> 6, last = (to - 1) >> 6, n = last - first + 1;
    m_starts.assign(size_t(n) + 1, 0);
    m_wide.assign(size_t(n) + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t k = first + i;
        uint64_t inside = ~uint64_t(0);
        if (k == first)
            inside &= ~below(from & 63);
        if (k == last && (to & 63))
            inside &= below(to & 63);
        m_starts[size_t(i) + 1] = m_starts[size_t(i)] + std::popcount(starts[k] & inside);
        m_wide[size_t(i) + 1] = m_wide[size_t(i)] + std::popcount(widePairs(starts, k) & inside);
    }
    for (int64_t i = 0, j = 0; i < n; ++i) {
        j = std::max(j, i);
        while (j + 1 < n && m_starts[size_t(j) + 1] - m_starts[size_t(i) + 1] <= sequence - 1)
            ++j;
        if (m_wide[size_t(j) + 1] - m_wide[size_t(i)] >= (sequence - 1) / 2)
            return true;
    }
    return false;
}

bool TimingRowSieve::narrowRowPossible(const RowBits& bits, int64_t from, int64_t to)
{
    // The runs of [from, to) in order, each marked 1 when its pair with the next spans at most 3
    // pixels (two more starts among its next three pixels) and 2 when it is 4 pixels wide, the
    // last 128 kept. The window ending at run n holds runs n − 64 … n and the pairs starting at
    // runs n − 64 … n − 1.
    constexpr uint8_t narrowPair = 1;
    std::array<uint8_t, 128> kinds;
    const uint64_t* starts = bits.starts.data();
    int64_t n = 0;
    int fours = 0, narrow = 0;
    for (int64_t k = from >> 6; k <= (to - 1) >> 6; ++k) {
        uint64_t s = starts[k];
        if (k == from >> 6)
            s &= ~below(from & 63);
        if (k == (to - 1) >> 6 && (to & 63))
            s &= below(to & 63);
        const uint64_t a1 = ahead(starts, k, 1), a2 = ahead(starts, k, 2), a3 = ahead(starts, k, 3);
        const uint64_t narrowBits = (a1 & a2) | (a1 & a3) | (a2 & a3);
        const uint64_t fourBits = ~(a1 | a2 | a3) & ahead(starts, k, 4);
        for (; s; s &= s - 1, ++n) {
            const int bit = std::countr_zero(s);
            const uint8_t kind = uint8_t((narrowBits >> bit & 1) | (fourBits >> bit & 1) << 1);
            kinds[size_t(n & 127)] = kind;
            fours += kind >> 1;
            if (n >= 1)
                narrow += kinds[size_t((n - 1) & 127)] & narrowPair;
            if (n >= sequence) {
                const uint8_t gone = kinds[size_t((n - sequence) & 127)];
                fours -= gone >> 1;
                narrow -= gone & narrowPair;
            }
            if (n >= sequence - 1 && (fours == 0 || narrow <= (sequence - 1) / 2))
                return true;
        }
    }
    return false;
}

GLIMMERLINK_COUNTS_BITS void TimingRowSieve::sift(const RowBits& bits, std::vector<Span>& spans)
{
    spans.clear();
    const int64_t width = bits.width, words = bits.words();
    const uint64_t* starts = bits.starts.data();
    int64_t runs = -1;  // not the end mark
    for (int64_t k = 0; k <= words; ++k)
        runs += std::popcount(starts[k]);
    if (runs < sequence + 2)
        return;

    // Per word: starts of runs 5 pixels wide or more, 6 or more, and of one-pixel runs. The
    // end mark at the width is no run: it is cleared from all three.
    m_wide5.resize(size_t(words));
    m_wide6.resize(size_t(words));
    m_ones.resize(size_t(words));
    for (int64_t k = 0; k < words; ++k) {
        const uint64_t a1 = ahead(starts, k, 1), a2 = ahead(starts, k, 2), a3 = ahead(starts, k, 3),
                       a4 = ahead(starts, k, 4), a5 = ahead(starts, k, 5);
        const uint64_t s = starts[k];
        m_wide5[size_t(k)] = s & ~(a1 | a2 | a3 | a4);
        m_wide6[size_t(k)] = m_wide5[size_t(k)] & ~a5;
        m_ones[size_t(k)] = s & a1;
    }
    if (width & 63) {
        const uint64_t inside = below(width & 63);
        m_wide5[size_t(words) - 1] &= inside;
        m_wide6[size_t(words) - 1] &= inside;
        m_ones[size_t(words) - 1] &= inside;
    }

    // A stretch between bad runs, with those runs as its margins.
    auto add = [&](int64_t after, int64_t before) {
        spans.push_back({after < 0 ? 0 : after, before >= width ? width : bits.nextStart(before)});
    };
    forEachStretch(bits, m_wide5.data(), [&](int64_t after, int64_t before) {
        if (narrowRowPossible(bits, after + 1, before))
            add(after, before);
    });
    forEachStretch(bits, m_wide6.data(), [&](int64_t after, int64_t before) {
        if (manyWidePairs(bits, after + 1, before))
            add(after, before);
    });

    // 65 runs of two pixels or more span 130 pixels, so they cover a whole word without a
    // one-pixel run; only such words start the (rare) search for their stretch.
    for (int64_t k = 0; k + 1 <= width / 64; ++k) {
        if (m_ones[size_t(k)])
            continue;
        int64_t after = -1, before = width;
        for (int64_t i = k - 1; i >= 0; --i)
            if (const uint64_t o = m_ones[size_t(i)]) {
                after = 64 * i + 63 - std::countl_zero(o);
                break;
            }
        int64_t i = k + 1;
        for (; i < words; ++i)
            if (const uint64_t o = m_ones[size_t(i)]) {
                before = 64 * i + std::countr_zero(o);
                break;
            }
        int64_t count = 0;
        for (int64_t w = std::max<int64_t>(after, 0) >> 6; w <= (before - 1) >> 6 && w < words; ++w) {
            uint64_t inside = starts[w];
            if (w * 64 <= after)
                inside &= after - w * 64 == 63 ? 0 : ~below(after - w * 64 + 1);
            if (before < w * 64 + 64)
                inside &= below(before - w * 64);
            count += std::popcount(inside);
        }
        if (count >= sequence)
            add(after, before);
        k = i;  // the next word that could start another stretch lies past this one's end
    }

    // Left to right and merged where they meet, so each sequence is tested once and in order.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    size_t kept = 0;
    for (const Span& span : spans) {
        if (kept && span.from <= spans[kept - 1].to)
            spans[kept - 1].to = std::max(spans[kept - 1].to, span.to);
        else
            spans[kept++] = span;
    }
    spans.resize(kept);
}

} // namespace glimmerlink::detail

// The search for the add-on's grid in a frame: `findGrid` and the evenness test `alternating`.
// It runs while no grid is locked, over every pixel of every row, so it takes shortcuts; the
// plain search it must agree with, step by step and without any of them, is
// `reference::findGrid` (grid_search_reference.h), and the differential tests compare the two.
//
// Why every shortcut gives exactly the plain search's answer.
//
// The plain search: for each pixel row y from the top, the row's runs of equal brightness;
// for each start s from the left, whether runs s … s + 64 pass `alternating` (bright first,
// every width within 0.4 to 2.5 times the first, the pitch p = the median of the 64 neighbour
// pair means, p ≥ 1.5, every width within max(0.3 × p, 2) of p, margins of half a pitch
// before and after); then the column through the first run's centre, its run holding y and the
// ten after it through the same test with a pitch near p; then the cells and the checksum. The
// first candidate, in that order, that passes it all is the lock.
//
// 1. A row equal byte for byte to the one above is skipped. It has the same runs, so the same
//    starts pass the horizontal test; and every pixel column passes through it with the colour
//    it had one row up, so in the same column run: each of its candidates meets the very
//    column test, cells and checksum it failed one row up.
//
// 2. The sieve (timing_row_sieve.cpp) keeps only stretches of a row that could hold 65 passing
//    runs; runs are built and tested only there. The test takes p as a median of pair means,
//    so p is a whole or half number, and refuses any width further than max(0.3 × p, 2) from
//    it. A sequence holding a one-pixel run therefore has p ≤ 3 (a wider pitch would need a
//    tolerance of p − 1, more than either bound allows), so its runs are at most 5 pixels wide,
//    and at most 4 unless p is exactly 3, which takes at least 32 of its 64 neighbour sums at 6
//    or more. Every passing sequence is thus one of:
//      - 65 runs none wider than 4;
//      - 65 runs none wider than 5, half of whose neighbour pairs span 6 pixels or more;
//      - 65 runs none narrower than 2.
//    The first kind is where noise lingers (runs of 1 to 4 pixels, half of them one pixel
//    wide). A 4-pixel run among them needs p ≥ 2 (p = 1.5 would put it 2.5 from the pitch), so
//    fewer than half of the 64 neighbour pairs may span 3 pixels or less: 65 such runs either
//    hold no 4-pixel run or meet that bound, and the sieve drops the stretches where no window
//    of 65 runs does either. Each kept stretch carries the runs just before and after it, the
//    margins the test reads. Random content breaks all three kinds within a few dozen pixels; a
//    grid, stripes and the like pass and get the full test.
//
// 3. Two neighbouring runs that no pitch can hold both within its tolerance (`compatible`
//    fails) cannot lie inside one passing sequence, so a start whose 65 runs hold such a pair is
//    never tested. Widths at most 4 apart are always compatible (4 ≤ 2 × the 2-pixel floor),
//    so a span whose inner runs lie within 4 pixels of each other needs no pair test.
//
// 4. The pitch, the median of the pair means, is read from a tally of pair sums (each mean is
//    a sum over 2) instead of a sort, and across a stretch of compatible pairs the tallies of
//    widths and sums slide one run at a time: each start sees exactly the 65 widths and 64
//    sums the plain test would collect. Only the extremes of the widths decide the width rules,
//    so the narrowest and widest stand for all.
//
// 5. The column test reads only the column runs it looks at, from the one before the run
//    holding y to the eleventh after it: building the whole column gives the same runs there.
//
// 6. Candidates of a row are tried left to right, rows top to bottom, and the first whole
//    success returns, as in the plain search.

#include "GlimmerlinkKit/decoding/frame.h"

#include "GlimmerlinkKit/decoding/bright_scan.h"
#include "GlimmerlinkKit/decoding/payload.h"
#include "GlimmerlinkKit/decoding/timing_row_sieve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace glimmerlink {

using detail::Line;

namespace {

// Two run widths that can both lie within the width tolerance of one pitch: their difference is
// at most twice the 2-pixel floor, or their ratio at most 1.3 / 0.7 (with a margin for rounding).
// Any runs that pass `alternating` are pairwise compatible, so this refuses early and exactly.
// Written without branches: it runs once for every pair of neighbouring runs in a row. In
// 32 bits (vectorised) for widths below 2^26, where 13 × width cannot overflow.
template <class Int>
inline bool compatibleIn(Int a, Int b)
{
    using Unsigned = std::make_unsigned_t<Int>;
    const bool near = Unsigned(a - b + 4) <= 8;  // |a − b| ≤ 4
    // 7 × max ≤ 13 × min + 1; for the smaller of the two the test always holds.
    const bool ratio = (7 * a <= 13 * b + 1) & (7 * b <= 13 * a + 1);
    return near | ratio;
}
inline bool compatible(int64_t a, int64_t b) { return compatibleIn(a, b); }

// Whether a run of this width is within the range allowed by the first run of a sequence.
inline bool withinFirst(int64_t width, double first)
{
    return !(double(width) < 0.4 * first || double(width) > 2.5 * first);
}

// The element a full sort of the pair means would put at `index`. Pair means are half-integers
// over a narrow range in any plausible sequence, so counting their sums beats a selection.
double pairMeanAt(const int64_t* w, int64_t count, int64_t index, int64_t lo, int64_t hi)
{
    const int64_t pairs = count - 1;
    const int64_t span = 2 * (hi - lo);
    if (span < 256) {
        std::array<int16_t, 256> tally;
        std::fill_n(tally.begin(), span + 1, int16_t(0));
        for (int64_t i = 0; i < pairs; ++i)
            ++tally[size_t(w[i] + w[i + 1] - 2 * lo)];
        int64_t seen = 0;
        for (int64_t sum = 0; sum <= span; ++sum)
            if ((seen += tally[size_t(sum)]) > index)
                return double(sum + 2 * lo) / 2;
    }
    std::vector<double> means(static_cast<size_t>(pairs));
    for (int64_t i = 0; i < pairs; ++i)
        means[size_t(i)] = double(w[i] + w[i + 1]) / 2;
    std::nth_element(means.begin(), means.begin() + index, means.end());
    return means[size_t(index)];
}

// The last steps of the evenness test, once the pitch of a sequence whose widths run from lo to
// hi is known: a pitch of at least 1.5, every width within tolerance of it (the extremes
// decide), and quiet margins of half a pitch before and after.
std::optional<double> settle(double pitch, int64_t lo, int64_t hi, int64_t before, int64_t after)
{
    if (pitch < 1.5)
        return std::nullopt;
    const double tolerance = std::max(0.3 * pitch, 2.0);
    if (double(hi) - pitch > tolerance || pitch - double(lo) > tolerance)
        return std::nullopt;
    if (double(before) < 0.5 * pitch || double(after) < 0.5 * pitch)
        return std::nullopt;
    return pitch;
}

// Whether the widths lo … hi all lie within the range a first run of width `first` allows,
// and could share one pitch.
inline bool spreadAllowed(int64_t lo, int64_t hi, int64_t first)
{
    return withinFirst(lo, double(first)) && withinFirst(hi, double(first)) && compatible(lo, hi);
}

// The test shared by `alternating` over Run arrays and the search over boundary lines.
template <class Runs>
std::optional<double> alternatingOver(const Runs& runs, int64_t runCount, int64_t start, int64_t count)
{
    if (count < 2 || start <= 0 || start + count >= runCount)
        return std::nullopt;
    if (!runs.white(start))
        return std::nullopt;

    // 65 columns is the longest sequence the search asks for; anything longer spills to the heap.
    std::array<int64_t, Grid::cols> inlineWidths;
    std::vector<int64_t> heapWidths;
    int64_t* w = inlineWidths.data();
    if (count > Grid::cols) {
        heapWidths.resize(size_t(count));
        w = heapWidths.data();
    }
    int64_t lo = INT64_MAX, hi = 0;
    for (int64_t i = 0; i < count; ++i) {
        w[i] = runs.width(start + i);
        lo = std::min(lo, w[i]);
        hi = std::max(hi, w[i]);
    }

    // Every width within 0.4 to 2.5 times the first (the narrowest and the widest decide), and
    // no two too far apart for any pitch to hold both within its tolerance.
    if (!spreadAllowed(lo, hi, w[0]))
        return std::nullopt;

    return settle(pairMeanAt(w, count, (count - 1) / 2, lo, hi), lo, hi, runs.width(start - 1),
                  runs.width(start + count));
}

struct RunArray {
    std::span<const Run> runs;
    int64_t width(int64_t k) const { return runs[size_t(k)].width(); }
    bool white(int64_t k) const { return runs[size_t(k)].white; }
};

// Every start s in one row whose 65 runs pass `alternating`, left to right. Random content
// holds over a thousand runs per row, so instead of rereading 65 widths for every start it
// keeps running tallies of the widths and of the neighbour sums of the current 65 runs, and
// slides them one run at a time through the stretches where all neighbours are compatible.
class TimingRowScan {
public:
    explicit TimingRowScan(int64_t longest) : m_widths(size_t(longest) + 1), m_compatible(size_t(longest) + 1) {}

    template <class Found>
    void scan(const Line& row, Found found)
    {
        const int64_t n = row.count;
        if (n < Grid::cols + 2)
            return;
        int32_t* w = m_widths.data();
        int32_t lo = INT32_MAX, hi = 0;  // of the inner runs 1 … n − 2
        w[0] = int32_t(row.width(0));
        for (int64_t k = 1; k < n - 1; ++k) {
            w[k] = int32_t(row.width(k));
            lo = std::min(lo, w[k]);
            hi = std::max(hi, w[k]);
        }
        w[n - 1] = int32_t(row.width(n - 1));
        uint8_t* ok = m_compatible.data();
        ok[0] = 0;
        if (hi - lo <= 4) {
            // The sieve's spans are mostly runs of a few pixels between two wide margins, and
            // widths at most 4 apart are always compatible. The margins' own pairs belong to no
            // start's 65 runs; they are tested only to keep the table true.
            std::memset(ok + 1, 1, size_t(n - 1));
            ok[1] = compatible(w[0], w[1]);
            ok[n - 1] = compatible(w[n - 2], w[n - 1]);
        } else if (row.bounds[size_t(n)] < (1 << 26)) {
            for (int64_t k = 1; k < n; ++k)
                ok[k] = compatibleIn(w[k - 1], w[k]);
        } else {
            for (int64_t k = 1; k < n; ++k)
                ok[k] = compatible(w[k - 1], w[k]);
        }
        // Start s needs runs s … s + 64 compatible with their neighbours: pairs s + 1 … s + 64.
        for (int64_t k = 1; k < n;) {
            while (k < n && !ok[k])
                ++k;
            const auto* gap = static_cast<const uint8_t*>(std::memchr(ok + k, 0, size_t(n - k)));
            const int64_t end = gap ? gap - ok : n;
            if (end - k >= Grid::cols - 1)
                stretch(row, std::max<int64_t>(k - 1, 1), std::min<int64_t>(end - Grid::cols, n - Grid::cols - 1), found);
            k = end;
        }
    }

private:
    static constexpr int64_t tallied = 256;  // widths counted; wider runs take the plain test

    template <class Found>
    void stretch(const Line& row, int64_t first, int64_t last, Found& found)
    {
        if (first > last)
            return;
        const int32_t* w = m_widths.data();
        const int32_t* end = w + last + Grid::cols;
        // A few starts are cheaper tested one by one than by filling and emptying the tallies.
        if (last - first < 16 || *std::max_element(w + first, end) >= tallied) {
            for (int64_t s = first; s <= last; ++s)
                if (auto pitch = alternatingOver(row, row.count, s, Grid::cols))
                    found(s, *pitch);
            return;
        }

        // The tallies of the first window, runs first … first + 64.
        const int32_t* window = w + first + Grid::cols;
        int64_t lo = INT64_MAX, hi = 0;
        for (const int32_t* p = w + first; p < window; ++p) {
            ++m_widthTally[size_t(*p)];
            lo = std::min<int64_t>(lo, *p);
            hi = std::max<int64_t>(hi, *p);
        }
        for (const int32_t* p = w + first; p + 1 < window; ++p)
            ++m_sumTally[size_t(p[0] + p[1])];

        for (int64_t s = first;; ++s) {
            if (row.white(s) && spreadAllowed(lo, hi, w[s])) {
                // Element 32 of the 64 sorted pair means: the pitch.
                int64_t sum = 2 * lo, seen = 0;
                while ((seen += m_sumTally[size_t(sum)]) <= (Grid::cols - 1) / 2)
                    ++sum;
                if (auto pitch = settle(double(sum) / 2, lo, hi, w[s - 1], w[s + Grid::cols]))
                    found(s, *pitch);
            }
            if (s == last)
                break;
            // Slide: run s and its pair leave, run s + 65 and its pair come in.
            const int32_t in = w[s + Grid::cols];
            --m_widthTally[size_t(w[s])];
            --m_sumTally[size_t(w[s] + w[s + 1])];
            ++m_widthTally[size_t(in)];
            ++m_sumTally[size_t(w[s + Grid::cols - 1] + in)];
            lo = std::min<int64_t>(lo, in);
            hi = std::max<int64_t>(hi, in);
            while (!m_widthTally[size_t(lo)])
                ++lo;
            while (!m_widthTally[size_t(hi)])
                --hi;
        }

        for (const int32_t* p = w + last; p < w + last + Grid::cols; ++p)
            --m_widthTally[size_t(*p)];
        for (const int32_t* p = w + last; p + 1 < w + last + Grid::cols; ++p)
            --m_sumTally[size_t(p[0] + p[1])];
    }

    std::vector<int32_t> m_widths;
    std::vector<uint8_t> m_compatible;  // pair (k − 1, k) could share a pitch
    std::array<int32_t, tallied> m_widthTally{};
    std::array<int32_t, 2 * tallied> m_sumTally{};
};

// The column runs around one row: run j, the one holding the row, with its neighbour before and
// the eleven after it (runs j − 1 … j + 11), which is all the vertical test looks at.
struct ColumnRuns {
    std::array<int64_t, Grid::rows + 3> bounds{};  // run k spans [bounds[k], bounds[k + 1])
    bool firstWhite = false;

    int64_t width(int64_t k) const { return bounds[size_t(k) + 1] - bounds[size_t(k)]; }
    bool white(int64_t k) const { return firstWhite != bool(k & 1); }
    double centre(int64_t k) const { return double(bounds[size_t(k)] + bounds[size_t(k) + 1] - 1) / 2.0; }
};

// A start run of the timing row that passed the horizontal test.
struct Candidate {
    int32_t start;
    double pitch;
    int64_t x0;
};

class Search {
public:
    explicit Search(const Frame& frame) : m_frame(frame), m_timingRow(frame.width)
    {
        m_row.bounds.resize(size_t(frame.width) + 1);
        const size_t words = size_t((frame.width + 63) / 64) + 2;
        m_bits.bright.resize(words);
        m_bits.starts.resize(words);
    }

    std::optional<Lock> run()
    {
        const int64_t rowBytes = 4 * m_frame.width;
        const uint8_t* previous = nullptr;
        for (int64_t y = 0; y < m_frame.height; ++y) {
            const uint8_t* row = m_frame.pixels.data() + y * m_frame.bytesPerRow;
            // A row equal to the one above gives the same runs, and every pixel column passes
            // through it with the colour it had above, so in the same column run: each of its
            // candidates meets the very test it failed one row up.
            const bool repeat = previous && std::memcmp(row, previous, size_t(rowBytes)) == 0;
            previous = row;
            if (repeat)
                continue;
            detail::scanRow(row, m_frame.width, m_bits);
            m_sieve.sift(m_bits, m_spans);
            for (const detail::Span& span : m_spans) {
                detail::buildLine(m_bits, span.from, span.to, m_row);
                findCandidates();
                for (const Candidate& candidate : m_candidates)
                    if (auto lock = tryCandidate(candidate, y))
                        return lock;
            }
        }
        return std::nullopt;
    }

private:
    void findCandidates()
    {
        m_candidates.clear();
        m_timingRow.scan(m_row, [this](int64_t s, double pitch) {
            m_candidates.push_back({int32_t(s), pitch, pixelIndex(m_row.centre(s))});
        });
    }

    bool bright(int64_t x, int64_t y) const { return isBright(m_frame.green(x, y)); }

    // The runs j − 1 … j + 11 of the pixel column x, where run j holds row y; absent when there
    // is no run before j or fewer than 11 runs after it. The same runs as building the whole
    // column, read only where they are needed.
    std::optional<ColumnRuns> columnAround(int64_t x, int64_t y) const
    {
        const int64_t height = m_frame.height;
        const bool colour = bright(x, y);
        int64_t top = y;
        while (top > 0 && bright(x, top - 1) == colour)
            --top;
        int64_t end = y + 1;
        while (end < height && bright(x, end) == colour)
            ++end;
        if (top == 0 || end == height)
            return std::nullopt;

        ColumnRuns runs;
        runs.firstWhite = !colour;
        int64_t previousTop = top - 1;
        while (previousTop > 0 && bright(x, previousTop - 1) != colour)
            --previousTop;
        runs.bounds[0] = previousTop;
        runs.bounds[1] = top;
        runs.bounds[2] = end;
        bool current = !colour;
        for (size_t k = 3; k < runs.bounds.size(); ++k) {
            while (end < height && bright(x, end) == current)
                ++end;
            // Runs j … j + 10 must each be followed by another.
            if (end == height && k + 1 < runs.bounds.size())
                return std::nullopt;
            runs.bounds[k] = end;
            current = !current;
        }
        return runs;
    }

    std::optional<Lock> tryCandidate(const Candidate& candidate, int64_t y)
    {
        const auto column = columnAround(candidate.x0, y);
        if (!column)
            return std::nullopt;
        const auto vp = alternatingOver(*column, Grid::rows + 2, 1, Grid::rows);
        if (!vp)
            return std::nullopt;
        const double hp = candidate.pitch;
        if (std::abs(*vp - hp) > std::max(0.3 * hp, 2.0))
            return std::nullopt;

        Lock lock;
        for (int c = 0; c < Grid::cols; ++c)
            lock.cx[size_t(c)] = m_row.centre(candidate.start + c);
        for (int r = 0; r < Grid::rows; ++r)
            lock.cy[size_t(r)] = column->centre(1 + r);
        lock.width = m_frame.width;
        lock.height = m_frame.height;
        try {
            const Cells cells = decodeCells(m_frame, lock);
            parsePayload(cells.bytes);
        } catch (const DecodeError&) {
            return std::nullopt;
        }
        return lock;
    }

    const Frame& m_frame;
    detail::RowBits m_bits;
    detail::TimingRowSieve m_sieve;
    std::vector<detail::Span> m_spans;
    Line m_row;  // the runs of one span
    TimingRowScan m_timingRow;
    std::vector<Candidate> m_candidates;
};

} // namespace

std::optional<double> alternating(std::span<const Run> runs, int64_t start, int64_t count)
{
    return alternatingOver(RunArray{runs}, int64_t(runs.size()), start, count);
}

std::optional<Lock> findGrid(const Frame& frame)
{
    if (!frame.valid() || frame.height == 0)
        return std::nullopt;
    // A row needs 67 runs and a column 13 (the 11 of the grid, one before, one after), so
    // smaller frames can hold no grid. Run boundaries are kept as 32-bit indices.
    constexpr int64_t largest = std::numeric_limits<int32_t>::max() - 1;
    if (frame.width < Grid::cols + 2 || frame.height < Grid::rows + 2 || frame.width > largest
        || frame.height > largest)
        return std::nullopt;
    return Search(frame).run();
}

} // namespace glimmerlink

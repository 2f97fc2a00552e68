#include "GlimmerlinkKit/decoding/frame.h"

#include "GlimmerlinkKit/decoding/bright_scan.h"
#include "GlimmerlinkKit/decoding/payload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace glimmerlink {

using detail::Line;

namespace {

// height × bytesPerRow, or absent when it does not fit.
std::optional<int64_t> byteCount(int64_t height, int64_t bytesPerRow)
{
    int64_t product = 0;
    if (__builtin_mul_overflow(height, bytesPerRow, &product))
        return std::nullopt;
    return product;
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
    constexpr int64_t inlineCount = Grid::cols;
    std::array<double, inlineCount> inlineWidths, inlineMeans;
    std::vector<double> heapWidths, heapMeans;
    double* w = inlineWidths.data();
    double* means = inlineMeans.data();
    if (count > inlineCount) {
        heapWidths.resize(size_t(count));
        heapMeans.resize(size_t(count));
        w = heapWidths.data();
        means = heapMeans.data();
    }

    const double first = double(runs.width(start));
    for (int64_t i = 0; i < count; ++i) {
        const double width = double(runs.width(start + i));
        if (width < 0.4 * first || width > 2.5 * first)
            return std::nullopt;
        w[i] = width;
    }
    for (int64_t i = 0; i + 1 < count; ++i)
        means[i] = (w[i] + w[i + 1]) / 2;
    // The element a full sort would put at this index.
    const int64_t middle = (count - 1) / 2;
    std::nth_element(means, means + middle, means + count - 1);
    const double pitch = means[middle];
    if (pitch < 1.5)
        return std::nullopt;

    const double tolerance = std::max(0.3 * pitch, 2.0);
    for (int64_t i = 0; i < count; ++i)
        if (std::abs(w[i] - pitch) > tolerance)
            return std::nullopt;
    if (double(runs.width(start - 1)) < 0.5 * pitch || double(runs.width(start + count)) < 0.5 * pitch)
        return std::nullopt;
    return pitch;
}

struct RunArray {
    std::span<const Run> runs;
    int64_t width(int64_t k) const { return runs[size_t(k)].width(); }
    bool white(int64_t k) const { return runs[size_t(k)].white; }
};

// Two neighbouring run widths that can both lie within the width tolerance of one pitch: their
// difference is at most twice the 2-pixel floor, or their ratio at most 1.3 / 0.7 (with a
// rounding margin). Any 65 runs that pass `alternating` are pairwise compatible neighbours,
// so a row is only tested where 64 compatible pairs follow each other.
inline bool compatible(int64_t a, int64_t b)
{
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    return hi - lo <= 4 || 7 * hi <= 13 * lo + 1;
}

// A start run of the timing row that passed the horizontal test, kept while the rows below are
// byte for byte the same: such rows give the same runs, so only the column part can change.
struct Candidate {
    int32_t start;
    double pitch;
    int64_t x0;
    int64_t columnRun = -1;  // the column run the last trial used; same run, same verdict
};

class Search {
public:
    explicit Search(const Frame& frame) : m_frame(frame), m_columns(size_t(frame.width))
    {
        m_row.bounds.resize(size_t(frame.width) + 1);
    }

    std::optional<Lock> run()
    {
        const int64_t rowBytes = 4 * m_frame.width;
        const uint8_t* previous = nullptr;
        for (int64_t y = 0; y < m_frame.height; ++y) {
            const uint8_t* row = m_frame.pixels.data() + y * m_frame.bytesPerRow;
            if (!previous || std::memcmp(row, previous, size_t(rowBytes)) != 0) {
                detail::buildRowLine(row, m_frame.width, m_row);
                findCandidates();
            }
            previous = row;
            for (Candidate& candidate : m_candidates)
                if (auto lock = tryCandidate(candidate, y))
                    return lock;
        }
        return std::nullopt;
    }

private:
    void findCandidates()
    {
        m_candidates.clear();
        const int64_t n = m_row.count;
        if (n < Grid::cols + 2)
            return;
        int64_t streak = 0;
        int64_t lastWide = -1;  // a pitch of 1.5 or more needs a run at least 2 pixels wide
        for (int64_t k = 0; k < n; ++k) {
            const int64_t width = m_row.width(k);
            if (width >= 2)
                lastWide = k;
            streak = k > 0 && compatible(m_row.width(k - 1), width) ? streak + 1 : 0;
            const int64_t s = k - (Grid::cols - 1);
            if (streak < Grid::cols - 1 || s < 1 || s >= n - Grid::cols || lastWide < s
                || !m_row.white(s))
                continue;
            if (auto pitch = alternatingOver(m_row, n, s, Grid::cols))
                m_candidates.push_back({int32_t(s), *pitch, pixelIndex(m_row.centre(s))});
        }
    }

    std::optional<Lock> tryCandidate(Candidate& candidate, int64_t y)
    {
        const Line& column = columnLine(candidate.x0);
        const auto* bounds = column.bounds.data();
        const int64_t j = std::upper_bound(bounds, bounds + column.count + 1, int32_t(y)) - bounds - 1;
        if (j == candidate.columnRun)
            return std::nullopt;
        candidate.columnRun = j;

        const auto vp = alternatingOver(column, column.count, j, Grid::rows);
        if (!vp)
            return std::nullopt;
        const double hp = candidate.pitch;
        if (std::abs(*vp - hp) > std::max(0.3 * hp, 2.0))
            return std::nullopt;

        Lock lock;
        for (int c = 0; c < Grid::cols; ++c)
            lock.cx[size_t(c)] = m_row.centre(candidate.start + c);
        for (int r = 0; r < Grid::rows; ++r)
            lock.cy[size_t(r)] = column.centre(j + r);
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

    const Line& columnLine(int64_t x)
    {
        Line& line = m_columns[size_t(x)];
        if (line.bounds.empty()) {
            line.bounds.resize(size_t(m_frame.height) + 1);
            detail::buildColumnLine(m_frame.pixels.data(), m_frame.bytesPerRow, m_frame.height, x, line);
        }
        return line;
    }

    const Frame& m_frame;
    Line m_row;
    std::vector<Candidate> m_candidates;
    std::vector<Line> m_columns;  // built on first use; the whole column never changes
};

} // namespace

std::optional<Frame> Frame::make(int64_t width, int64_t height, int64_t bytesPerRow,
                                 std::span<const uint8_t> pixels)
{
    Frame frame{width, height, bytesPerRow, pixels};
    if (!frame.valid())
        return std::nullopt;
    return frame;
}

bool Frame::valid() const
{
    if (width < 0 || height < 0 || width > std::numeric_limits<int64_t>::max() / 4
        || bytesPerRow < 4 * width)
        return false;
    const auto bytes = byteCount(height, bytesPerRow);
    return bytes && uint64_t(*bytes) <= pixels.size();
}

int64_t pixelIndex(double centre)
{
    return int64_t(std::round(centre));
}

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

#include "GlimmerlinkKit/decoding/grid_search_reference.h"

#include "GlimmerlinkKit/decoding/payload.h"

#include <algorithm>
#include <cmath>

namespace glimmerlink::reference {

std::vector<Run> runsAlong(const Frame& frame, int64_t fixed, bool row)
{
    const int64_t n = row ? frame.width : frame.height;
    auto bright = [&](int64_t i) { return isBright(row ? frame.green(i, fixed) : frame.green(fixed, i)); };
    std::vector<Run> runs;
    bool colour = bright(0);
    int64_t start = 0;
    for (int64_t i = 1; i < n; ++i)
        if (bright(i) != colour) {
            runs.push_back({colour, start, i});
            colour = bright(i);
            start = i;
        }
    runs.push_back({colour, start, n});
    return runs;
}

std::optional<double> alternating(std::span<const Run> runs, int64_t start, int64_t count)
{
    if (count < 2 || start <= 0 || start + count >= int64_t(runs.size()) || !runs[size_t(start)].white)
        return std::nullopt;
    // Every width within 0.4 to 2.5 times the first.
    const double first = double(runs[size_t(start)].width());
    std::vector<double> w;
    for (int64_t i = start; i < start + count; ++i) {
        const double width = double(runs[size_t(i)].width());
        if (width < 0.4 * first || width > 2.5 * first)
            return std::nullopt;
        w.push_back(width);
    }
    // The pitch: the median of the neighbour pairs' means, the lower of the middle two.
    std::vector<double> means;
    for (size_t i = 0; i + 1 < w.size(); ++i)
        means.push_back((w[i] + w[i + 1]) / 2);
    std::sort(means.begin(), means.end());
    const double pitch = means[size_t((count - 1) / 2)];
    if (pitch < 1.5)
        return std::nullopt;
    // Every width within tolerance of the pitch, and quiet margins of half a pitch.
    const double tolerance = std::max(0.3 * pitch, 2.0);
    for (double width : w)
        if (std::abs(width - pitch) > tolerance)
            return std::nullopt;
    if (runs[size_t(start - 1)].width() < 0.5 * pitch || runs[size_t(start + count)].width() < 0.5 * pitch)
        return std::nullopt;
    return pitch;
}

std::optional<Lock> findGrid(const Frame& frame)
{
    if (!frame.valid() || frame.width == 0 || frame.height == 0)
        return std::nullopt;
    // Rows top to bottom, starts left to right: the first candidate that passes everything.
    for (int64_t y = 0; y < frame.height; ++y) {
        const auto runs = runsAlong(frame, y, true);
        if (runs.size() < size_t(Grid::cols + 2))
            continue;
        for (int64_t s = 1; s < int64_t(runs.size()) - Grid::cols; ++s) {
            // The timing row.
            const auto hp = reference::alternating(runs, s, Grid::cols);
            if (!hp)
                continue;
            Lock lock;
            for (int c = 0; c < Grid::cols; ++c)
                lock.cx[size_t(c)] = runs[size_t(s + c)].centre();
            // The timing column through the first cell, from the run holding this row, at a
            // pitch near the row's.
            const auto column = runsAlong(frame, pixelIndex(lock.cx[0]), false);
            int64_t j = 0;
            while (!(column[size_t(j)].start <= y && y < column[size_t(j)].end))
                ++j;
            const auto vp = reference::alternating(column, j, Grid::rows);
            if (!vp || std::abs(*vp - *hp) > std::max(0.3 * *hp, 2.0))
                continue;
            for (int r = 0; r < Grid::rows; ++r)
                lock.cy[size_t(r)] = column[size_t(j + r)].centre();
            lock.width = frame.width;
            lock.height = frame.height;
            // The payload's checksum.
            try {
                parsePayload(decodeCells(frame, lock).bytes);
                return lock;
            } catch (const DecodeError&) {
            }
        }
    }
    return std::nullopt;
}

} // namespace glimmerlink::reference

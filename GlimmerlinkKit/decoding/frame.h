#pragma once
// A captured frame and the search for the add-on's grid in it (grid_search.cpp, with its plain
// reference in grid_search_reference.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace glimmerlink {

// Borrowed BGRA pixels, top row first. Not owned: valid only during the call that receives it.
// Built through `make`, which refuses a buffer too short for its rows or a stride narrower than
// its pixels, so that everything reading a Frame can index it without further checks.
struct Frame {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytesPerRow = 0;
    std::span<const uint8_t> pixels;

    // Absent when width or height is negative, bytesPerRow < 4 × width, or the buffer holds
    // fewer than height × bytesPerRow bytes (or that product overflows).
    static std::optional<Frame> make(int64_t width, int64_t height, int64_t bytesPerRow,
                                     std::span<const uint8_t> pixels);

    // The same conditions as `make`. A Frame can still be built field by field, so the
    // decoder checks this once per call before indexing.
    bool valid() const;

    // The green byte of pixel (x, y): the only channel the decoder reads.
    uint8_t green(int64_t x, int64_t y) const { return pixels[size_t(y * bytesPerRow + 4 * x + 1)]; }
};

namespace Grid {
inline constexpr int cols = 65;
inline constexpr int rows = 11;
}

// One maximal stretch of equally bright pixels along a scan line.
struct Run {
    bool white = false;
    int64_t start = 0;
    int64_t end = 0;

    int64_t width() const { return end - start; }
    double centre() const { return double(start + end - 1) / 2.0; }
    bool operator==(const Run&) const = default;
};

// Pixel centres of the grid's columns and rows, for frames of the size it was found in.
struct Lock {
    std::array<double, Grid::cols> cx{};
    std::array<double, Grid::rows> cy{};
    int64_t width = 0;
    int64_t height = 0;

    double cellPixels() const { return (cx[Grid::cols - 1] - cx[0]) / double(Grid::cols - 1); }
    bool operator==(const Lock&) const = default;
};

// Bright ("white") is a green byte above 128.
inline bool isBright(uint8_t green) { return green > 128; }

// Nearest integer, halves away from zero: how every centre becomes a pixel index. Called for
// every cell of every frame, so the usual case stays inline (the difference to the truncated
// value is exact in doubles); NaN and huge values give 0 or saturate instead of overflowing.
int64_t pixelIndexSlow(double centre);
inline int64_t pixelIndex(double centre)
{
    if (!(centre > -4.0e15 && centre < 4.0e15))
        return pixelIndexSlow(centre);
    const int64_t whole = int64_t(centre);
    const double fraction = centre - double(whole);
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

// The pitch of `count` evenly spaced runs starting bright at `start`, framed by quiet margins.
// Absent for count < 2.
std::optional<double> alternating(std::span<const Run> runs, int64_t start, int64_t count);

// The first grid in scan order whose cells decode into a valid payload.
std::optional<Lock> findGrid(const Frame& frame);

} // namespace glimmerlink

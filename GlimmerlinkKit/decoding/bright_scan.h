#pragma once
// Brightness scanning of whole pixel rows, shared by the grid search (run building) and the
// bar measurement. Both touch every pixel of a row, so they look at 64 pixels at a time.
// Internal to the decoder.

#include <cstdint>
#include <vector>

namespace glimmerlink::detail {

// Bit i is set when the green byte of pixel i (of the 64 BGRA pixels at `bgra`) is above
// `above`. Reads exactly 256 bytes.
uint64_t brightMask64(const uint8_t* bgra, int above);

// Pixels x in [from, to) of the row whose green byte is above `above`.
int64_t countBright(const uint8_t* row, int64_t from, int64_t to, int above);

// The runs of one line as their boundaries: run k spans [bounds[k], bounds[k + 1]) and is
// bright when k is even and the first pixel is bright, or k is odd and it is dark.
struct Line {
    std::vector<int32_t> bounds;  // sized once to the longest line; `count + 1` in use
    int32_t count = 0;            // number of runs
    bool firstWhite = false;

    int64_t width(int64_t k) const { return int64_t(bounds[k + 1]) - bounds[k]; }
    bool white(int64_t k) const { return firstWhite != bool(k & 1); }
    double centre(int64_t k) const { return double(int64_t(bounds[k]) + bounds[k + 1] - 1) / 2.0; }
};

// Run building along a row of `width` pixels (width ≥ 1): `line.bounds` must hold width + 1.
void buildRowLine(const uint8_t* row, int64_t width, Line& line);


} // namespace glimmerlink::detail

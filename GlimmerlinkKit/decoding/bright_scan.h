#pragma once
// Brightness scanning of whole pixel rows, shared by the grid search (run building) and the
// bar measurement. Both touch every pixel of a row, so they look at 64 pixels at a time.
// Internal to the decoder.

#include <cstddef>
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

// One pixel row as bits, 64 pixels to a word: the bright pixels, and the pixels where a run
// starts (pixel 0, and every pixel whose brightness differs from the one before). Bit `width`
// of `starts` is set too, as the end of the last run, and the words run on past it with zeros,
// so a reader may look up to 64 bits ahead of any pixel.
struct RowBits {
    std::vector<uint64_t> bright;  // sized once to the longest row: words() + 2
    std::vector<uint64_t> starts;
    int64_t width = 0;

    int64_t words() const { return (width + 63) / 64; }
    bool isBright(int64_t x) const { return (bright[std::size_t(x >> 6)] >> (x & 63)) & 1; }
    // The first run start after pixel x (x < width): at most `width`.
    int64_t nextStart(int64_t x) const;
};

// Scans a row of `width` pixels (width ≥ 1) into `bits`, whose vectors must hold words() + 2.
void scanRow(const uint8_t* row, int64_t width, RowBits& bits);

// The runs starting in [from, to), where `from` and `to` are run starts (or 0 and width), with
// the positions they have in the whole row. `line.bounds` must hold to − from + 1.
void buildLine(const RowBits& bits, int64_t from, int64_t to, Line& line);

// Set bits of a word; a handful of instructions, where the portable std::popcount is a
// library call on the baseline instruction set.
inline int bitCount(uint64_t v)
{
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return int((v * 0x0101010101010101ull) >> 56);
}

} // namespace glimmerlink::detail

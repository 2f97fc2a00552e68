#pragma once
// How fuzz_frame reads its input, shared with the seed writer: a 9-byte header, then pixels.
//   0  width (u16 LE)     2  height (u16 LE)     4  row padding in bytes
//   5  lock x origin      6  lock column pitch × 8
//   7  lock y origin      8  lock row pitch × 8
// The header may promise more rows than the pixels hold: such frames must be refused, not read.

#include <cstddef>
#include <cstdint>

namespace glimmerlink::fuzzing {

inline constexpr size_t frameHeaderSize = 9;

struct FrameHeader {
    int64_t width, height, padding;
    double lockX, lockPitch, lockY, lockPitchY;
};

inline FrameHeader readFrameHeader(const uint8_t* h)
{
    return {h[0] | h[1] << 8, h[2] | h[3] << 8, h[4], double(h[5]), h[6] / 8.0, double(h[7]), h[8] / 8.0};
}

} // namespace glimmerlink::fuzzing

#include "GlimmerlinkKit/decoding/bright_scan.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimmerlink::detail {

namespace {

inline bool brighter(const uint8_t* bgra, int64_t x, int above) { return bgra[4 * x + 1] > above; }

#if defined(__SSE2__)
// Green bytes of four pixels as 32-bit lanes, compared with the threshold: all-ones or zero.
inline __m128i greenAbove(const uint8_t* bgra, __m128i threshold)
{
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(px, 8), _mm_set1_epi32(0xff));
    return _mm_cmpgt_epi32(green, threshold);
}

inline uint64_t mask16(const uint8_t* bgra, __m128i threshold)
{
    const __m128i lo = _mm_packs_epi32(greenAbove(bgra, threshold), greenAbove(bgra + 16, threshold));
    const __m128i hi = _mm_packs_epi32(greenAbove(bgra + 32, threshold), greenAbove(bgra + 48, threshold));
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}
#endif

} // namespace

uint64_t brightMask64(const uint8_t* bgra, int above)
{
#if defined(__SSE2__)
    const __m128i threshold = _mm_set1_epi32(above);
    return mask16(bgra, threshold) | mask16(bgra + 64, threshold) << 16
        | mask16(bgra + 128, threshold) << 32 | mask16(bgra + 192, threshold) << 48;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= uint64_t(brighter(bgra, i, above)) << i;
    return mask;
#endif
}

int64_t countBright(const uint8_t* row, int64_t from, int64_t to, int above)
{
    int64_t count = 0;
    int64_t x = from;
    for (; x + 64 <= to; x += 64)
        count += std::popcount(brightMask64(row + 4 * x, above));
    for (; x < to; ++x)
        count += brighter(row, x, above);
    return count;
}

void buildRowLine(const uint8_t* row, int64_t width, Line& line)
{
    constexpr int dark = 128;  // bright is a green byte above 128
    int32_t* out = line.bounds.data();
    int32_t n = 0;
    out[n++] = 0;
    line.firstWhite = brighter(row, 0, dark);
    // A set bit of `changes` marks a pixel whose brightness differs from the pixel before it:
    // the start of a new run. `previous` carries the last pixel of the block before.
    uint64_t previous = line.firstWhite;
    int64_t x = 0;
    for (; x + 64 <= width; x += 64) {
        const uint64_t mask = brightMask64(row + 4 * x, dark);
        uint64_t changes = mask ^ (mask << 1 | previous);
        previous = mask >> 63;
        while (changes) {
            out[n++] = int32_t(x + std::countr_zero(changes));
            changes &= changes - 1;
        }
    }
    for (; x < width; ++x) {
        const bool white = brighter(row, x, dark);
        if (white != bool(previous))
            out[n++] = int32_t(x);
        previous = white;
    }
    out[n] = int32_t(width);
    line.count = n;
}


} // namespace glimmerlink::detail

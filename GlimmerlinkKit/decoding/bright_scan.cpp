#include "GlimmerlinkKit/decoding/bright_scan.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
// The bright bits of whole 64-pixel words with 256-bit vectors: thirty-two pixels per four
// loads, where the 128-bit form needs eight. Packing works within each 128-bit half, so the
// bytes come out in the order 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31 (groups of
// four pixels) and one permutation puts them back in order.
[[gnu::target("avx2")]] inline __m256i greenLanes(const uint8_t* bgra)
{
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra));
    return _mm256_and_si256(_mm256_srli_epi32(px, 8), _mm256_set1_epi32(0xff));
}

[[gnu::target("avx2")]] inline uint64_t mask32(const uint8_t* bgra, __m256i threshold)
{
    const __m256i a = _mm256_packs_epi32(greenLanes(bgra), greenLanes(bgra + 32));
    const __m256i b = _mm256_packs_epi32(greenLanes(bgra + 64), greenLanes(bgra + 96));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    // Bytes compare signed, so both sides are shifted by 128 first.
    const __m256i above = _mm256_cmpgt_epi8(_mm256_xor_si256(bytes, _mm256_set1_epi8(char(0x80))), threshold);
    return uint32_t(_mm256_movemask_epi8(above));
}

[[gnu::target("avx2")]] void brightWordsAvx2(const uint8_t* bgra, int64_t words, int above, uint64_t* out)
{
    const __m256i threshold = _mm256_set1_epi8(char(above ^ 0x80));
    for (int64_t k = 0; k < words; ++k, bgra += 256)
        out[k] = mask32(bgra, threshold) | mask32(bgra + 128, threshold) << 32;
}

const bool hasAvx2 = __builtin_cpu_supports("avx2");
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
        count += bitCount(brightMask64(row + 4 * x, above));
    for (; x < to; ++x)
        count += brighter(row, x, above);
    return count;
}

int64_t RowBits::nextStart(int64_t x) const
{
    ++x;
    size_t k = size_t(x >> 6);
    uint64_t word = starts[k] & (~uint64_t(0) << (x & 63));
    while (!word)
        word = starts[++k];
    return int64_t(k) * 64 + std::countr_zero(word);
}

void scanRow(const uint8_t* row, int64_t width, RowBits& bits)
{
    constexpr int dark = 128;  // bright is a green byte above 128
    bits.width = width;
    const int64_t words = bits.words();
    int64_t x = 0;
#if defined(__x86_64__)
    if (hasAvx2) {
        brightWordsAvx2(row, width >> 6, dark, bits.bright.data());
        x = width & ~int64_t(63);
    }
#endif
    for (; x + 64 <= width; x += 64)
        bits.bright[size_t(x >> 6)] = brightMask64(row + 4 * x, dark);
    if (x < width) {
        uint64_t mask = 0;
        for (int64_t i = x; i < width; ++i)
            mask |= uint64_t(brighter(row, i, dark)) << (i - x);
        bits.bright[size_t(x >> 6)] = mask;
    }
    bits.bright[size_t(words)] = bits.bright[size_t(words) + 1] = 0;

    // A run starts where a pixel differs from the one before; pixel 0 always starts one.
    uint64_t previous = ~bits.bright[0] & 1;
    for (int64_t k = 0; k < words; ++k) {
        const uint64_t mask = bits.bright[size_t(k)];
        bits.starts[size_t(k)] = mask ^ (mask << 1 | previous);
        previous = mask >> 63;
    }
    bits.starts[size_t(words)] = bits.starts[size_t(words) + 1] = 0;
    if (width & 63)
        bits.starts[size_t(words) - 1] &= (uint64_t(1) << (width & 63)) - 1;
    bits.starts[size_t(width >> 6)] |= uint64_t(1) << (width & 63);
}

void buildLine(const RowBits& bits, int64_t from, int64_t to, Line& line)
{
    int32_t* out = line.bounds.data();
    int32_t n = 0;
    line.firstWhite = bits.isBright(from);
    for (int64_t k = from >> 6; k * 64 < to; ++k) {
        uint64_t word = bits.starts[size_t(k)];
        if (k * 64 < from)
            word &= ~uint64_t(0) << (from & 63);
        if (k * 64 + 64 > to)
            word &= (uint64_t(1) << (to & 63)) - 1;
        while (word) {
            out[n++] = int32_t(k * 64 + std::countr_zero(word));
            word &= word - 1;
        }
    }
    out[n] = int32_t(to);
    line.count = n;
}

} // namespace glimmerlink::detail

#include "GlimmerlinkKit/decoding/payload.h"

#include "GlimmerlinkKit/decoding/bright_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace glimmerlink {

namespace {

constexpr int levels = 16;

// The pixel indices of a lock's coordinates; false when any falls outside [0, size). A lock
// found in a frame always lies inside it; one built by hand may not, and must not lead us off
// the buffer. Runs for every locked frame, so it converts two centres at a time.
template <size_t N>
bool indicesWithin(const std::array<double, N>& centres, int64_t size, std::array<int64_t, N>& out)
{
#if defined(__SSE2__)
    // Truncation to 32 bits covers every index of a frame below 2^31 pixels on that side.
    if (size < (int64_t(1) << 31)) {
        const __m128d below = _mm_set1_pd(-1.0), above = _mm_set1_pd(double(size));
        const __m128d half = _mm_set1_pd(0.5), minusHalf = _mm_set1_pd(-0.5);
        size_t i = 0;
        for (; i + 2 <= N; i += 2) {
            const __m128d centre = _mm_loadu_pd(&centres[i]);
            // Also refuses NaN: both comparisons are false for it.
            if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(centre, below), _mm_cmplt_pd(centre, above))) != 3)
                return false;
            const __m128i whole = _mm_cvttpd_epi32(centre);
            const __m128d fraction = _mm_sub_pd(centre, _mm_cvtepi32_pd(whole));
            const int up = _mm_movemask_pd(_mm_cmpge_pd(fraction, half));
            const int down = _mm_movemask_pd(_mm_cmple_pd(fraction, minusHalf));
            out[i] = int64_t(_mm_cvtsi128_si32(whole)) + (up & 1) - (down & 1);
            out[i + 1] = int64_t(_mm_cvtsi128_si32(_mm_srli_si128(whole, 4))) + (up >> 1) - (down >> 1);
        }
        for (; i < N; ++i)
            if (!(centres[i] > -1.0 && centres[i] < double(size)) || (out[i] = pixelIndex(centres[i])) < 0)
                return false;
        for (int64_t index : out)
            if (index < 0 || index >= size)
                return false;
        return true;
    }
#endif
    for (size_t i = 0; i < N; ++i) {
        if (!(centres[i] > -1.0 && centres[i] < double(size)))  // also refuses NaN
            return false;
        out[i] = pixelIndex(centres[i]);
        if (out[i] < 0 || out[i] >= size)
            return false;
    }
    return true;
}

// Eight samples of a row as the bytes of one word, first sample lowest. Built in a register:
// bytes stored one by one and reloaded sixteen at a time would wait for every store to retire.
inline uint64_t sampleWord(const uint8_t* row, const int64_t* offsets)
{
    uint64_t word = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        word |= uint64_t(row[offsets[i]]) << (8 * i);
    return word;
}

#if defined(__x86_64__)
// The 64 samples of columns 1 … 64 of each of rows 0 … 8 gathered eight at a time, as eight words per row
// in sampleWord's layout. `pixels` holds the byte offsets of the data columns' pixels (4 × x,
// so the four bytes read stay inside the pixel); the green byte is the second of each.
[[gnu::target("avx2")]] void gatherRows(const uint8_t* const* rows, const int32_t* pixels, uint64_t (*data)[8])
{
    const __m256i green = _mm256_setr_epi8(1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i index[8];
    for (int k = 0; k < 8; ++k)
        index[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * k));
    for (int r = 0; r < 9; ++r)
        for (int k = 0; k < 8; ++k) {
            const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(rows[r]), index[k], 1);
            const __m256i g = _mm256_shuffle_epi8(px, green);
            data[r][k] = uint32_t(_mm256_cvtsi256_si32(g))
                | uint64_t(uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(g, 1)))) << 32;
        }
}

const bool canGather = __builtin_cpu_supports("avx2");
#endif

// Bit i set when sample i of the eight words exceeds `above` (0 … 255).
uint64_t aboveMask(const uint64_t* words, int above)
{
#if defined(__SSE2__)
    // Bytes compare signed, so both sides are shifted by 128 first.
    const __m128i flip = _mm_set1_epi8(char(0x80)), threshold = _mm_set1_epi8(char(above ^ 0x80));
    uint64_t mask = 0;
    for (int v = 0; v < 4; ++v) {
        const __m128i pair = _mm_set_epi64x(int64_t(words[2 * v + 1]), int64_t(words[2 * v]));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(pair, flip), threshold)))) << (16 * v);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= uint64_t(uint8_t(words[i / 8] >> (8 * (i % 8))) > above) << i;
    return mask;
#endif
}

// The values of the 64 data samples of a row (eight words), two to a byte with the first as
// the high nibble: each value is the number of the 15 thresholds whose lowest counting byte
// the sample reaches.
class Quantizer {
public:
    explicit Quantizer(const std::array<uint8_t, levels - 1>& lowest) : m_lowest(lowest)
    {
#if defined(__SSE2__)
        for (size_t k = 0; k < lowest.size(); ++k)
            m_threshold[k] = _mm_set1_epi8(char(lowest[k] ^ 0x80));
#endif
    }

    void pack(const uint64_t* words, uint8_t* out) const
    {
#if defined(__SSE2__)
        // Bytes compare signed, so samples and thresholds are shifted by 128 first. Each value
        // starts at 15 and loses one for every threshold above its sample; the four vectors of
        // 16 samples count side by side.
        const __m128i flip = _mm_set1_epi8(char(0x80));
        auto load = [&](int v) {
            return _mm_xor_si128(_mm_set_epi64x(int64_t(words[2 * v + 1]), int64_t(words[2 * v])), flip);
        };
        const __m128i a = load(0), b = load(1), c = load(2), d = load(3);
        __m128i ca = _mm_set1_epi8(levels - 1), cb = ca, cc = ca, cd = ca;
#pragma GCC unroll 15
        for (const __m128i& t : m_threshold) {  // all ones (−1) where the threshold is above
            ca = _mm_add_epi8(ca, _mm_cmpgt_epi8(t, a));
            cb = _mm_add_epi8(cb, _mm_cmpgt_epi8(t, b));
            cc = _mm_add_epi8(cc, _mm_cmpgt_epi8(t, c));
            cd = _mm_add_epi8(cd, _mm_cmpgt_epi8(t, d));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs(ca), pairs(cb)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_packus_epi16(pairs(cc), pairs(cd)));
#else
        auto valueOf = [&](uint8_t sample) {
            int count = 0;
            for (uint8_t threshold : m_lowest)
                count += sample >= threshold;
            return count;
        };
        for (int i = 0; i < 32; ++i) {
            const uint64_t word = words[i / 4];
            const int shift = 16 * (i % 4);
            out[i] = uint8_t(valueOf(uint8_t(word >> shift)) << 4 | valueOf(uint8_t(word >> (shift + 8))));
        }
#endif
    }

private:
#if defined(__SSE2__)
    // Sixteen values to eight bytes, as 16-bit lanes: high nibble from the first of each pair.
    static __m128i pairs(__m128i count)
    {
        const __m128i first = _mm_slli_epi16(_mm_and_si128(count, _mm_set1_epi16(0x00ff)), 4);
        return _mm_or_si128(first, _mm_srli_epi16(count, 8));
    }
    __m128i m_threshold[levels - 1];
#endif
    std::array<uint8_t, levels - 1> m_lowest;
};

// Fraction of the bar row lit from the left edge of column 1 to the right edge of column 64.
double barFraction(const Frame& frame, const Lock& lock, int64_t y, double mid)
{
    const double left = (lock.cx[0] + lock.cx[1]) / 2 + 0.5;
    const double right = lock.cx[Grid::cols - 1] + lock.cellPixels() / 2 + 0.5;
    if (!(right - left > 0))
        return 0;
    const double width = double(frame.width);
    const int64_t from = int64_t(std::clamp(std::trunc(left), 0.0, width));
    const int64_t to = int64_t(std::clamp(std::trunc(right), 0.0, width));
    int64_t count = 0;
    if (from < to) {
        // Bright here means above the frame's own midpoint; green bytes are whole numbers.
        const int above = mid >= 255 ? 255 : int(std::floor(mid));
        count = detail::countBright(frame.pixels.data() + y * frame.bytesPerRow, from, to, above);
    }
    const double fraction = std::min(double(count) / (right - left), 1.0);
    return std::round(fraction * 1000) / 1000;
}

uint64_t readUnsigned(std::span<const uint8_t> bytes, size_t& cursor, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = value << 8 | bytes[cursor + i];
    cursor += size;
    return value;
}

// One string slot as last read on this thread: its bytes and the text made from them. A locked
// game sends the same zone, subzone, target and event text frame after frame, and decoding them
// into fresh strings was a large share of a locked frame's cost; handing out the text made last
// time only counts a reference.
struct SlotText {
    size_t length = SIZE_MAX;  // nothing read yet
    std::array<uint8_t, 60> bytes{};
    QString text;
};

thread_local std::array<SlotText, 4> lastTexts;

QString readString(std::span<const uint8_t> bytes, size_t slot, size_t capacity, SlotText& last)
{
    const size_t length = std::min<size_t>(bytes[slot], capacity);
    const uint8_t* text = bytes.data() + slot + 1;
    if (length == last.length && std::equal(text, text + length, last.bytes.begin()))
        return last.text;
    // Qt replaces every invalid UTF-8 sequence with U+FFFD, which is what the wire promises.
    last.text = QString::fromUtf8(reinterpret_cast<const char*>(text), qsizetype(length));
    last.length = length;
    std::copy(text, text + length, last.bytes.begin());
    return last.text;
}

} // namespace

Cells decodeCells(const Frame& frame, const Lock& lock)
{
    if (frame.width != lock.width || frame.height != lock.height || !frame.valid())
        throw DecodeError::lockLost("frame size changed");

    std::array<int64_t, Grid::cols> xs;
    std::array<int64_t, Grid::rows> ys;
    if (!indicesWithin(lock.cx, frame.width, xs) || !indicesWithin(lock.cy, frame.height, ys))
        throw DecodeError::lockLost("frame size changed");

    // Byte offsets of the sampled green bytes along a row.
    std::array<int64_t, Grid::cols> offsets;
    for (int c = 0; c < Grid::cols; ++c)
        offsets[size_t(c)] = 4 * xs[size_t(c)] + 1;
    auto rowAt = [&](int r) { return frame.pixels.data() + ys[size_t(r)] * frame.bytesPerRow; };

    // Rows 0 to 8 as words of eight samples of columns 1 … 64 (timing, calibration, data);
    // rows 9 and 10 are bars, so only their timing-column cell is a sample.
    uint8_t column[Grid::rows];
    const uint8_t* rows[Grid::rows];
    for (int r = 0; r < Grid::rows; ++r) {
        rows[r] = rowAt(r);
        column[r] = rows[r][offsets[0]];
    }
    uint64_t words[9][8];
#if defined(__x86_64__)
    // Gather offsets are signed 32-bit.
    if (canGather && frame.width < (int64_t(1) << 29)) {
        int32_t pixels[Grid::cols - 1];
        for (int c = 1; c < Grid::cols; ++c)
            pixels[c - 1] = int32_t(4 * xs[size_t(c)]);
        gatherRows(rows, pixels, words);
    } else
#endif
        for (int r = 0; r <= 8; ++r)
            for (int k = 0; k < 8; ++k)
                words[r][k] = sampleWord(rows[r], &offsets[size_t(1 + 8 * k)]);
    // Column c ≥ 1 of row r.
    auto sample = [&](int r, int c) { return uint8_t(words[r][(c - 1) / 8] >> (8 * ((c - 1) % 8))); };

    // The add-on paints its 16 levels four times across row 1; the frame calibrates itself.
    // Each level is a mean of four bytes, so four times it (`sum`) is a whole number and every
    // comparison below is exact in integers: a step of 2.0 is 8 in sums, a threshold between
    // two levels is an eighth of their sums' total.
    std::array<int, levels> sum;
    for (int k = 0; k < levels; ++k)
        sum[size_t(k)] = sample(1, 1 + k) + sample(1, 17 + k) + sample(1, 33 + k) + sample(1, 49 + k);
    for (int k = 1; k < levels; ++k)
        if (sum[size_t(k)] - sum[size_t(k - 1)] < 8)
            throw DecodeError::lockLost("calibration ramp not increasing");
    // A sample is above mid = (level 0 + level 15) / 2 when eight times it exceeds this.
    const int midTimes8 = sum[0] + sum[levels - 1];

    // Eight times a byte exceeds midTimes8 exactly when the byte exceeds its eighth, rounded down.
    const int above = midTimes8 / 8;
    if (column[0] <= above || aboveMask(words[0], above) != 0xaaaa'aaaa'aaaa'aaaaull)  // even columns bright
        throw DecodeError::lockLost("timing row");
    for (int r = 0; r < Grid::rows; ++r)
        if ((8 * column[r] > midTimes8) != (r % 2 == 0))
            throw DecodeError::lockLost("timing column");

    // A sample's value is the number of thresholds at or below it. Threshold k, between levels
    // k and k + 1, is counted by every byte from the ceiling of (sum k + sum k+1) / 8 up.
    std::array<uint8_t, levels - 1> lowest;
    for (int k = 0; k < levels - 1; ++k)
        lowest[size_t(k)] = uint8_t((sum[size_t(k)] + sum[size_t(k) + 1] + 7) / 8);

    Cells cells;
    const Quantizer quantizer(lowest);
    for (int r = 0; r < 7; ++r)
        quantizer.pack(words[2 + r], cells.bytes.data() + 32 * r);

    const double mid = double(midTimes8) / 8;
    cells.bars.player = barFraction(frame, lock, ys[9], mid);
    cells.bars.target = barFraction(frame, lock, ys[10], mid);
    return cells;
}

uint16_t payloadChecksum(std::span<const uint8_t> bytes)
{
    // sum2 adds sum1 after every byte, so byte i enters it 222 − i times: two independent sums
    // instead of a chain through every byte. Reducing modulo 255 once at the end gives the same
    // residues as after every byte; the sums stay far below 2^32.
    constexpr size_t covered = payloadSize - 2;
    uint32_t sum1 = 0, sum2 = 0;
#if defined(__SSE2__)
    if (bytes.size() >= payloadSize) {
        // Sixteen bytes at a time over the whole payload, the two checksum bytes weighing
        // nothing in sum2 and taken back out of sum1. Bytes times weights below 256 fit the
        // signed 16-bit multiply.
        static constexpr auto weights = [] {
            std::array<int16_t, payloadSize> w{};
            for (size_t i = 0; i < covered; ++i)
                w[i] = int16_t(covered - i);
            return w;
        }();
        const __m128i zero = _mm_setzero_si128();
        __m128i s1 = zero, s2 = zero;
        for (size_t i = 0; i < payloadSize; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            s1 = _mm_add_epi64(s1, _mm_sad_epu8(v, zero));
            const auto weight = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weights[at])); };
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weight(i)));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weight(i + 8)));
        }
        s2 = _mm_add_epi32(s2, _mm_shuffle_epi32(s2, _MM_SHUFFLE(1, 0, 3, 2)));
        s2 = _mm_add_epi32(s2, _mm_shuffle_epi32(s2, _MM_SHUFFLE(2, 3, 0, 1)));
        sum1 = uint32_t(_mm_cvtsi128_si32(s1) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s1, s1)))
            - bytes[covered] - bytes[covered + 1];
        sum2 = uint32_t(_mm_cvtsi128_si32(s2));
        return uint16_t(sum2 % 255 << 8 | sum1 % 255);
    }
#endif
    if (bytes.size() >= covered) {
        for (size_t i = 0; i < covered; ++i) {
            sum1 += bytes[i];
            sum2 += uint32_t(covered - i) * bytes[i];
        }
    } else {
        for (size_t i = 0; i < bytes.size(); ++i) {
            sum1 += bytes[i];
            sum2 += sum1;
        }
    }
    return uint16_t(sum2 % 255 << 8 | sum1 % 255);
}

Fields parsePayload(std::span<const uint8_t> bytes)
{
    if (bytes.size() != payloadSize || bytes[0] != 1)
        throw DecodeError::bad("unsupported protocol version");
    if (payloadChecksum(bytes) != (bytes[222] << 8 | bytes[223]))
        throw DecodeError::bad("checksum");

    Fields f;
    size_t cursor = 1;
    auto next = [&](size_t size) { return int64_t(readUnsigned(bytes, cursor, size)); };
    f.session = next(1);
    f.seq = next(2);
    f.flags = next(2);
    f.hp = next(2);
    f.power = next(2);
    f.powerType = next(1);
    f.level = next(1);
    f.xp = next(2);
    f.money = next(4);
    f.mapId = next(2);
    f.targetHp = next(2);
    f.targetLevel = next(1);
    f.targetClass = next(1);
    f.targetReaction = next(1);
    f.eventType = next(1);
    f.eventSeq = next(2);
    f.eventSmall = next(1);
    f.eventInt = next(4);
    auto& last = lastTexts;
    f.zone = readString(bytes, 33, 40, last[0]);
    f.subzone = readString(bytes, 74, 40, last[1]);
    f.targetName = readString(bytes, 115, 40, last[2]);
    f.eventText = readString(bytes, 156, 60, last[3]);
    return f;
}

} // namespace glimmerlink

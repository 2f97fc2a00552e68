#include "GlimmerlinkKit/decoding/payload.h"

#include "GlimmerlinkKit/decoding/bright_scan.h"

#include <algorithm>
#include <cmath>

namespace glimmerlink {

namespace {

constexpr int levels = 16;

// The pixel index of a lock coordinate, or -1 when it falls outside [0, size). A lock found in
// a frame always lies inside it; one built by hand may not, and must not lead us off the buffer.
int64_t indexWithin(double centre, int64_t size)
{
    if (!(centre > -1.0 && centre < double(size)))  // also refuses NaN
        return -1;
    const int64_t index = pixelIndex(centre);
    return index >= 0 && index < size ? index : -1;
}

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

QString readString(std::span<const uint8_t> bytes, size_t slot, size_t capacity)
{
    const size_t length = std::min<size_t>(bytes[slot], capacity);
    // Qt replaces every invalid UTF-8 sequence with U+FFFD, which is what the wire promises.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data() + slot + 1), qsizetype(length));
}

} // namespace

Cells decodeCells(const Frame& frame, const Lock& lock)
{
    if (frame.width != lock.width || frame.height != lock.height || !frame.valid())
        throw DecodeError::lockLost("frame size changed");

    std::array<int64_t, Grid::cols> xs;
    std::array<int64_t, Grid::rows> ys;
    for (int c = 0; c < Grid::cols; ++c)
        if ((xs[size_t(c)] = indexWithin(lock.cx[size_t(c)], frame.width)) < 0)
            throw DecodeError::lockLost("frame size changed");
    for (int r = 0; r < Grid::rows; ++r)
        if ((ys[size_t(r)] = indexWithin(lock.cy[size_t(r)], frame.height)) < 0)
            throw DecodeError::lockLost("frame size changed");

    uint8_t samples[Grid::rows][Grid::cols];
    for (int r = 0; r < Grid::rows; ++r) {
        const uint8_t* row = frame.pixels.data() + ys[size_t(r)] * frame.bytesPerRow + 1;
        for (int c = 0; c < Grid::cols; ++c)
            samples[r][c] = row[4 * xs[size_t(c)]];
    }

    // The add-on paints its 16 levels four times across row 1; the frame calibrates itself.
    std::array<double, levels> level;
    for (int k = 0; k < levels; ++k)
        level[size_t(k)] = (double(samples[1][1 + k]) + samples[1][17 + k] + samples[1][33 + k]
                            + samples[1][49 + k]) / 4;
    for (int k = 1; k < levels; ++k)
        if (level[size_t(k)] - level[size_t(k - 1)] < 2.0)
            throw DecodeError::lockLost("calibration ramp not increasing");
    const double mid = (level[0] + level[levels - 1]) / 2;

    for (int c = 0; c < Grid::cols; ++c)
        if ((samples[0][c] > mid) != (c % 2 == 0))
            throw DecodeError::lockLost("timing row");
    for (int r = 0; r < Grid::rows; ++r)
        if ((samples[r][0] > mid) != (r % 2 == 0))
            throw DecodeError::lockLost("timing column");

    // A sample's value is the number of thresholds at or below it; samples are bytes, so one
    // table per frame answers all 448 of them.
    // Threshold k sits between levels k and k + 1; the bytes from its ceiling up count it.
    std::array<uint8_t, 256> value;
    size_t from = 0;
    for (int k = 0; k < levels - 1; ++k) {
        const double threshold = (level[size_t(k)] + level[size_t(k) + 1]) / 2;
        const size_t to = size_t(std::clamp(std::ceil(threshold), 0.0, 256.0));
        std::fill(value.begin() + from, value.begin() + std::max(from, to), uint8_t(k));
        from = std::max(from, to);
    }
    std::fill(value.begin() + from, value.end(), uint8_t(levels - 1));

    Cells cells;
    size_t i = 0;
    for (int r = 2; r <= 8; ++r)
        for (int c = 1; c < Grid::cols; c += 2)
            cells.bytes[i++] = uint8_t(value[samples[r][c]] << 4 | value[samples[r][c + 1]]);

    cells.bars.player = barFraction(frame, lock, ys[9], mid);
    cells.bars.target = barFraction(frame, lock, ys[10], mid);
    return cells;
}

uint16_t payloadChecksum(std::span<const uint8_t> bytes)
{
    // Reducing modulo 255 once at the end gives the same residues as after every byte; over
    // 222 bytes the running sums stay far below 2^32.
    uint32_t sum1 = 0, sum2 = 0;
    for (size_t i = 0; i < payloadSize - 2 && i < bytes.size(); ++i) {
        sum1 += bytes[i];
        sum2 += sum1;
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
    f.zone = readString(bytes, 33, 40);
    f.subzone = readString(bytes, 74, 40);
    f.targetName = readString(bytes, 115, 40);
    f.eventText = readString(bytes, 156, 60);
    return f;
}

} // namespace glimmerlink

#include "GlimmerlinkKit/decoding/pxcf.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace glimmerlink::Pxcf {

namespace {

constexpr qint64 headerBytes = 16;
// Rows are read in steps of at most this much, so the buffer grows only as far as bytes
// actually arrive: a header promising 64 MiB in front of a short file costs at most one step more
// than the file.
constexpr uint64_t readStep = uint64_t(4) << 20;

// Reads exactly `count` bytes, which a device may hand out in pieces (a pipe gives at most
// what its writer has put in). Nothing when all came; else how the recording ends: `finished`
// when the input ends first, `readFailed` when reading fails.
std::optional<End> fill(QIODevice& device, char* to, qint64 count)
{
    while (count > 0) {
        const qint64 got = device.read(to, count);
        if (got < 0)
            return End::readFailed;
        if (got == 0)
            return End::finished;
        to += got;
        count -= got;
    }
    return std::nullopt;
}

} // namespace

End forEachFrame(QIODevice& device, const Visit& visit)
{
    // One buffer for every record; it only grows, to the largest record met so far.
    std::vector<uint8_t> rows;
    for (;;) {
        uint8_t header[headerBytes];
        if (const auto end = fill(device, reinterpret_cast<char*>(header), headerBytes))
            return *end;
        if (std::memcmp(header, "PXCF", 4) != 0)
            return End::finished;
        const uint64_t width = qFromLittleEndian<quint32>(header + 4);
        const uint64_t height = qFromLittleEndian<quint32>(header + 8);
        const uint64_t stride = qFromLittleEndian<quint32>(header + 12);
        if (stride < 4 * width)
            return End::finished;
        const uint64_t length = height * stride;  // two 32-bit factors: no overflow
        if (length > maxFrameBytes)
            return End::tooLarge;

        for (uint64_t have = 0; have < length;) {
            const uint64_t step = std::min(readStep, length - have);
            if (rows.size() < have + step)
                rows.resize(have + step);
            if (const auto end = fill(device, reinterpret_cast<char*>(rows.data() + have), qint64(step)))
                return *end;
            have += step;
        }
        const auto frame = Frame::make(int64_t(width), int64_t(height), int64_t(stride),
                                       {rows.data(), size_t(length)});
        if (!frame || !visit(*frame))
            return End::finished;
    }
}

End forEachFrame(const QString& path, const Visit& visit)
{
    QFile file(path);
    // Unbuffered: records go straight into the frame buffer, not through a second one.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return End::cannotOpen;
    return forEachFrame(file, visit);
}

} // namespace glimmerlink::Pxcf

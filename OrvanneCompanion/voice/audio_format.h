#pragma once
// The one sample layout the voice code passes around: interleaved signed 16-bit PCM in the
// machine's byte order. Every decoder converts to it, so an output only ever opens this.

#include <QtGlobal>

#include <chrono>
#include <cstdint>

namespace orvanne {

struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;

    [[nodiscard]] bool valid() const { return sampleRate > 0 && channels > 0; }
    [[nodiscard]] int bytesPerFrame() const { return channels * int(sizeof(std::int16_t)); }

    // How long `bytes` of PCM in this format play for.
    [[nodiscard]] std::chrono::milliseconds duration(qint64 bytes) const
    {
        if (!valid())
            return std::chrono::milliseconds(0);
        return std::chrono::milliseconds(bytes * 1000 / (qint64(sampleRate) * bytesPerFrame()));
    }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// The most speech one clip or streamed answer from the service may hold. Real lines last
// seconds; the bounds only keep an endless or bloated reply from filling memory, which it
// would do faster than it plays.
struct SpeechLimits {
    std::chrono::milliseconds longest = std::chrono::minutes(10);
    // Ten minutes at 320 kbit/s, MP3's highest rate.
    qint64 mostBytes = 600 * 320'000 / 8;

    [[nodiscard]] bool reached(const AudioFormat& format, qint64 pcmBytes, qint64 sourceBytes) const
    {
        return sourceBytes > mostBytes || format.duration(pcmBytes) >= longest;
    }
};

} // namespace orvanne

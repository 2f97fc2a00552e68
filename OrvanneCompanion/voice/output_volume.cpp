// The process's output volume, shared by every back end.

#include "OrvanneCompanion/voice/audio_output.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace orvanne {

namespace {
std::atomic<int> volume = 100;
} // namespace

void setOutputVolume(int percent)
{
    volume = std::clamp(percent, 0, 100);
}

int outputVolume()
{
    return volume;
}

void scaleSamples(const char* from, char* to, size_t bytes, int percent)
{
    // Byte by byte through memcpy: the buffers carry no promise of 16-bit alignment. A
    // factor of at most 1 never leaves the sample range, so nothing clips.
    for (size_t i = 0; i + 1 < bytes; i += sizeof(int16_t)) {
        int16_t sample = 0;
        std::memcpy(&sample, from + i, sizeof sample);
        sample = int16_t(int32_t(sample) * percent / 100);
        std::memcpy(to + i, &sample, sizeof sample);
    }
}

} // namespace orvanne

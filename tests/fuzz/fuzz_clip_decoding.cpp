// A moment's clip from the service, or any file given to the player: any bytes through the
// whole-clip decoder (libsndfile's containers and MP3), with small limits so that a tiny
// input claiming hours of audio is cut short instead of timing the run out.
#include "OrvanneCompanion/voice/clip_decoder.h"

#include <cstddef>
#include <cstdint>

using namespace orvanne;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool over = false;
    const auto clip = decodeClip(bytes, SpeechLimits{std::chrono::seconds(5), 1'000'000}, &over);
    if (clip && (over || !clip->format.valid() || clip->pcm.isEmpty()
                 || clip->pcm.size() % clip->format.bytesPerFrame() != 0))
        __builtin_trap();
    return 0;
}

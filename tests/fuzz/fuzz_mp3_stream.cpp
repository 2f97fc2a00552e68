// A streamed MP3 answer as it might arrive off the network: any bytes, cut into pieces of any
// size, fed to the incremental decoder one piece at a time. The first bytes choose the cuts.
#include "OrvanneCompanion/voice/mp3_stream_decoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

using namespace orvanne;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    qint64 pcmBytes = 0;
    auto decoder = makeMp3StreamDecoder({
        .format = [](AudioFormat format) {
            if (format.sampleRate <= 0 || format.channels <= 0)
                __builtin_trap();
        },
        .audio = [&](QByteArray pcm, qint64 sourceBytes) {
            pcmBytes += pcm.size();
            if (sourceBytes < 0)
                __builtin_trap();
        },
    });
    if (!decoder)
        return 0;
    while (input.remaining_bytes() > 0) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 4096);
        const std::string bytes = input.ConsumeBytesAsString(piece);
        decoder->feed(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    return 0;
}

// A recording's bytes through the whole --decode path: records read one at a time, frames,
// grid search, cells, payload, state and events, tracker and JSON lines. The first byte sets
// how many bytes each read hands out (1 to 255; 0 for all that is asked), as a pipe would, so
// records split anywhere are read too.

#include "GlimmerlinkKit/decoding/decode_file.h"
#include "tests/decoding/trickle_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    if (size == 0)
        return 0;
    glimmerlink::testing::TrickleDevice recording(data + 1, size - 1, qint64(data[0]));
    glimmerlink::DecodeFile::decode(recording, sink);
    return 0;
}

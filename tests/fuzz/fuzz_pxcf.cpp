// A recording's bytes through the whole --decode path: records, frames, grid search, cells,
// payload, state and events, tracker and JSON lines.

#include "GlimmerlinkKit/decoding/decode_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = std::fopen("/dev/null", "w");
    glimmerlink::DecodeFile::decode({data, size}, sink);
    return 0;
}

// Raw frames through the grid search and, with the lock it finds or one made up from the input,
// through cell decoding, payload parsing and conversion.

#include "GlimmerlinkKit/decoding/game_state.h"
#include "tests/fuzz/frame_input.h"

using namespace glimmerlink;

namespace {

void decode(const Frame& frame, const Lock& lock)
{
    try {
        const Cells cells = decodeCells(frame, lock);
        const Fields fields = parsePayload(cells.bytes);
        toState(fields, cells.bars);
        toEvent(fields);
    } catch (const DecodeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < fuzzing::frameHeaderSize)
        return 0;
    const auto h = fuzzing::readFrameHeader(data);
    const std::span<const uint8_t> pixels(data + fuzzing::frameHeaderSize, size - fuzzing::frameHeaderSize);
    // Built field by field, as a careless caller might: the decoder must check it itself.
    const Frame frame{h.width, h.height, 4 * h.width + h.padding, pixels};

    const auto found = findGrid(frame);
    if (found)
        decode(frame, *found);

    Lock made;
    for (int c = 0; c < Grid::cols; ++c)
        made.cx[size_t(c)] = h.lockX + h.lockPitch * c;
    for (int r = 0; r < Grid::rows; ++r)
        made.cy[size_t(r)] = h.lockY + h.lockPitchY * r;
    made.width = frame.width;
    made.height = frame.height;
    decode(frame, made);

    try {
        parsePayload(pixels.first(std::min(pixels.size(), payloadSize)));
    } catch (const DecodeError&) {
    }
    return 0;
}

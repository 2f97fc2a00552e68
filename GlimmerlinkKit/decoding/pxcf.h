#pragma once
// Walking a PXCF recording: 16-byte records ("PXCF", width, height, bytes per row, all
// little-endian) each followed by its rows, back to back with no file header.

#include "GlimmerlinkKit/decoding/frame.h"

#include <cstdint>
#include <functional>
#include <span>

namespace glimmerlink::Pxcf {

// Calls `visit` for each frame in order. A wrong magic, a truncated record or trailing bytes
// shorter than a header end the walk quietly: what came before stands, as in a recording cut
// off when the game was closed. The frame borrows `data` and is valid only during the call.
// Record headers whose rows are narrower than their pixels count as truncated, so no frame
// handed out can be read outside `data`.
void forEachFrame(std::span<const uint8_t> data, const std::function<void(const Frame&)>& visit);

} // namespace glimmerlink::Pxcf

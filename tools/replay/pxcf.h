#pragma once
// Walking a PXCF recording: 16-byte records ("PXCF", width, height, bytes per row, all
// little-endian) each followed by its rows, back to back with no file header.

#include "GlimmerlinkKit/decoding/frame.h"

#include <QByteArray>

#include <functional>

namespace glimmerlink::Pxcf {

// Calls `visit` for each frame in order. A wrong magic, a truncated record or trailing bytes
// shorter than a header end the walk quietly: what came before stands, as in a recording cut
// off when the game was closed. The frame borrows `data` and is valid only during the call.
void forEachFrame(const QByteArray& data, const std::function<void(const Frame&)>& visit);

} // namespace glimmerlink::Pxcf

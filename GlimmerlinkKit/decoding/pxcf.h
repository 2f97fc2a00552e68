#pragma once
// Reading a PXCF recording: 16-byte records ("PXCF", width, height, bytes per row, all
// little-endian) each followed by its rows, back to back with no file header.

#include "GlimmerlinkKit/decoding/frame.h"

#include <QString>

#include <cstdint>
#include <functional>

class QIODevice;

namespace glimmerlink::Pxcf {

// The largest record read: 64 MiB of rows, twenty times a 2560 × 320 capture strip. Records
// are read one at a time into one buffer, so this (and not the length of the recording) bounds
// the memory a recording takes, even an endless one from a pipe.
inline constexpr uint64_t maxFrameBytes = uint64_t(64) << 20;

// How reading ended. `finished` covers the end of the input and every record that ends the
// walk quietly, as in a recording cut off when the game was closed: a wrong magic, a record
// cut short, rows narrower than their pixels, trailing bytes shorter than a header.
enum class End { finished, tooLarge, cannotOpen, readFailed };

// Called for each frame; returns whether to go on (false ends the walk as `finished`).
using Visit = std::function<bool(const Frame&)>;

// Calls `visit` for each frame in order, reading record by record from `device` (open for
// reading; a file, a pipe or a buffer, whose reads wait for data or the end). The frame is
// valid only during the call. Reads no further than the record that ends the walk.
End forEachFrame(QIODevice& device, const Visit& visit);

// The same over the file at `path`; a pipe or a device file such as /dev/stdin works too.
End forEachFrame(const QString& path, const Visit& visit);

} // namespace glimmerlink::Pxcf

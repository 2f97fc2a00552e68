#pragma once
// The --decode mode: a PXCF recording in, one JSON line per tracker output out.

#include "GlimmerlinkKit/decoding/tracker.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <span>

namespace glimmerlink::DecodeFile {

// Exit code: 1 when the file cannot be read, else 0.
int run(const QString& path, FILE* out = stdout);

// The same over a recording already in memory: every record up to the first that is not one
// (wrong magic, truncated, rows narrower than their pixels) is fed to one tracker.
void decode(std::span<const uint8_t> recording, FILE* out);

// One compact line, keys sorted; empty when serialisation fails.
QByteArray json(const Tracker::Output& output);

} // namespace glimmerlink::DecodeFile

#pragma once
// The --decode mode: a PXCF recording in, one JSON line per tracker output out.

#include "GlimmerlinkKit/decoding/tracker.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace glimmerlink::DecodeFile {

// Exit code: 1 when the file cannot be read, else 0.
int run(const QString& path, FILE* out = stdout);

// One compact line, keys sorted; empty when serialisation fails.
QByteArray json(const Tracker::Output& output);

} // namespace glimmerlink::DecodeFile

#pragma once
// The --decode mode: a PXCF recording in, one JSON line per tracker output out.

#include "GlimmerlinkKit/decoding/pxcf.h"
#include "GlimmerlinkKit/decoding/tracker.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

class QIODevice;

namespace glimmerlink::DecodeFile {

// Exit code: 1 when the file cannot be read or the lines cannot be written (a full disk), with
// a message on standard error; else 0. A record too large to be a capture ends the decoding
// with a message and exit code 0, like any other record that ends it.
int run(const QString& path, FILE* out = stdout);

// The same over a recording open for reading, one record at a time: every record up to the
// first that is not one (wrong magic, truncated, rows narrower than their pixels) is fed to one
// tracker. Flushes `out` but leaves checking it to the caller.
Pxcf::End decode(QIODevice& recording, FILE* out);

// How a command that read the recording at `path` and wrote its lines to `out` ends: flushes
// `out`, says on standard error what went wrong, prefixed with `command`, and gives the exit
// code of `run`.
int exitCode(Pxcf::End end, FILE* out, const char* command, const QString& path);

// One compact line, keys sorted; empty when serialisation fails.
QByteArray json(const Tracker::Output& output);

} // namespace glimmerlink::DecodeFile

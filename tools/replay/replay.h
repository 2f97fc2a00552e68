#pragma once
// Replays a recording of the add-on through tracker, watcher and gate on a simulated clock and
// prints, one JSON line per moment that would be spoken, what the companion would say.

#include <QString>

#include <cstdint>
#include <cstdio>

namespace glimmerlink::Replay {

struct Options {
    bool chinese = false;        // the built-in lines in Chinese instead of English
    int64_t intervalMs = 100;    // simulated time between two frames
    double quietSeconds = 480;   // every silence before an idle remark lasts this long
};

// Reads the recording one record at a time, so a pipe that never ends runs in constant memory.
// Exit code: 1 when the file cannot be read or the lines cannot be written (a full disk), with
// a message on standard error; else 0 (a record too large to be a capture ends the replay with
// a message, like any other record that ends it).
int run(const QString& path, const Options& options, FILE* out = stdout);

} // namespace glimmerlink::Replay

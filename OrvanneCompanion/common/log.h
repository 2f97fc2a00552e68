#pragma once

#include <QString>

// The application's one diagnostic channel: an append-only UTF-8 text file, one line per
// call, "2025-03-01T18:04:05Z message". No levels, no console or system-log output.
namespace orvanne::Log {

// The writer thread's label. Linux keeps only 15 characters of a thread's name, so tools
// such as top show "tarsel.companio".
inline constexpr const char* queueLabel = "tarsel.companion.log";

// Once the file has grown past this many bytes it is deleted before the next line, so the
// log never needs a rotation scheme of its own.
inline constexpr qint64 maxBytes = 1'000'000;

// "$XDG_STATE_HOME/Orvanne/Orvanne Companion.log" (default ~/.local/state/Orvanne), fixed
// at the first call.
[[nodiscard]] QString path();

// Callable from any thread; returns at once. The timestamp is the moment of the call; the
// file work happens on the writer thread, in call order. Failures lose the line silently.
void write(const QString& message);

// Blocks until every line handed to write() before this call is on disk (or lost). For
// quitting and for tests; write() itself never waits.
void flush();

} // namespace orvanne::Log

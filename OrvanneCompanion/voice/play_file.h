#pragma once
// The --play mode: a local MP3 file fed through the stream player in the same 2048-byte
// chunks a streamed answer gets, with a pause after each (PLAY_DELAY_MS, read again for
// every chunk, 20 ms when absent or not a whole number), then
// "played <size> bytes in <seconds> s" once the audio has played.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <cstdio>
#include <optional>

namespace orvanne::PlayFile {

// Exit code: 0 when played (also when the file held no playable MP3), 1 when the file
// cannot be read, 2 when PLAY_DELAY_MS is out of range (a message on `err` says why).
QCoro::Task<int> run(QString path, FILE* out = stdout, FILE* err = stderr);

// The pause for one value of PLAY_DELAY_MS (absent: a null array): 20 ms when absent or
// not a decimal integer, nullopt when negative or longer than 2^64 nanoseconds.
std::optional<std::chrono::milliseconds> delayFrom(const QByteArray& value);

} // namespace orvanne::PlayFile

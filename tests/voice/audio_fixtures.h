#pragma once
// Audio made at test time with sox and lame, so the fixtures are plain to read: a sine
// tone of a known length, encoded as MP3 at a known bit rate, or kept as WAV.

#include <QByteArray>
#include <QString>

namespace orvanne::testing {

// A 440 Hz tone of `seconds`, mono 44.1 kHz, as MP3 at `kbps` (constant bit rate).
// Empty when sox or lame failed.
QByteArray toneMp3(double seconds, int kbps = 128);
// The same tone in the container sox writes for `extension` ("wav", "flac", "ogg").
QByteArray toneFile(double seconds, const QString& extension);
// Writes `bytes` to a new file in a folder that lives as long as the test binary.
QString writeTemporary(const QString& name, const QByteArray& bytes);

} // namespace orvanne::testing

#pragma once
// Complete audio clips (service voice lines are MP3; WAV, FLAC and Ogg are accepted too)
// decoded whole into PCM before they play.

#include "OrvanneCompanion/voice/audio_format.h"

#include <QByteArray>

#include <optional>

namespace orvanne {

struct DecodedClip {
    AudioFormat format;
    QByteArray pcm;
};

// nullopt when the bytes are not audio this platform can decode, or hold no samples.
std::optional<DecodedClip> decodeClip(const QByteArray& bytes);

} // namespace orvanne

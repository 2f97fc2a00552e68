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

// nullopt when the bytes are not audio this platform can decode, hold no samples, or go past
// the limits (then `overLimits`, when given, is set): decoding stops there, so a small
// file of endless silence costs no more than the limits.
std::optional<DecodedClip> decodeClip(const QByteArray& bytes, SpeechLimits limits = {},
                                      bool* overLimits = nullptr);

} // namespace orvanne

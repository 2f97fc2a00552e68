#pragma once
// Incremental MP3 parsing: bytes go in as they arrive, PCM comes out frame by frame. The
// stream's format is reported once, before its first audio; every batch of audio carries
// the number of MP3 bytes it was decoded from, which is what the stream player's start
// threshold counts (tags and junk between frames are not audio and do not count).

#include "OrvanneCompanion/voice/audio_format.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace orvanne {

class Mp3StreamDecoder {
public:
    struct Callbacks {
        std::function<void(AudioFormat)> format;
        std::function<void(QByteArray pcm, qint64 sourceBytes)> audio;
    };

    virtual ~Mp3StreamDecoder() = default;

    // Parses what can be parsed of the bytes fed so far; the callbacks run synchronously,
    // on the feeding thread.
    virtual void feed(const QByteArray& bytes) = 0;
};

// The MP3 parser of this platform; nullptr when it cannot be set up.
std::unique_ptr<Mp3StreamDecoder> makeMp3StreamDecoder(Mp3StreamDecoder::Callbacks callbacks);

} // namespace orvanne

#pragma once
// One stream of PCM to the sound system, playing buffers in the order they were enqueued.
// It is opened paused: the stream player fills it first and starts it once enough has
// arrived, and a stop plays everything enqueued before it reports that the stream is idle.

#include "OrvanneCompanion/voice/audio_format.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

namespace orvanne {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Connects to the sound system and opens a paused stream. False when it cannot, in
    // which case nothing else on this object does anything.
    virtual bool open(AudioFormat format) = 0;

    // Appends PCM in the opened format. Callable from any thread.
    virtual void enqueue(QByteArray pcm) = 0;

    // Lets the enqueued audio play. False when the sound system refused.
    virtual bool start() = 0;

    // Asks the stream to play all it holds and then stop. `stopped` runs once, on the
    // output's own thread, when the last sample has played. False when the request was
    // refused; `stopped` is then never called.
    virtual bool stop(std::function<void()> stopped) = 0;
};

// How long to wait for a stop of `pcmBytes` of enqueued audio before giving up on the
// sound server: all of it playing from the start, and then some.
inline std::chrono::milliseconds stopGuard(AudioFormat format, qint64 pcmBytes)
{
    return format.duration(pcmBytes) + std::chrono::seconds(3);
}

// The sound system of this platform.
std::unique_ptr<AudioOutput> makeAudioOutput();

// The volume every output of this process plays at, 0 to 100 (100 unless set), linear in
// amplitude. Outputs scale each sample by it as they hand audio to the sound system, so a
// change reaches the lines already playing within the server's short buffer, without opening
// anything anew; and it is ours alone, apart from the desktop mixer's volume for the program.
// Callable from any thread.
void setOutputVolume(int percent);
[[nodiscard]] int outputVolume();

// Scales `bytes` of signed 16-bit samples from `from` into `to` by `percent` / 100.
void scaleSamples(const char* from, char* to, size_t bytes, int percent);

} // namespace orvanne

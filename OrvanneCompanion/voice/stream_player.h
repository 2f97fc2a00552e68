#pragma once
// Plays an MP3 answer while it is still arriving: the bytes are parsed as they are fed,
// the output is opened once the stream's format is known, and playback starts when 6000
// bytes of audio are enqueued (or at `finish` for a shorter answer). `finish` returns when
// the last sample has played. Used on the main thread; the output reports the end of
// playback from its own thread.

#include "OrvanneCompanion/voice/audio_output.h"
#include "OrvanneCompanion/voice/completion.h"
#include "OrvanneCompanion/voice/mp3_stream_decoder.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>

namespace orvanne {

class StreamPlayer {
public:
    // How much is fed at a time, both by the speaker and by the play-file command.
    static constexpr qsizetype feedChunk = 2048;
    // Enough MP3 for a few hundred milliseconds at speech bit rates: playback that starts
    // here rarely runs dry while the rest of the answer arrives.
    static constexpr qint64 startThreshold = 6000;

    explicit StreamPlayer(SpeechLimits limits = {});
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Takes nothing more once full().
    void feed(const QByteArray& bytes);
    // The stream has reached its limits: what it holds still plays; the rest is not wanted.
    [[nodiscard]] bool full() const { return m_full; }

    // Plays out what was fed and returns when it has played; at once when the stream
    // never became playable MP3.
    QCoro::Task<> finish();

    // MP3 bytes whose audio has been enqueued so far.
    [[nodiscard]] qint64 buffered() const { return m_buffered; }
    [[nodiscard]] bool started() const { return m_started; }

private:
    void openOutput(AudioFormat format);
    void enqueue(QByteArray pcm, qint64 sourceBytes);

    SpeechLimits m_limits;
    std::unique_ptr<Mp3StreamDecoder> m_parser;
    std::unique_ptr<AudioOutput> m_queue;
    AudioFormat m_format;
    qint64 m_buffered = 0;
    qint64 m_pcmBytes = 0;
    qint64 m_fed = 0;
    bool m_full = false;
    bool m_started = false;
    bool m_formatChanged = false;
    Completion m_done;
};

} // namespace orvanne

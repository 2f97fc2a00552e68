#pragma once
// The companion's one mouth: a complete clip (a service voice line), an answer that is
// still streaming in, or text for the local synthesiser. Each operation returns when the
// speech has finished playing, which is what lets the speech queue play one utterance
// after the other; the speech queue never starts a second one before the first returned.
// Main thread only.

#include "OrvanneCompanion/voice/audio_format.h"
#include "OrvanneCompanion/voice/audio_output.h"
#include "OrvanneCompanion/voice/completion.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace orvanne {

class Speaker {
public:
    // A streamed reply body: each call yields the next piece, nullopt at the end (or when
    // the transfer failed: whatever arrived until then is still played).
    using ChunkSource = std::function<QCoro::Task<std::optional<QByteArray>>()>;

    // `language` is the interface language code ("zh", "zh-Hant", "en" or "ja"); it picks
    // the synthesiser's voice.
    explicit Speaker(QString language = QStringLiteral("en"));
    ~Speaker();
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    void setLanguage(QString language) { m_language = std::move(language); }
    [[nodiscard]] const QString& language() const { return m_language; }

    // The synthesiser locale for an interface language: "zh-TW" for Traditional Chinese,
    // "zh-CN" for any other Chinese, "ja-JP", and "en-US" for everything else.
    [[nodiscard]] static QString voiceLocale(const QString& language);

    // Returns when the clip has played, or at once when it cannot be decoded or goes past
    // the limits (a log line says which).
    QCoro::Task<> play(QByteArray clip, SpeechLimits limits = {});
    // Returns when the last synthesised sample has played.
    QCoro::Task<> say(QString text);
    // Feeds the stream player in 2048-byte chunks as the source yields; returns when the
    // streamed audio has played. A stream that reaches the limits is read no further (a log
    // line says so) and plays what it holds, like a transfer that broke off.
    QCoro::Task<> stream(ChunkSource next, SpeechLimits limits = {});

    // Wakes the caller of the clip or line in progress; late or repeated calls do nothing.
    void finish();

private:
    AudioOutput* openPlayer(AudioFormat format);
    void release();

    QString m_language;
    // The output of the current or last clip or line, kept so it lives while it plays.
    std::unique_ptr<AudioOutput> m_player;
    std::optional<Completion> m_finished;
    std::thread m_synthesis;
    std::atomic<bool> m_cancelled = false;
    // Closes the output once nothing has played for a while (see speaker.cpp).
    QTimer m_idle;
    // Expires with the speaker: a clip or line still waiting when the speaker goes wakes up
    // to find it gone and ends without touching it.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

} // namespace orvanne

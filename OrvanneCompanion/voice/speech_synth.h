#pragma once
// The local speech synthesiser: text in, PCM out, in a voice chosen by a locale code
// ("zh-TW", "zh-CN", "ja-JP", "en-US"). It renders faster than real time and hands its
// audio over in small pieces, so speaking can start before the whole line is rendered.

#include "OrvanneCompanion/voice/audio_format.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace orvanne {

class SpeechSynth {
public:
    virtual ~SpeechSynth() = default;

    // The format of everything `render` produces; invalid when the synthesiser is missing.
    [[nodiscard]] virtual AudioFormat format() const = 0;

    // The name of the voice that speaks `locale`: the synthesiser's default voice when it
    // has none for it.
    [[nodiscard]] virtual QString voiceFor(const QString& locale) = 0;

    // Renders `text` on the calling thread, handing each piece of audio to `audio` as it is
    // made; returns when the text is done or `audio` returned false (stop). Calls from
    // several threads take turns. False when the text could not be rendered.
    virtual bool render(const QString& text, const QString& locale, const std::function<bool(QByteArray)>& audio) = 0;
};

// The synthesiser of this platform, shared by the whole process.
SpeechSynth& speechSynth();

} // namespace orvanne

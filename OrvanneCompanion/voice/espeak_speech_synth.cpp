// SpeechSynth on libespeak-ng, in process, in synchronous mode: espeak hands each rendered
// piece to our callback and we pass it on; nothing of espeak's own audio output is used.
// espeak keeps one global state, so every call holds `m_lock`.

#include "OrvanneCompanion/voice/speech_synth.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace orvanne {
namespace {

// Small pieces, so the first sound reaches the output a few tens of milliseconds after
// the line was given.
constexpr int pieceMilliseconds = 20;

class EspeakSpeechSynth final : public SpeechSynth {
public:
    EspeakSpeechSynth()
    {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, pieceMilliseconds, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (rate <= 0)
            return;
        m_format = AudioFormat{rate, 1};
        espeak_SetSynthCallback(&EspeakSpeechSynth::onAudio);
    }

    AudioFormat format() const override { return m_format; }

    QString voiceFor(const QString& locale) override
    {
        std::lock_guard guard(m_lock);
        if (!m_format.valid())
            return {};
        selectVoice(locale);
        const espeak_VOICE* voice = espeak_GetCurrentVoice();
        return voice && voice->name ? QString::fromUtf8(voice->name) : QString();
    }

    bool render(const QString& text, const QString& locale, const std::function<bool(QByteArray)>& audio) override
    {
        std::lock_guard guard(m_lock);
        if (!m_format.valid())
            return false;
        selectVoice(locale);
        const QByteArray utf8 = text.toUtf8();
        s_audio = &audio;
        const espeak_ERROR result = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                                 espeakCHARS_UTF8, nullptr, nullptr);
        s_audio = nullptr;
        return result == EE_OK;
    }

private:
    // espeak names languages in lower case ("zh-tw") and matches them by prefix, so
    // "zh-tw" finds the Mandarin voice listed as "zh".
    static void selectVoice(const QString& locale)
    {
        const QByteArray language = locale.toLower().toUtf8();
        espeak_VOICE wanted{};
        wanted.languages = language.constData();
        if (espeak_SetVoiceByProperties(&wanted) != EE_OK)
            espeak_SetVoiceByName("default");
    }

    static int onAudio(short* samples, int count, espeak_EVENT*)
    {
        if (!s_audio || !samples || count <= 0)
            return 0;
        const bool more = (*s_audio)(QByteArray(reinterpret_cast<const char*>(samples), qsizetype(count) * qsizetype(sizeof(short))));
        return more ? 0 : 1;
    }

    std::mutex m_lock;
    AudioFormat m_format;
    // The sink of the render in progress; espeak's callback has no context of its own in
    // synchronous mode, and `m_lock` keeps renders from overlapping.
    static inline const std::function<bool(QByteArray)>* s_audio = nullptr;
};

} // namespace

SpeechSynth& speechSynth()
{
    static EspeakSpeechSynth synth;
    return synth;
}

} // namespace orvanne

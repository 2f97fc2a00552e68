// Clips and local speech through the Speaker, heard on the null sink's monitor.

#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "OrvanneCompanion/voice/speech_synth.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/heard.h"

#include <gtest/gtest.h>

namespace orvanne {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;

using SpeakerTest = testing::HeardTest;

struct Line {
    const char* language;
    const char* text;
    // The voice the synthesiser must pick for the language.
    const char* voice;
};

void PrintTo(const Line& row, std::ostream* out) { *out << row.language; }

class SayInEachLanguage : public SpeakerTest, public ::testing::WithParamInterface<Line> { };

TEST_P(SayInEachLanguage, SpeaksInTheLanguagesVoiceAndReturnsAfterTheLastSample)
{
    const Line& row = GetParam();
    Speaker speaker(QString::fromUtf8(row.language));
    EXPECT_TRUE(speechSynth().voiceFor(Speaker::voiceLocale(speaker.language())).contains(QString::fromUtf8(row.voice)));

    QCoro::waitFor(speaker.say(QString::fromUtf8(row.text)));
    const auto returned = MonitorRecorder::Clock::now();
    heard.settle();

    EXPECT_GE(heard.audibleSpan(), 300ms) << "the line was barely heard";
    testing::expectReturnedAfterPlaying(heard, returned);
}

INSTANTIATE_TEST_SUITE_P(
    Voice, SayInEachLanguage,
    ::testing::Values(Line{"en", "Careful, your health is low.", "English (America)"},
                      Line{"zh", "小心，你的生命值很低。", "Mandarin"},
                      Line{"zh-Hant", "小心，你的生命值很低。", "Mandarin"},
                      Line{"ja", "気をつけて、体力が少ないよ。", "Japanese"},
                      // A language the table does not know speaks with the US English voice.
                      Line{"fr", "Careful, your health is low.", "English (America)"}),
    [](const auto& info) { return QString::fromUtf8(info.param.language).remove(QLatin1Char('-')).toStdString(); });

TEST(SpeakerVoices, InterfaceLanguagesMapToSynthesiserLocales)
{
    const std::vector<std::pair<QString, QString>> rows = {
        {"zh-Hant", "zh-TW"}, {"zh", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"ja", "ja-JP"}, {"en", "en-US"}, {"", "en-US"}, {"ja-JP", "en-US"},
    };
    for (const auto& [language, locale] : rows)
        EXPECT_EQ(Speaker::voiceLocale(language), locale) << language.toStdString();
}

TEST_F(SpeakerTest, EmptyLineReturnsWithoutSound)
{
    Speaker speaker;
    QCoro::waitFor(speaker.say(QString()));
    heard.settle(300ms);
    EXPECT_FALSE(heard.heardAnything());
}

struct Clip {
    const char* name;
    QByteArray (*bytes)();
    // How long the clip plays; 0 for bytes that are not audio.
    std::chrono::milliseconds length;
};

// CTest lists each row by its name.
void PrintTo(const Clip& row, std::ostream* out) { *out << row.name; }

class PlayClips : public SpeakerTest, public ::testing::WithParamInterface<Clip> { };

TEST_P(PlayClips, PlayToTheEndOrReturnAtOnce)
{
    const Clip& row = GetParam();
    const QByteArray bytes = row.bytes();
    Speaker speaker;
    QCoro::Task<> playing = speaker.play(bytes);
    if (row.length == 0ms) {
        EXPECT_TRUE(playing.isReady()) << "bytes that are not audio must not be waited for";
        heard.settle(400ms);
        EXPECT_FALSE(heard.heardAnything());
        return;
    }
    QCoro::waitFor(std::move(playing));
    const auto returned = MonitorRecorder::Clock::now();
    heard.settle();
    testing::expectHeardFor(heard, row.length);
    testing::expectReturnedAfterPlaying(heard, returned);
}

INSTANTIATE_TEST_SUITE_P(
    Voice, PlayClips,
    ::testing::Values(Clip{"Mp3", [] { return testing::toneMp3(1.5); }, 1500ms},
                      Clip{"Wav", [] { return testing::toneFile(1.0, QStringLiteral("wav")); }, 1000ms},
                      Clip{"Flac", [] { return testing::toneFile(1.0, QStringLiteral("flac")); }, 1000ms},
                      Clip{"Ogg", [] { return testing::toneFile(1.0, QStringLiteral("ogg")); }, 1000ms},
                      Clip{"Text", [] { return QByteArray("<html><body>502 Bad Gateway</body></html>\n").repeated(50); }, 0ms},
                      Clip{"Empty", [] { return QByteArray(); }, 0ms},
                      Clip{"TruncatedWaveHeader", [] { return testing::toneFile(1.0, QStringLiteral("wav")).left(30); }, 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeakerTest, LateFinishIsHarmless)
{
    Speaker speaker;
    speaker.finish();
    QCoro::waitFor(speaker.play(testing::toneMp3(0.5)));
    speaker.finish();
    speaker.finish();
    heard.settle();
    testing::expectHeardFor(heard, 500ms);
}

} // namespace
} // namespace orvanne

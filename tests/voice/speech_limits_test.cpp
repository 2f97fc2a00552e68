// Speech from the service is bounded: an endless streamed answer stops being read at its
// limits and plays what it holds; a clip past them is refused without being decoded whole.

#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/heard.h"

#include <gtest/gtest.h>

namespace orvanne {
namespace {

using namespace std::chrono_literals;

// ---- an endless streamed answer ----------------------------------------------------------------

struct EndlessCase {
    const char* name;
    SpeechLimits limits;
    std::chrono::milliseconds expectedLength;  // what is heard once the limit stops the stream
};

// One second of tone, sent again and again in 1500-byte pieces: an answer that never ends.
struct EndlessBody {
    QByteArray second;
    qint64 delivered = 0;
    // Gives up long after any limit under test, so a broken limit fails instead of hanging.
    qint64 giveUpAt = 0;
};

class EndlessStream : public testing::HeardTest, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessStream, StopsReadingAtTheLimitAndPlaysWhatItHolds)
{
    const EndlessCase& c = GetParam();
    auto body = std::make_shared<EndlessBody>();
    body->second = testing::toneMp3(1.0);  // 128 kbit/s: 16 kB a second
    ASSERT_FALSE(body->second.isEmpty());
    body->giveUpAt = 10 * body->second.size();
    Speaker::ChunkSource next = [body]() -> QCoro::Task<std::optional<QByteArray>> {
        if (body->delivered >= body->giveUpAt)
            co_return std::nullopt;
        const qsizetype at = qsizetype(body->delivered % body->second.size());
        const QByteArray piece = body->second.mid(at, 1500);
        body->delivered += piece.size();
        co_return piece;
    };

    Speaker speaker;
    QCoro::waitFor(speaker.stream(next, c.limits));
    heard.settle();

    EXPECT_LT(body->delivered, 4 * body->second.size()) << "read on past the limit";
    testing::expectHeardFor(heard, c.expectedLength, 300ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndlessStream,
    ::testing::Values(EndlessCase{"decodedLength", SpeechLimits{2s, 24'000'000}, 2s},
                      // 40 000 bytes of 128 kbit/s MP3 last 2.5 s, less the encoder's silent
                      // padding at each of the two joins.
                      EndlessCase{"bytes", SpeechLimits{std::chrono::minutes(10), 40'000}, 2300ms}),
    [](const auto& info) { return info.param.name; });

// ---- clips -------------------------------------------------------------------------------------

struct ClipCase {
    const char* name;
    QByteArray (*make)();
    SpeechLimits limits;
    bool decoded;
    bool over;
};

QByteArray mp3ThreeSeconds() { return testing::toneMp3(3.0); }
QByteArray wavThreeSeconds() { return testing::toneFile(3.0, QStringLiteral("wav")); }
QByteArray flacThreeSeconds() { return testing::toneFile(3.0, QStringLiteral("flac")); }
QByteArray notAudio() { return QByteArray(5000, 'x'); }

class ClipLimits : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipLimits, AClipPastTheLimitsIsRefusedAndSaysSo)
{
    const ClipCase& c = GetParam();
    const QByteArray bytes = c.make();
    ASSERT_FALSE(bytes.isEmpty());
    bool over = !c.over;
    const auto clip = decodeClip(bytes, c.limits, &over);
    EXPECT_EQ(clip.has_value(), c.decoded);
    EXPECT_EQ(over, c.over);
    if (clip)
        EXPECT_GE(clip->format.duration(clip->pcm.size()), 2900ms);
}

constexpr qint64 plenty = 24'000'000;

INSTANTIATE_TEST_SUITE_P(
    Table, ClipLimits,
    ::testing::Values(ClipCase{"mp3Within", mp3ThreeSeconds, SpeechLimits{4s, plenty}, true, false},
                      ClipCase{"mp3TooLong", mp3ThreeSeconds, SpeechLimits{2s, plenty}, false, true},
                      ClipCase{"mp3TooManyBytes", mp3ThreeSeconds, SpeechLimits{4s, 20'000}, false, true},
                      ClipCase{"wavWithin", wavThreeSeconds, SpeechLimits{4s, plenty}, true, false},
                      ClipCase{"wavTooLong", wavThreeSeconds, SpeechLimits{2s, plenty}, false, true},
                      ClipCase{"flacTooLong", flacThreeSeconds, SpeechLimits{2s, plenty}, false, true},
                      ClipCase{"notAudio", notAudio, SpeechLimits{}, false, false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace orvanne

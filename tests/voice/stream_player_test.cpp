// The streamed answer path, heard on the null sink's monitor.

#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "OrvanneCompanion/voice/stream_player.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/heard.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvanne {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;

std::chrono::milliseconds lengthOf(const QByteArray& mp3)
{
    const auto clip = decodeClip(mp3);
    return clip ? clip->format.duration(clip->pcm.size()) : 0ms;
}

// A reply body arriving piece by piece, as a slow connection delivers it.
struct SlowBody {
    QByteArray bytes;
    qsizetype piece = 0;
    std::chrono::milliseconds gap{0};
    // The source breaks off with an error once this much was delivered.
    qsizetype breaksAt = -1;
    qsizetype delivered = 0;
    MonitorRecorder::Clock::time_point lastDelivered = {};
};

QCoro::Task<std::optional<QByteArray>> nextPiece(std::shared_ptr<SlowBody> body)
{
    if (body->breaksAt >= 0 && body->delivered >= body->breaksAt)
        throw std::runtime_error("connection reset");
    if (body->delivered >= body->bytes.size())
        co_return std::nullopt;
    co_await QCoro::sleepFor(body->gap);
    const QByteArray piece = body->bytes.mid(body->delivered, body->piece);
    body->delivered += piece.size();
    body->lastDelivered = MonitorRecorder::Clock::now();
    co_return piece;
}

Speaker::ChunkSource sourceOf(std::shared_ptr<SlowBody> body)
{
    return [body] { return nextPiece(body); };
}

using StreamPlayerTest = testing::HeardTest;

TEST_F(StreamPlayerTest, LongAnswerIsHeardBeforeItsLastByteArrivesAndPlaysToTheEnd)
{
    // About 100 kB: six seconds at 128 kbit/s, delivered in two seconds.
    const QByteArray answer = testing::toneMp3(6.0);
    ASSERT_GT(answer.size(), 90'000);
    auto body = std::make_shared<SlowBody>(SlowBody{answer, 1500, 30ms});
    Speaker speaker;

    QCoro::waitFor(speaker.stream(sourceOf(body)));
    const auto returned = MonitorRecorder::Clock::now();
    heard.settle();

    const auto first = heard.firstAudible();
    ASSERT_TRUE(first.has_value());
    EXPECT_LT(*first, body->lastDelivered) << "playback waited for the whole answer";
    testing::expectHeardFor(heard, lengthOf(answer));
    testing::expectReturnedAfterPlaying(heard, returned);
}

TEST_F(StreamPlayerTest, ShortAnswerStartsOnlyAtFinishAndPlaysWhole)
{
    const QByteArray answer = testing::toneMp3(2.0).left(4000);
    StreamPlayer player;
    player.feed(answer.left(StreamPlayer::feedChunk));
    player.feed(answer.mid(StreamPlayer::feedChunk));
    QCoro::waitFor(QCoro::sleepFor(400ms));
    EXPECT_FALSE(player.started());
    EXPECT_FALSE(heard.heardAnything()) << "under 6000 bytes must wait for finish";

    const auto finishing = MonitorRecorder::Clock::now();
    QCoro::waitFor(player.finish());
    const auto returned = MonitorRecorder::Clock::now();
    heard.settle();

    EXPECT_GE(heard.firstAudible().value_or(finishing), finishing);
    testing::expectHeardFor(heard, lengthOf(answer));
    testing::expectReturnedAfterPlaying(heard, returned);
}

// The numbers are written out: playback starts once 6000 bytes of MP3 are enqueued, fed in the
// 2048-byte chunks the speaker and --play use.
TEST_F(StreamPlayerTest, PlaybackStartsWithTheBatchThatReachesTheThreshold)
{
    EXPECT_EQ(StreamPlayer::feedChunk, 2048);
    EXPECT_EQ(StreamPlayer::startThreshold, 6000);
    const QByteArray answer = testing::toneMp3(3.0);
    StreamPlayer player;
    qsizetype fed = 0;
    while (!player.started() && fed < answer.size()) {
        EXPECT_LT(player.buffered(), 6000);
        player.feed(answer.mid(fed, 2048));
        fed += 2048;
    }
    EXPECT_GE(player.buffered(), 6000);
    // MP3 frames straddle the chunks, so the batch that crosses may arrive a chunk late.
    EXPECT_LE(fed, 6000 + 2 * 2048);
    QCoro::waitFor(QCoro::sleepFor(300ms));
    EXPECT_TRUE(heard.heardAnything()) << "started but silent before finish";
    player.feed(answer.mid(fed));
    QCoro::waitFor(player.finish());
}

// Bodies are made in the test, not when the table is built: the table is read before the
// Qt application exists, and when CTest lists the tests.
struct StreamCase {
    const char* name;
    double seconds;
    // Size of the pieces the body arrives in; 0 for all of it at once.
    qsizetype piece;
    // The transfer breaks off after this fraction of the body; 0 when it completes.
    double breaksAfter;
};

// CTest lists each row by its name.
void PrintTo(const StreamCase& row, std::ostream* out) { *out << row.name; }

class StreamedBodies : public StreamPlayerTest, public ::testing::WithParamInterface<StreamCase> { };

TEST_P(StreamedBodies, PlayWhatArrived)
{
    const StreamCase& row = GetParam();
    const QByteArray answer = testing::toneMp3(row.seconds);
    const qsizetype breaksAt = row.breaksAfter > 0 ? qsizetype(answer.size() * row.breaksAfter) : -1;
    auto body = std::make_shared<SlowBody>(SlowBody{answer, row.piece > 0 ? row.piece : answer.size(), 0ms, breaksAt});
    Speaker speaker;
    QCoro::waitFor(speaker.stream(sourceOf(body)));
    const auto returned = MonitorRecorder::Clock::now();
    heard.settle();
    // Pieces do not end exactly where the transfer breaks: all that was delivered is heard.
    testing::expectHeardFor(heard, lengthOf(answer.left(body->delivered)));
    testing::expectReturnedAfterPlaying(heard, returned);
}

INSTANTIATE_TEST_SUITE_P(Voice, StreamedBodies,
                         ::testing::Values(StreamCase{"ShorterThanOneChunk", 0.1, 0, 0},
                                           StreamCase{"WholeAnswerInOnePiece", 2.0, 0, 0},
                                           StreamCase{"PiecesNotAlignedToChunks", 2.0, 777, 0},
                                           StreamCase{"TransferBreaksOffHalfway", 2.0, 1000, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NotMp3 {
    const char* name;
    QByteArray (*body)();
};

// CTest lists each row by its name.
void PrintTo(const NotMp3& row, std::ostream* out) { *out << row.name; }

class NotMp3Bodies : public StreamPlayerTest, public ::testing::WithParamInterface<NotMp3> { };

TEST_P(NotMp3Bodies, FinishReturnsAtOnceAndNothingIsHeard)
{
    StreamPlayer player;
    const QByteArray body = GetParam().body();
    for (qsizetype at = 0; at < body.size(); at += StreamPlayer::feedChunk)
        player.feed(body.mid(at, StreamPlayer::feedChunk));
    QCoro::Task<> finishing = player.finish();
    EXPECT_TRUE(finishing.isReady());
    heard.settle(400ms);
    EXPECT_FALSE(heard.heardAnything());
}

INSTANTIATE_TEST_SUITE_P(
    Voice, NotMp3Bodies,
    ::testing::Values(
        NotMp3{"JsonError", [] { return QByteArray(R"({"error":"allowance","detail":"voice allowance used up"})").repeated(300); }},
        NotMp3{"Zeros", [] { return QByteArray(20'000, '\0'); }},
        NotMp3{"Empty", [] { return QByteArray(); }},
        NotMp3{"WaveFile", [] { return testing::toneFile(1.0, QStringLiteral("wav")); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanne

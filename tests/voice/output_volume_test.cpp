// The output volume heard on the null sink: the same sound played at two volumes, through
// each of the speaker's three ways of speaking, and a volume changed while a line plays.

#include "OrvanneCompanion/voice/audio_output.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/heard.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace orvanne {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;

QCoro::Task<std::optional<QByteArray>> yieldPiece(std::optional<QByteArray> piece)
{
    co_return piece;
}

struct Way {
    const char* name;
    QCoro::Task<> (*speak)(Speaker&);
};

void PrintTo(const Way& row, std::ostream* out) { *out << row.name; }

class OutputVolume : public testing::HeardTest, public ::testing::WithParamInterface<Way> {
protected:
    void TearDown() override { setOutputVolume(100); }

    // Plays the row's sound at `percent` and returns the energy heard from it.
    double heardAt(int percent)
    {
        setOutputVolume(percent);
        Speaker speaker;
        const auto since = MonitorRecorder::Clock::now();
        QCoro::waitFor(GetParam().speak(speaker));
        heard.settle();
        return heard.energy(since);
    }
};

struct Level {
    int percent;
    double ratio;  // of the level heard at 100
};

TEST_P(OutputVolume, TheLevelHeardScalesWithTheVolume)
{
    const double full = heardAt(100);
    ASSERT_GT(full, 0) << "nothing was heard at 100";
    for (const Level level : {Level{30, 0.3}, Level{60, 0.6}, Level{0, 0.0}}) {
        const double ratio = std::sqrt(heardAt(level.percent) / full);
        EXPECT_NEAR(ratio, level.ratio, 0.03) << "at " << level.percent;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Voice, OutputVolume,
    ::testing::Values(Way{"Clip", [](Speaker& s) { return s.play(testing::toneMp3(1.0)); }},
                      Way{"Stream",
                          [](Speaker& s) {
                              return s.stream([body = std::optional(testing::toneMp3(1.0))]() mutable {
                                  return yieldPiece(std::exchange(body, std::nullopt));
                              });
                          }},
                      Way{"Say", [](Speaker& s) { return s.say(QStringLiteral("Careful, your health is low.")); }}),
    [](const auto& info) { return std::string(info.param.name); });

using VolumeChange = testing::HeardTest;

// Turned down halfway through a clip, the rest of the same clip is heard quieter: the stream
// that plays it is not opened anew.
TEST_F(VolumeChange, AVolumeChangedMidLineReachesTheRestOfIt)
{
    setOutputVolume(100);
    Speaker speaker;
    QCoro::Task<> playing = speaker.play(testing::toneMp3(4.0));
    // Counted from the first sound heard, so a slow start cannot move the change.
    for (int waited = 0; !heard.heardAnything() && waited < 250; ++waited)
        QCoro::waitFor(QCoro::sleepFor(20ms));
    ASSERT_TRUE(heard.heardAnything());
    QCoro::waitFor(QCoro::sleepFor(1500ms));
    setOutputVolume(30);
    QCoro::waitFor(std::move(playing));
    heard.settle();
    setOutputVolume(100);

    const auto first = heard.firstAudible();
    const auto last = heard.lastAudible();
    ASSERT_TRUE(first && last);
    // A second before the change and a second at the end, clear of the change and the edges.
    const double before = heard.energy(*first + 200ms, *first + 1200ms);
    const double after = heard.energy(*last - 1200ms, *last - 200ms);
    ASSERT_GT(before, 0);
    EXPECT_NEAR(std::sqrt(after / before), 0.3, 0.03);
}

TEST(OutputVolumeSetting, IsClampedToZeroToHundred)
{
    for (const auto& [set, read] : {std::pair{-5, 0}, {0, 0}, {42, 42}, {100, 100}, {250, 100}}) {
        setOutputVolume(set);
        EXPECT_EQ(outputVolume(), read) << set;
    }
    setOutputVolume(100);
}

TEST(OutputVolumeSetting, ScalesSignedSamplesWithoutClipping)
{
    const int16_t in[] = {32767, -32768, 1000, -1000, 3, 0};
    const struct {
        int percent;
        std::array<int16_t, 6> out;
    } rows[] = {
        {100, {32767, -32768, 1000, -1000, 3, 0}},
        {30, {9830, -9830, 300, -300, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        std::array<int16_t, 6> out{};
        scaleSamples(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out.data()), sizeof in, row.percent);
        EXPECT_EQ(out, row.out) << row.percent;
    }
}

} // namespace
} // namespace orvanne

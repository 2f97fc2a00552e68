// The --play mode's core, PlayFile::run, heard on the null sink's monitor.

#include "OrvanneCompanion/voice/play_file.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/heard.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace orvanne {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;

// What one run printed and returned.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

QString contents(FILE* file)
{
    std::rewind(file);
    QByteArray bytes;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, qsizetype(n));
    std::fclose(file);
    return QString::fromUtf8(bytes);
}

Outcome play(const QString& path, const char* delay)
{
    if (delay)
        qputenv("PLAY_DELAY_MS", delay);
    else
        qunsetenv("PLAY_DELAY_MS");
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Outcome run;
    run.code = QCoro::waitFor(PlayFile::run(path, out, err));
    run.out = contents(out);
    run.err = contents(err);
    qunsetenv("PLAY_DELAY_MS");
    return run;
}

// "played %d bytes in %.2f s": the byte count and the seconds, or nothing when the line
// is not exactly that.
std::optional<std::pair<int, double>> playedLine(const QString& out)
{
    static const QRegularExpression line(QStringLiteral("^played (\\d+) bytes in (\\d+\\.\\d\\d) s\\n$"));
    const auto match = line.match(out);
    if (!match.hasMatch())
        return std::nullopt;
    return std::pair(match.captured(1).toInt(), match.captured(2).toDouble());
}

// The line of a run that played an MP3 file of `size` bytes holding `seconds` of tone.
// Playing takes the tone's length; a busy machine may stretch it a little, but a run that
// ended only on the stop time-out (3 s later) is wrong.
void expectPlayedTone(const QString& out, qsizetype size, double seconds)
{
    const auto line = playedLine(out);
    ASSERT_TRUE(line) << out.toStdString();
    EXPECT_EQ(line->first, size);
    EXPECT_GE(line->second, seconds - 0.01);
    EXPECT_LT(line->second, seconds + 1.0);
}

using PlayFileTest = testing::HeardTest;

TEST_F(PlayFileTest, ToneFilePlaysForItsLengthAndReportsIt)
{
    const QByteArray mp3 = testing::toneMp3(2.0);
    const Outcome run = play(testing::writeTemporary(QStringLiteral("tone.mp3"), mp3), "0");
    heard.settle();

    EXPECT_EQ(run.code, 0);
    expectPlayedTone(run.out, mp3.size(), 2.0);
    testing::expectHeardFor(heard, 2000ms);
}

struct Paced {
    const char* name;
    QByteArray bytes;
    const char* delay;
    // Pauses after each chunk: the run takes at least this long.
    double atLeast;
};

// CTest lists each row by its name.
void PrintTo(const Paced& row, std::ostream* out) { *out << row.name; }

class PacedFiles : public PlayFileTest, public ::testing::WithParamInterface<Paced> { };

TEST_P(PacedFiles, ReportTheSizeAfterPausingEveryChunk)
{
    const Paced& row = GetParam();
    const Outcome run = play(testing::writeTemporary(QStringLiteral("paced.bin"), row.bytes), row.delay);
    heard.settle(300ms);

    EXPECT_EQ(run.code, 0);
    const auto line = playedLine(run.out);
    ASSERT_TRUE(line) << run.out.toStdString();
    EXPECT_EQ(line->first, row.bytes.size());
    EXPECT_GE(line->second, row.atLeast);
    EXPECT_FALSE(heard.heardAnything()) << "none of these is MP3";
}

INSTANTIATE_TEST_SUITE_P(
    Voice, PacedFiles,
    ::testing::Values(
        // 2048 + 2048 + 904 bytes, a 20 ms pause after each.
        Paced{"ThreeChunksDefaultPause", QByteArray(5000, 'x'), nullptr, 0.06},
        Paced{"NotANumberMeansDefault", QByteArray(5000, 'x'), "abc", 0.06},
        Paced{"ExplicitPause", QByteArray(3000, 'x'), "+100", 0.2},
        // One byte past two whole chunks needs a third chunk, and its pause.
        Paced{"OneByteOverTwoChunks", QByteArray(4097, 'x'), "150", 0.45},
        Paced{"EmptyFile", QByteArray(), "1000", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayFile, UnreadableFileExitsOneSilently)
{
    const QTemporaryDir folder;
    for (const QString& path : {QStringLiteral("/nonexistent/answer.mp3"), folder.path()}) {
        const Outcome run = play(path, nullptr);
        EXPECT_EQ(run.code, 1) << path.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.isEmpty());
    }
}

TEST(PlayFile, OutOfRangeDelayExitsTwoWithAMessage)
{
    const QString path = testing::writeTemporary(QStringLiteral("short.bin"), QByteArray(100, 'x'));
    for (const char* delay : {"-5", "18446744073710", "99999999999999999999999"}) {
        const Outcome run = play(path, delay);
        EXPECT_EQ(run.code, 2) << delay;
        EXPECT_TRUE(run.out.isEmpty()) << delay;
        EXPECT_TRUE(run.err.contains(QStringLiteral("PLAY_DELAY_MS=%1").arg(QLatin1String(delay)))) << run.err.toStdString();
    }
}

TEST(PlayFile, DelayValues)
{
    struct Row {
        QByteArray value;
        std::optional<std::chrono::milliseconds> delay;
    };
    const std::vector<Row> rows = {
        {QByteArray(), 20ms},           {"", 20ms},    {"abc", 20ms},     {"1.5", 20ms},   {" 5", 20ms},
        {"0", 0ms},                     {"+15", 15ms}, {"-0", 0ms},       {"-1", std::nullopt},
        {"18446744073709", std::chrono::milliseconds(18446744073709)},    {"18446744073710", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PlayFile::delayFrom(row.value), row.delay) << '"' << row.value.toStdString() << '"';
}

// The mode as a user starts it: the companion with --play and a path.
class PlayCommand : public PlayFileTest {
protected:
    void SetUp() override
    {
#ifndef COMPANION_BINARY
        GTEST_SKIP() << "the entry point is not part of this build";
#endif
        PlayFileTest::SetUp();
    }

    Outcome companion([[maybe_unused]] const QStringList& arguments, [[maybe_unused]] const char* delay)
    {
        QProcess process;
#ifdef COMPANION_BINARY
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLAY_DELAY_MS"), QString::fromLatin1(delay));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(COMPANION_BINARY), arguments);
        process.waitForFinished(60'000);
#endif
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
};

TEST_F(PlayCommand, PlaysAToneForItsLength)
{
    const QByteArray mp3 = testing::toneMp3(2.0);
    const Outcome run = companion({QStringLiteral("--play"), testing::writeTemporary(QStringLiteral("command.mp3"), mp3)}, "0");
    heard.settle();

    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    expectPlayedTone(run.out, mp3.size(), 2.0);
    testing::expectHeardFor(heard, 2000ms);
}

TEST_F(PlayCommand, RefusesANegativeDelay)
{
    const QString path = testing::writeTemporary(QStringLiteral("command-short.mp3"), testing::toneMp3(0.5));
    const Outcome run = companion({QStringLiteral("--play"), path}, "-20");
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("PLAY_DELAY_MS=-20 is out of range"))) << run.err.toStdString();
}

} // namespace
} // namespace orvanne

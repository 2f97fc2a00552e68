// Clips and local speech through the Speaker, heard on the null sink's monitor.

#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "OrvanneCompanion/voice/speech_synth.h"
#include "tests/capture/support.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/heard.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <csignal>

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

// Our playback streams on the sound server, as its mixer lists them: the stream's
// application.process.id is this process.
int ourStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    const QByteArray mine = "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    return int(pactl.readAllStandardOutput().count(mine));
}

TEST_F(SpeakerTest, ClosesItsStreamWhenNothingHasPlayedForAFewSecondsAndStillSpeaksAfter)
{
    Speaker speaker;
    QCoro::waitFor(speaker.say(QStringLiteral("Careful, your health is low.")));
    heard.settle();
    ASSERT_TRUE(heard.heardAnything());
    EXPECT_EQ(ourStreams(), 1) << "the line's stream is kept for a moment, for a line right after it";

    const auto gone = [] {
        QCoro::waitFor(QCoro::sleepFor(200ms));
        return ourStreams() == 0;
    };
    bool closed = false;
    for (int round = 0; round < 100 && !closed; ++round)
        closed = gone();
    EXPECT_TRUE(closed) << "the stream still sits in the mixer";

    // The next line opens a stream again and is heard whole.
    MonitorRecorder again;
    ASSERT_TRUE(again.recording());
    QCoro::waitFor(speaker.say(QStringLiteral("Back again.")));
    const auto returned = MonitorRecorder::Clock::now();
    again.settle();
    EXPECT_GE(again.audibleSpan(), 300ms);
    testing::expectReturnedAfterPlaying(again, returned);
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

// The companion can go while a clip or line still plays (quit mid-sentence): the sound stops,
// and the wait of whoever asked for it still ends, without touching the speaker that is gone
// (the sanitized run sees any such touch).
TEST_F(SpeakerTest, GoingWhileItSpeaksStopsTheSoundAndStillEndsTheWait)
{
    for (const bool clip : {true, false}) {
        SCOPED_TRACE(clip ? "clip" : "line");
        const auto began = MonitorRecorder::Clock::now();
        auto speaker = std::make_unique<Speaker>();
        bool returned = false;
        auto speak = [&]() -> QCoro::Task<> {
            QCoro::Task<> speaking = clip ? speaker->play(testing::toneMp3(4.0))
                                          : speaker->say(QStringLiteral("A long line, read out slowly and still going on"));
            co_await std::move(speaking);
            returned = true;
        };
        speak();
        ASSERT_TRUE(test::waitUntil([&] { return heard.firstAudible(began).has_value(); }, 10s)) << "nothing was heard";
        speaker.reset();
        const auto gone = MonitorRecorder::Clock::now();
        EXPECT_TRUE(test::waitUntil([&] { return returned; }, 10s)) << "the wait outlived the speaker";
        heard.settle();
        ASSERT_TRUE(heard.lastAudible().has_value());
        EXPECT_LT(*heard.lastAudible() - gone, 400ms) << "sound went on after the speaker went";
    }
}

// A sound server of the test's own, which the test can freeze mid-playback.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        // Seeing the shared server on the session bus or in the runtime folder, a second
        // daemon never opens its socket.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=0"),
                        QStringLiteral("--load=module-null-sink"),
                        QStringLiteral("--load=module-native-protocol-unix socket=") + m_dir.filePath(QStringLiteral("native"))});
        for (int i = 0; i < 100 && !pactl({QStringLiteral("info")}); ++i)
            QThread::msleep(50);
    }

    ~PrivateSoundServer()
    {
        ::kill(pid_t(m_server.processId()), SIGCONT);
        m_server.kill();
        m_server.waitForFinished();
    }

    [[nodiscard]] QString address() const { return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native")); }
    [[nodiscard]] bool answers() const { return pactl({QStringLiteral("info")}).has_value(); }
    // Streams the server is playing right now.
    [[nodiscard]] qsizetype playing() const
    {
        return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).value_or(QByteArray()).count('\n');
    }
    void freeze() { ::kill(pid_t(m_server.processId()), SIGSTOP); }

private:
    [[nodiscard]] std::optional<QByteArray> pactl(const QStringList& arguments) const
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address()} + arguments);
        if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    QTemporaryDir m_dir;
    QProcess m_server;
};

// Points this process's sound at another server for the life of the object.
class SoundServerAddress {
public:
    explicit SoundServerAddress(const QString& address) : m_sink(qgetenv("PULSE_SINK"))
    {
        qputenv("PULSE_SERVER", address.toUtf8());
        qunsetenv("PULSE_SINK");
    }
    ~SoundServerAddress()
    {
        qunsetenv("PULSE_SERVER");
        if (!m_sink.isEmpty())
            qputenv("PULSE_SINK", m_sink);
    }

private:
    QByteArray m_sink;
};

QCoro::Task<std::optional<QByteArray>> yieldPiece(std::optional<QByteArray> piece)
{
    co_return piece;
}

// A reply body that arrives in one piece.
Speaker::ChunkSource wholeBody(QByteArray bytes)
{
    return [body = std::optional(std::move(bytes))]() mutable { return yieldPiece(std::exchange(body, std::nullopt)); };
}

struct Utterance {
    const char* name;
    QCoro::Task<> (*start)(Speaker&);
};

void PrintTo(const Utterance& row, std::ostream* out) { *out << row.name; }

class StuckSoundServer : public ::testing::TestWithParam<Utterance> { };

// A server that stops answering mid-playback must not hold the speech queue forever: every
// operation gives up once the audio would long have played.
TEST_P(StuckSoundServer, FrozenMidPlaybackTheOperationStillReturns)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.answers()) << "could not start a private PulseAudio server";
    SoundServerAddress use(server.address());

    Speaker speaker;
    QCoro::Task<> speaking = GetParam().start(speaker);
    QCoro::waitFor(QCoro::sleepFor(300ms));
    EXPECT_EQ(server.playing(), 1);
    server.freeze();
    QCoro::waitFor(std::move(speaking));
}

// One that accepts the connection and never says a word: the output gives up opening.
TEST_P(StuckSoundServer, SilentFromTheStartTheOperationStillReturns)
{
    QTemporaryDir dir;
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("native"))));
    std::vector<std::unique_ptr<QLocalSocket>> accepted;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* peer = silent.nextPendingConnection())
            accepted.emplace_back(peer);
    });
    SoundServerAddress use(QStringLiteral("unix:") + silent.fullServerName());

    Speaker speaker;
    QCoro::waitFor(GetParam().start(speaker));
    QCoreApplication::processEvents();
    EXPECT_FALSE(accepted.empty()) << "the speaker never tried the server";
}

INSTANTIATE_TEST_SUITE_P(
    Voice, StuckSoundServer,
    ::testing::Values(Utterance{"Play", [](Speaker& s) { return s.play(testing::toneMp3(2.0)); }},
                      Utterance{"Say", [](Speaker& s) { return s.say(QStringLiteral("A long line, so the server stops answering while it is spoken.")); }},
                      Utterance{"Stream", [](Speaker& s) { return s.stream(wholeBody(testing::toneMp3(2.0))); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanne

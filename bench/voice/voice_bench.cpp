// How quickly voice output is heard, and what streaming costs, measured on the null sink's
// monitor. Run inside scripts/with-services (scripts/bench does). Each latency is reported
// beside the same figure for a bare low-latency PulseAudio stream measured in this run, so
// the ratio shows what our own path adds on top of the sound server and the recorder.

#include "bench/support/inside_services.h"
#include "OrvanneCompanion/voice/clip_decoder.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "OrvanneCompanion/voice/stream_player.h"
#include "tests/voice/audio_fixtures.h"
#include "tests/voice/monitor_recorder.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include <unistd.h>

namespace orvanne {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;
using Clock = MonitorRecorder::Clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Waits until the recorder hears something after `since`; nullopt after two seconds.
std::optional<Clock::time_point> awaitSound(const MonitorRecorder& heard, Clock::time_point since)
{
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline) {
        if (auto first = heard.firstAudible(since))
            return first;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// Books one delay, from `from` to the first sound heard, and waits for quiet; false (the run
// then fails) when nothing was heard.
bool book(benchmark::State& state, const MonitorRecorder& heard, Clock::time_point from,
          std::optional<Clock::time_point> first, double& total)
{
    if (!first) {
        state.SkipWithError("nothing heard");
        return false;
    }
    const double seconds = std::max(0.0, millisecondsBetween(from, *first)) / 1000;
    total += seconds;
    state.SetIterationTime(seconds);
    heard.settle(200ms);
    return true;
}

// Mean of the bare stream's delay in this run, in seconds; the later latencies divide by it.
double bareStreamDelay = 0;

void reportAgainstBareStream(benchmark::State& state, double totalSeconds)
{
    const double mean = totalSeconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ms"] = mean * 1000;
    if (bareStreamDelay > 0)
        state.counters["vs_bare_stream"] = mean / bareStreamDelay;
}

// The figure every latency here is compared with: a tone written straight to a bare
// PulseAudio stream asking for a 20 ms buffer, until it is heard on the monitor.
void BM_BareStreamToFirstSound(benchmark::State& state)
{
    MonitorRecorder heard;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, 44100, 1};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20'000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    std::vector<std::int16_t> tone(44100 / 10);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(12000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    double total = 0;
    for (auto _ : state) {
        int error = 0;
        pa_simple* out = pa_simple_new(nullptr, "voice-bench", PA_STREAM_PLAYBACK, nullptr, "baseline", &spec, nullptr, &attr, &error);
        if (!out) {
            state.SkipWithError("no sound server");
            return;
        }
        const auto start = Clock::now();
        pa_simple_write(out, tone.data(), tone.size() * sizeof(std::int16_t), &error);
        const auto first = awaitSound(heard, start);
        pa_simple_drain(out, &error);
        pa_simple_free(out);
        if (!book(state, heard, start, first, total))
            return;
    }
    bareStreamDelay = total / double(state.iterations());
    state.counters["ms"] = bareStreamDelay * 1000;
}
BENCHMARK(BM_BareStreamToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From the feed that brings a streamed answer to 6000 bytes to its first audible sample.
void BM_StreamThresholdToFirstSound(benchmark::State& state)
{
    MonitorRecorder heard;
    const QByteArray answer = testing::toneMp3(3.0);
    double total = 0;
    for (auto _ : state) {
        auto player = std::make_unique<StreamPlayer>();
        Clock::time_point crossed;
        qsizetype fed = 0;
        while (!player->started() && fed < answer.size()) {
            player->feed(answer.mid(fed, StreamPlayer::feedChunk));
            fed += StreamPlayer::feedChunk;
            crossed = Clock::now();
        }
        const auto first = awaitSound(heard, crossed - 50ms);
        player.reset();
        if (!book(state, heard, crossed, first, total))
            return;
    }
    reportAgainstBareStream(state, total);
}
BENCHMARK(BM_StreamThresholdToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From the call to `say` to the first audible sample of a short line.
void BM_SayToFirstSound(benchmark::State& state)
{
    MonitorRecorder heard;
    Speaker speaker(QStringLiteral("en"));
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        QCoro::waitFor(speaker.say(QStringLiteral("Watch out.")));
        const auto first = heard.firstAudible(start);
        if (!book(state, heard, start, first, total))
            return;
    }
    reportAgainstBareStream(state, total);
}
BENCHMARK(BM_SayToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU of this process per second of streamed audio, fed in chunks as it would arrive and
// played to the end; the baseline is decoding the same answer in one go. No recorder runs
// here, so its thread does not count; on an idle null sink the wall time includes up to two
// seconds before the sink renders in short blocks, which costs no CPU.
void BM_StreamCpuPerAudioSecond(benchmark::State& state)
{
    const QByteArray answer = testing::toneMp3(5.0);
    const auto clip = decodeClip(answer);
    if (!clip) {
        state.SkipWithError("no fixture");
        return;
    }
    const double audioSeconds = double(clip->format.duration(clip->pcm.size()).count()) / 1000;
    double decodeCpu = 0;
    double streamCpu = 0;
    for (auto _ : state) {
        double before = processCpuSeconds();
        benchmark::DoNotOptimize(decodeClip(answer));
        decodeCpu += processCpuSeconds() - before;

        before = processCpuSeconds();
        StreamPlayer player;
        for (qsizetype at = 0; at < answer.size(); at += StreamPlayer::feedChunk)
            player.feed(answer.mid(at, StreamPlayer::feedChunk));
        QCoro::waitFor(player.finish());
        streamCpu += processCpuSeconds() - before;
    }
    const double runs = double(state.iterations());
    state.counters["core_fraction"] = streamCpu / runs / audioSeconds;
    state.counters["vs_decode_only"] = streamCpu / decodeCpu;
}
BENCHMARK(BM_StreamCpuPerAudioSecond)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace orvanne

namespace {

bool soundServerAnswers()
{
    const pa_sample_spec spec{PA_SAMPLE_S16NE, 44100, 1};
    pa_simple* probe = pa_simple_new(nullptr, "voice-bench", PA_STREAM_PLAYBACK, nullptr, "probe", &spec, nullptr, nullptr, nullptr);
    if (probe)
        pa_simple_free(probe);
    return probe != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // Started without a sound server (as scripts/bench does), run again inside the
    // services the tests use: the same null sink and its monitor.
    orvanne::bench::runInsideServices(argc, argv, !soundServerAnswers());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

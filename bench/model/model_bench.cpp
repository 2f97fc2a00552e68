// How long after the game shows something does she start to say it? A painted frame carrying
// a new quest event goes through the real capture loop, tracker, watcher, gate, speech queue
// and local synthesis; the clock stops at the first audible sample on the null sink's
// monitor. Baseline, measured in the same run: the synthesiser alone, from Speaker::say to
// its first audible sample, which is the part of the path no model code can shorten.
//
// Iteration times are the latencies themselves (manual time), from the capture of the frame;
// the counters give the median and the 95th percentile in milliseconds, for the whole path
// their ratio to the baseline, and the same figures counted from the moment of painting.
//
// It always runs in the private X server, keyring and sound server of scripts/with-services
// (it starts itself again inside them), so it never speaks through the user's speakers nor
// touches the user's own link key.
//   scripts/bench model        or        build/<yours>/bench/model/model_bench

#include "bench/support/inside_services.h"
#include "OrvanneCompanion/model/companion_model.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "OrvanneCompanion/voice/speaker.h"
#include "tests/capture/support.h"
#include "tests/model/painted_game.h"
#include "tests/voice/monitor_recorder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace orvanne;
using namespace std::chrono_literals;
using orvanne::test::settle;
using orvanne::test::waitUntil;
using testing::MonitorRecorder;

namespace {

using Millis = std::chrono::duration<double, std::milli>;

struct Spread {
    double median = 0;
    double p95 = 0;
};

Spread spreadOf(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    return {at(0.5), at(0.95)};
}

std::optional<Spread> baseline;

// The quest accepted in the i-th iteration: a new title each time, so the gate lets it through.
glimmerlink::Fields questFields(int i)
{
    glimmerlink::Fields f = testing::calmFields(QStringLiteral("Elwynn Forest"));
    f.eventType = 2;
    f.eventSeq = i;
    f.eventText = QStringLiteral("Quest %1").arg(i);
    return f;
}

void report(benchmark::State& state, const std::vector<double>& latencies)
{
    const Spread spread = spreadOf(latencies);
    state.counters["median_ms"] = spread.median;
    state.counters["p95_ms"] = spread.p95;
    if (baseline && baseline->median > 0) {
        state.counters["median_x_baseline"] = spread.median / baseline->median;
        state.counters["p95_x_baseline"] = spread.p95 / baseline->p95;
    }
}

void synthesiserAlone(benchmark::State& state)
{
    MonitorRecorder heard;
    Speaker speaker;
    std::vector<double> latencies;
    int i = 0;
    for (auto _ : state) {
        const auto start = MonitorRecorder::Clock::now();
        auto saying = speaker.say(QStringLiteral("New quest: Quest %1.").arg(++i));
        if (!waitUntil([&] { return heard.firstAudible(start).has_value(); })) {
            state.SkipWithError("nothing was heard: run under scripts/with-services");
            return;
        }
        const double ms = Millis(*heard.firstAudible(start) - start).count();
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000);
        QCoro::waitFor(std::move(saying));
        heard.settle();
    }
    report(state, latencies);
    baseline = spreadOf(latencies);
}

void frameToFirstSound(benchmark::State& state)
{
    Keychain::clear();  // the built-in lines: no service in the way
    MonitorRecorder heard;
    testing::PaintedGame game;
    CompanionOptions options;
    options.windowSource = game.source();
    options.language = QStringLiteral("en");
    CompanionModel model(std::move(options));

    // Lock on and let the greeting play out first.
    game.show(questFields(0));
    if (!waitUntil([&] { return model.game() == CompanionModel::GameStatus::watching && model.lastLine(); }, 20s)) {
        state.SkipWithError("the model never locked on to the painted game");
        return;
    }
    waitUntil([&] { return !model.queue().running(); }, 20s);
    heard.settle();

    std::vector<double> latencies, fromPaint;
    int i = 0;
    for (auto _ : state) {
        const auto painted = MonitorRecorder::Clock::now();
        game.show(questFields(++i));
        std::optional<MonitorRecorder::Clock::time_point> captured;
        const bool said = waitUntil([&] {
            captured = game.firstCaptured();
            return captured && heard.firstAudible(*captured).has_value();
        }, 20s);
        if (!said) {
            state.SkipWithError("the quest was never heard");
            return;
        }
        const double ms = Millis(*heard.firstAudible(*captured) - *captured).count();
        latencies.push_back(ms);
        fromPaint.push_back(Millis(*heard.firstAudible(*captured) - painted).count());
        state.SetIterationTime(ms / 1000);
        waitUntil([&] { return !model.queue().running(); }, 20s);
        heard.settle();
    }
    report(state, latencies);
    // Including the wait for the next capture (frames are taken at most every 100 ms).
    const Spread paint = spreadOf(fromPaint);
    state.counters["paint_median_ms"] = paint.median;
    state.counters["paint_p95_ms"] = paint.p95;
}

} // namespace

BENCHMARK(synthesiserAlone)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(frameToFirstSound)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    orvanne::bench::runInsideServices(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// What capturing the game costs: the strip of a 1280 × 800-point game window on a desktop of
// scale 2 (2560 × 320 pixels), read from the X server and fed to the tracker. Each figure is
// also given as a multiple of one memcpy of the same strip measured in the same run, elapsed
// ("x_memcpy") or in processor time ("x_memcpy_cpu"), so it carries across machines.
//
//   scripts/bench capture
//
// It runs in a private X server and sound server of scripts/with-services (it starts them
// itself when run directly), never on the desktop: it changes the desktop's scale while it
// runs. glimmerlink-sim plays the game. CAPTURE_BENCH_SECONDS shortens the paced run (30 s by
// default).

#include "bench/support/inside_services.h"
#include "GlimmerlinkKit/decoding/tracker.h"
#include "OrvanneCompanion/capture/game_capture.h"
#include "OrvanneCompanion/capture/window_source.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace orvanne;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t stripWidth = 2560;
constexpr int64_t stripHeight = 320;
// One memcpy of the strip: elapsed, and processor time of the copying thread.
double memcpyNanoseconds = 0;
double memcpyCpuNanoseconds = 0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double threadCpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_MemcpyStrip(benchmark::State& state)
{
    std::vector<uint8_t> from(size_t(stripWidth * stripHeight * 4), 0x5a), to(from.size());
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    memcpyCpuNanoseconds = (threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) * 1e9 / double(state.iterations());
    memcpyNanoseconds = seconds(Clock::now() - start) * 1e9 / double(state.iterations());
}

// One captured frame after another, as fast as the X server answers: the cost of a frame.
void BM_CaptureFrame(benchmark::State& state)
{
    auto source = WindowSource::platform();
    const std::vector<WindowInfo> windows = source->windows();
    const auto chosen = GameWindow::choose(windows, source->scale());
    auto stream = chosen ? source->open(*chosen) : nullptr;
    if (!stream) {
        state.SkipWithError("no game window to capture");
        return;
    }
    glimmerlink::Tracker tracker;
    int64_t width = 0, height = 0;
    bool locked = false;
    const auto start = Clock::now();
    for (auto _ : state) {
        stream->capture([&](const glimmerlink::Frame& frame) {
            width = frame.width;
            height = frame.height;
            benchmark::DoNotOptimize(tracker.feed(frame));
            locked = tracker.lock().has_value();
        });
    }
    const double ns = seconds(Clock::now() - start) * 1e9 / double(state.iterations());
    if (width != stripWidth || height != stripHeight || !locked)
        state.SkipWithError(("the strip is not 2560 x 320 with a grid in it: " + std::to_string(width) + "x" + std::to_string(height)
                            + (locked ? ", locked" : ", not locked")).c_str());
    state.counters["x_memcpy"] = memcpyNanoseconds > 0 ? ns / memcpyNanoseconds : 0;
}

// The companion's own pace, 10 frames a second, for CAPTURE_BENCH_SECONDS: the capture thread's
// processor time as a fraction of one core ("core_fraction", the budget is 0.01).
void BM_CaptureAt10fps(benchmark::State& state)
{
    const double span = qEnvironmentVariableIsSet("CAPTURE_BENCH_SECONDS")
        ? qEnvironmentVariable("CAPTURE_BENCH_SECONDS").toDouble() : 30.0;
    for (auto _ : state) {
        GameCapture capture;
        glimmerlink::Tracker tracker;
        std::atomic<int64_t> frames{0};
        std::atomic<bool> clockKnown{false};
        clockid_t clock{};
        capture.onFrame = [&](const glimmerlink::Frame& frame) {
            if (!clockKnown) {
                pthread_getcpuclockid(pthread_self(), &clock);
                clockKnown = true;
            }
            benchmark::DoNotOptimize(tracker.feed(frame));
            ++frames;
        };
        capture.start();
        while (!clockKnown)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double cpuStart = threadCpuSeconds(clock);
        const int64_t framesStart = frames;
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(span));
        const double cpu = threadCpuSeconds(clock) - cpuStart;
        const double wall = seconds(Clock::now() - wallStart);
        const int64_t counted = frames - framesStart;
        state.SetIterationTime(wall);
        state.counters["core_fraction"] = cpu / wall;
        state.counters["fps"] = double(counted) / wall;
        state.counters["cpu_us_per_frame"] = counted ? cpu / double(counted) * 1e6 : 0;
        state.counters["x_memcpy_cpu"] = counted && memcpyCpuNanoseconds > 0
            ? cpu / double(counted) * 1e9 / memcpyCpuNanoseconds : 0;
    }
}

BENCHMARK(BM_MemcpyStrip);
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CaptureAt10fps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A desktop at 192 dpi (scale 2) while the benchmark runs. The connection stays open: an X
// server that loses its last client resets, and the setting with it.
class DesktopScaleTwo {
public:
    DesktopScaleTwo() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const char resources[] = "Xft.dpi:\t192\n";
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING,
                            8, uint32_t(std::strlen(resources)), resources);
        xcb_flush(m_connection);
    }
    ~DesktopScaleTwo()
    {
        if (m_root) {
            xcb_delete_property(m_connection, m_root, XCB_ATOM_RESOURCE_MANAGER);
            // A request still unread when the connection closes may be dropped: wait for it.
            std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        }
        xcb_disconnect(m_connection);
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    orvanne::bench::runInsideServices(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const DesktopScaleTwo scale;
    QProcess sim;
    sim.start(QStringLiteral(ORVANNE_SIM_PATH), {"--size", "2560x1600", "--pitch", "8", "--loop"});
    sim.waitForReadyRead(10000);
    benchmark::RunSpecifiedBenchmarks();
    sim.terminate();
    sim.waitForFinished(5000);
    benchmark::Shutdown();
    return 0;
}

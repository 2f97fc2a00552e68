// What decoding costs per frame, as a multiple of one memcpy of the same frame measured in the
// same run (the "x_memcpy" counter): the budget is set against the cheapest thing anyone could
// do with a captured frame, so the figures carry across machines.
//
//   build/<dir>/bench/decoding/decoding_bench

#include "GlimmerlinkKit/decoding/tracker.h"
#include "tools/painter/painter.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <map>
#include <string>

using namespace glimmerlink;

namespace {

struct Size {
    int64_t width, height;
    double pitch;  // of the painted grid: a 2-point cell at scale 2, and a smaller one
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

const Size sizes[] = {{2560, 320, 4.0}, {1280, 160, 2.7}};

std::map<std::string, double> memcpyNanoseconds;  // by size name, from the baseline

Fields fields()
{
    Fields f;
    f.session = 3, f.seq = 99, f.flags = 0b1001, f.hp = 640, f.level = 55, f.xp = 420, f.money = 987654;
    f.mapId = 1429, f.targetHp = 65535, f.targetLevel = 57, f.targetClass = 1, f.targetReaction = 1;
    f.eventType = 4, f.eventSeq = 17, f.eventSmall = 3;
    f.zone = "Stranglethorn Vale", f.subzone = "Booty Bay", f.targetName = "Bloodsail Raider";
    f.eventText = "Thunderfury, Blessed Blade of the Windseeker";
    return f;
}

painter::Image gridFrame(const Size& s, const Fields& f = fields())
{
    auto image = painter::Image::blank(s.width, s.height, painter::Background::scene);
    painter::paint(image, painter::encode(f), {0.64, 0.3},
                   {.originX = 40.3, .originY = 10.6, .pitch = s.pitch});
    return image;
}

// This thread's CPU time: the machine is shared, and time spent waiting for a core says
// nothing about the code.
double threadNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Times the loop itself so that the ratio uses the same clock for baseline and subject.
template <class Body>
void measure(benchmark::State& state, const Size& size, bool baseline, Body body)
{
    const double start = threadNanoseconds();
    for (auto _ : state)
        body();
    const double ns = (threadNanoseconds() - start) / double(state.iterations());
    if (baseline)
        memcpyNanoseconds[size.name()] = ns;
    else if (auto copy = memcpyNanoseconds.find(size.name()); copy != memcpyNanoseconds.end())
        state.counters["x_memcpy"] = ns / copy->second;
}

void memcpyFrame(benchmark::State& state, Size size)
{
    const auto image = gridFrame(size);
    std::vector<uint8_t> copy(image.pixels.size());
    measure(state, size, true, [&] {
        std::memcpy(copy.data(), image.pixels.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    });
}

// The game as it usually is: the same frame again and again, so the strings read are the ones
// read last time. With `newStrings`, two frames differing in all four strings take turns, so
// every string is read afresh every time.
void lockedDecode(benchmark::State& state, Size size, bool newStrings)
{
    Fields other = fields();
    other.zone = "Tanaris", other.subzone = "Gadgetzan", other.targetName = "Wastewander Bandit";
    other.eventText = "Quest complete: Water Pouch Bounty";
    const painter::Image images[] = {gridFrame(size), gridFrame(size, newStrings ? other : fields())};
    const Frame frames[] = {images[0].frame(), images[1].frame()};
    const Lock locks[] = {*findGrid(frames[0]), *findGrid(frames[1])};
    size_t turn = 0;
    measure(state, size, false, [&] {
        turn ^= 1;
        const Cells cells = decodeCells(frames[turn], locks[turn]);
        GameState s = toState(parsePayload(cells.bytes), cells.bars);
        benchmark::DoNotOptimize(s);
    });
}

void trackerUnchanged(benchmark::State& state, Size size)
{
    const auto image = gridFrame(size);
    Tracker tracker;
    tracker.feed(image.frame());
    measure(state, size, false, [&] {
        auto outputs = tracker.feed(image.frame());
        benchmark::DoNotOptimize(outputs);
    });
}

void search(benchmark::State& state, Size size, painter::Background background, bool withGrid)
{
    const auto image = withGrid ? gridFrame(size) : painter::Image::blank(size.width, size.height, background);
    const Frame frame = image.frame();
    if (findGrid(frame).has_value() != withGrid)
        state.SkipWithError("the frame does not hold what it should");
    measure(state, size, false, [&] {
        auto lock = findGrid(frame);
        benchmark::DoNotOptimize(lock);
    });
}

} // namespace

int main(int argc, char** argv)
{
    for (const Size& s : sizes) {
        const std::string n = "/" + s.name();
        benchmark::RegisterBenchmark(("memcpy" + n).c_str(), memcpyFrame, s);
        benchmark::RegisterBenchmark(("lockedDecode" + n).c_str(), lockedDecode, s, false);
        benchmark::RegisterBenchmark(("lockedDecode/newStrings" + n).c_str(), lockedDecode, s, true);
        benchmark::RegisterBenchmark(("trackerFeedUnchanged" + n).c_str(), trackerUnchanged, s);
        benchmark::RegisterBenchmark(("findGrid/grid" + n).c_str(), search, s, painter::Background::scene, true);
        benchmark::RegisterBenchmark(("findGrid/flat" + n).c_str(), search, s, painter::Background::flat, false);
        benchmark::RegisterBenchmark(("findGrid/noise" + n).c_str(), search, s, painter::Background::noise, false);
        benchmark::RegisterBenchmark(("findGrid/stripes" + n).c_str(), search, s, painter::Background::stripes, false);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

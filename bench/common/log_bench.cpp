// What a caller pays for one log line. Baseline: building the line itself (timestamp, message,
// UTF-8), the one piece of work that has to happen on the caller's thread. Against it:
// Log::write (line + hand-off to the writer thread), and doing the file work in the caller
// (size check, open, append, close), which is what the writer thread spares every caller.
//   cmake --build build/infra --target log_bench && build/infra/bench/log/log_bench
#include "OrvanneCompanion/common/log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace orvanne;

namespace {

constexpr int lines = 100'000; // fixed, so the writer's backlog stays a few megabytes
const QString message = QStringLiteral("say: Another one down. You're getting good at this.");

void buildLine(benchmark::State& state)
{
    for (auto _ : state) {
        QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        line += QLatin1Char(' ');
        line += message;
        line += QLatin1Char('\n');
        benchmark::DoNotOptimize(line.toUtf8());
    }
}

void logWrite(benchmark::State& state)
{
    for (auto _ : state)
        Log::write(message);
    Log::flush(); // outside the timed loop: the caller never waits for this
}

void appendInCaller(benchmark::State& state)
{
    const QString path = Log::path() + QStringLiteral(".direct");
    for (auto _ : state) {
        QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        line += QLatin1Char(' ');
        line += message;
        line += QLatin1Char('\n');
        if (QFileInfo(path).size() > Log::maxBytes)
            QFile::remove(path);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write(line.toUtf8());
    }
}

BENCHMARK(buildLine)->Iterations(lines)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(logWrite)->Iterations(lines)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(appendInCaller)->Iterations(lines)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints the medians as ratios to the baseline once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median")
                m_median[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double base = m_median["buildLine"];
        if (base <= 0)
            return;
        std::printf("\nmedian per line, as a multiple of building the line (%.0f ns):\n", base);
        for (const char* name : {"logWrite", "appendInCaller"})
            std::printf("  %-15s %6.1fx\n", name, m_median[name] / base);
    }

private:
    std::map<std::string, double> m_median;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

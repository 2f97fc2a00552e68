#include "tests/voice/monitor_recorder.h"

#include <QCoreApplication>
#include <QProcess>

#include <pulse/simple.h>

#include <algorithm>
#include <cstdlib>

namespace orvanne::testing {
namespace {

// The null sink is silent when nothing plays; anything above this is sound.
constexpr int audible = 200;
constexpr std::size_t blockSamples = MonitorRecorder::rate / 200;

bool loud(std::int16_t sample)
{
    return std::abs(int(sample)) > audible;
}

QByteArray pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().trimmed();
}

// The null sink of this process, made once, removed when the process ends; the shared
// "null" sink when the sound server would not make one.
const QByteArray& processSink()
{
    static const QByteArray sink = [] {
        const QByteArray name = "orvanne_voice_" + QByteArray::number(QCoreApplication::applicationPid());
        static QByteArray module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=") + QString::fromLatin1(name)});
        if (module.isEmpty())
            return QByteArray("null");
        std::atexit([] { pactl({QStringLiteral("unload-module"), QString::fromLatin1(module)}); });
        qputenv("PULSE_SINK", name);
        return name;
    }();
    return sink;
}

} // namespace

MonitorRecorder::MonitorRecorder()
{
    m_monitor = processSink() + ".monitor";
    m_thread = std::thread([this] { record(); });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!m_running && !m_stop && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_ok = m_running;
}

MonitorRecorder::~MonitorRecorder()
{
    m_stop = true;
    m_thread.join();
}

void MonitorRecorder::record()
{
    const pa_sample_spec spec{PA_SAMPLE_S16NE, rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(blockSamples * sizeof(std::int16_t));
    int error = 0;
    pa_simple* source = pa_simple_new(nullptr, "orvanne-voice-test", PA_STREAM_RECORD, m_monitor.constData(), "monitor",
                                      &spec, nullptr, &attr, &error);
    if (!source) {
        m_stop = true;
        return;
    }
    // An idle null sink renders in blocks of up to two seconds, and it only goes over to
    // this stream's short blocks once the long one is over: until then the monitor delivers
    // in bursts, and so would a sink input that starts in the meantime. Recording counts as
    // running once blocks have come steadily for a while.
    Clock::time_point steadySince = Clock::now();
    Clock::time_point previous = steadySince;
    while (!m_stop) {
        Block block{{}, std::vector<std::int16_t>(blockSamples)};
        if (pa_simple_read(source, block.samples.data(), block.samples.size() * sizeof(std::int16_t), &error) < 0)
            break;
        block.arrived = Clock::now();
        if (block.arrived - previous > std::chrono::milliseconds(40))
            steadySince = block.arrived;
        previous = block.arrived;
        if (block.arrived - steadySince > std::chrono::milliseconds(250))
            m_running = true;
        std::lock_guard guard(m_lock);
        m_blocks.push_back(std::move(block));
    }
    pa_simple_free(source);
}

MonitorRecorder::Clock::time_point MonitorRecorder::sampleTime(const Block& block, std::size_t index)
{
    const auto before = std::chrono::microseconds((block.samples.size() - index) * 1'000'000 / rate);
    return block.arrived - before;
}

std::optional<MonitorRecorder::Clock::time_point> MonitorRecorder::firstAudible(Clock::time_point since) const
{
    std::lock_guard guard(m_lock);
    for (const Block& block : m_blocks)
        for (std::size_t i = 0; i < block.samples.size(); ++i)
            if (loud(block.samples[i]) && sampleTime(block, i) >= since)
                return sampleTime(block, i);
    return std::nullopt;
}

std::optional<MonitorRecorder::Clock::time_point> MonitorRecorder::lastAudible() const
{
    std::lock_guard guard(m_lock);
    for (auto block = m_blocks.rbegin(); block != m_blocks.rend(); ++block)
        for (std::size_t i = block->samples.size(); i-- > 0;)
            if (loud(block->samples[i]))
                return sampleTime(*block, i);
    return std::nullopt;
}

std::chrono::milliseconds MonitorRecorder::audibleSpan() const
{
    const auto first = firstAudible();
    const auto last = lastAudible();
    if (!first || !last)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first);
}

std::chrono::milliseconds MonitorRecorder::audibleTime() const
{
    std::lock_guard guard(m_lock);
    const auto blocks = std::count_if(m_blocks.begin(), m_blocks.end(), [](const Block& block) {
        return std::any_of(block.samples.begin(), block.samples.end(), loud);
    });
    return std::chrono::milliseconds(blocks * qint64(blockSamples) * 1000 / rate);
}

double MonitorRecorder::energy(Clock::time_point since, Clock::time_point until) const
{
    std::lock_guard guard(m_lock);
    double sum = 0;
    for (const Block& block : m_blocks) {
        for (std::size_t i = 0; i < block.samples.size(); ++i) {
            const auto at = sampleTime(block, i);
            if (at >= since && at < until)
                sum += double(block.samples[i]) * double(block.samples[i]);
        }
    }
    return sum;
}

void MonitorRecorder::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const
{
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto quietSince = std::max(start, lastAudible().value_or(start));
        if (Clock::now() - quietSince >= quiet)
            return;
    }
}

} // namespace orvanne::testing

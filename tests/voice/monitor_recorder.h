#pragma once
// Records what a test plays, so the test can assert what was actually heard and when. Each
// 5 ms block is stamped with the time it arrived; the time of a sample inside it is worked
// back from that stamp.
//
// CTest runs tests side by side, and other suites play sound too; so each test process gets
// a null sink of its own, made the default for everything the process (and the programs it
// starts) plays through PULSE_SINK, and the recorder listens to that sink's monitor.

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvanne::testing {

class MonitorRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int rate = 16000;

    // Starts recording this process's sink; returns once recording runs.
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    [[nodiscard]] bool recording() const { return m_ok; }

    // When the first sample louder than silence after `since` came out of the sink.
    [[nodiscard]] std::optional<Clock::time_point> firstAudible(Clock::time_point since = {}) const;
    [[nodiscard]] std::optional<Clock::time_point> lastAudible() const;
    // Audio time between the first and last audible sample.
    [[nodiscard]] std::chrono::milliseconds audibleSpan() const;
    // How long sound was heard: the recorded blocks that held any, so a pause in the middle
    // (a busy machine starving the stream for a moment) does not count.
    [[nodiscard]] std::chrono::milliseconds audibleTime() const;
    [[nodiscard]] bool heardAnything() const { return firstAudible().has_value(); }
    // The sum of the squares of the samples that came out of the sink in [since, until): two
    // plays of the same sound compare as the square of their volumes' ratio, however long the
    // silences around them.
    [[nodiscard]] double energy(Clock::time_point since = {}, Clock::time_point until = Clock::time_point::max()) const;

    // Waits until the sink has been quiet for `quiet` (the tail of what played has been
    // recorded), or `limit` has passed.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(300),
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Block {
        Clock::time_point arrived;
        std::vector<std::int16_t> samples;
    };
    static Clock::time_point sampleTime(const Block& block, std::size_t index);
    void record();

    QByteArray m_monitor;
    mutable std::mutex m_lock;
    std::vector<Block> m_blocks;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_running = false;
    bool m_ok = false;
    std::thread m_thread;
};

} // namespace orvanne::testing

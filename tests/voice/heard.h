#pragma once
// What the tests ask of the recording: that a piece of speech was heard for about as long
// as it lasts, and that the call playing it returned once it had been heard, not before
// and not only when a time-out gave up on the sound server.

#include "tests/voice/monitor_recorder.h"

#include <gtest/gtest.h>

namespace orvanne::testing {

using namespace std::chrono_literals;

// A test that records the monitor from its start.
class HeardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(heard.recording()) << "cannot record the sound server: run under scripts/with-services"; }
    MonitorRecorder heard;
};

inline void expectReturnedAfterPlaying(const MonitorRecorder& heard, MonitorRecorder::Clock::time_point returned)
{
    const auto last = heard.lastAudible();
    ASSERT_TRUE(last.has_value()) << "nothing was heard";
    // The recorder stamps a block when its thread gets it, which on a busy machine can be a
    // few tens of milliseconds late; returning when the last audio was merely handed to the
    // server would be a whole server buffer (100 ms) early.
    EXPECT_GE(returned + 60ms, *last) << "returned while sound was still playing";
    EXPECT_LT(returned - *last, 1s) << "returned long after the sound ended";
}

// Heard for `length`, give or take a few recorded blocks at the edges of the sound.
inline void expectHeardFor(const MonitorRecorder& heard, std::chrono::milliseconds length,
                           std::chrono::milliseconds tolerance = 60ms)
{
    const auto time = heard.audibleTime();
    EXPECT_GE(time, length - tolerance);
    EXPECT_LE(time, length + tolerance);
}

} // namespace orvanne::testing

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
    // The recorder stamps a block when it arrives; allow for a block's worth of slack.
    EXPECT_GE(returned + 30ms, *last) << "returned while sound was still playing";
    EXPECT_LT(returned - *last, 1s) << "returned long after the sound ended";
}

inline void expectHeardFor(const MonitorRecorder& heard, std::chrono::milliseconds length,
                           std::chrono::milliseconds tolerance = 60ms)
{
    const auto span = heard.audibleSpan();
    EXPECT_GE(span, length - tolerance);
    EXPECT_LE(span, length + tolerance);
}

} // namespace orvanne::testing

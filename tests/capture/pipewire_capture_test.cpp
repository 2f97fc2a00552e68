// Capture from PipeWire video nodes against a real PipeWire daemon (and WirePlumber where a test
// wants a session manager), with the stand-in node glimmerlink-pwsource as the compositor: found,
// captured and decoded end to end by the real tracker.

#include "OrvanneCompanion/capture/game_capture.h"
#include "OrvanneCompanion/capture/pipewire_source.h"
#include "OrvanneCompanion/capture/source_chain.h"
#include "tests/capture/observed_capture.h"
#include "tests/capture/pipewire_stack.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using glimmerlink::GameState;
using glimmerlink::Tracker;
using orvanne::CaptureOrigin;
using orvanne::GameCapture;
using orvanne::PipeWireSource;
using orvanne::WindowSource;
using namespace orvanne::test;
using namespace std::chrono_literals;

namespace {

constexpr auto steadyState = "set session=3 level=42 hp=0.5 zone=\"Test Zone\"\nwait 3600\n";
// What a webcam, or any other node than the one asked for, shows.
constexpr auto otherState = "set session=5 level=7 hp=1 zone=\"Somewhere Else\"\nwait 3600\n";

constexpr GameCapture::Timing quick{.check = 300ms, .frame = 100ms};

std::function<std::unique_ptr<WindowSource>()> nodeNamed(const QString& name)
{
    return [name] {
        PipeWireSource::Target target;
        target.names = QStringList{name};
        return std::make_unique<PipeWireSource>(target);
    };
}

bool sawLevel(const Observed& observed, int64_t level)
{
    return observed.read([&](const Observed& o) {
        return std::any_of(o.m_outputs.begin(), o.m_outputs.end(), [&](const Tracker::Output& out) {
            const auto* state = std::get_if<GameState>(&out);
            return state && state->level == level;
        });
    });
}

struct ProducerCase {
    const char* name;
    QStringList arguments;
    bool sessionManager = true;
};

void PrintTo(const ProducerCase& c, std::ostream* os) { *os << c.name; }

class PipeWireCapture : public testing::TestWithParam<ProducerCase> {};

// Whatever the producer does that real compositors do, the grid is found and decoded, and only
// whole buffers are read.
TEST_P(PipeWireCapture, decodesTheGridOfTheNode)
{
    PipeWireStack stack(GetParam().sessionManager);
    QStringList arguments{QStringLiteral("--name"), QStringLiteral("gamescope")};
    arguments << GetParam().arguments;
    VideoNode node(stack, arguments, steadyState);
    GameCapture capture(nodeNamed(QStringLiteral("gamescope")), quick);
    Observed observed(capture);
    capture.start();

    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 5; }));
    EXPECT_TRUE(observed.locked());
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
    // Buffers flagged corrupted carry another scene: none of it may show.
    EXPECT_FALSE(sawLevel(observed, 99));
    observed.read([](const Observed& o) {
        // The top 160 rows of a 1280 × 800 output at scale 1.
        EXPECT_EQ(o.m_frames.front(), (std::pair<int64_t, int64_t>{1280, 160}));
        for (const QString& thread : o.m_threads)
            EXPECT_EQ(thread, "tarsel.companion.capture");
        EXPECT_EQ(o.m_gone, 0);
        EXPECT_EQ(o.m_origins.front(), (CaptureOrigin{CaptureOrigin::Kind::node, QStringLiteral("gamescope")}));
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Producers, PipeWireCapture,
    testing::Values(ProducerCase{"fixedFramerate", {}},
                    // Compositors announce 0/1; a consumer whose range starts at 1/1 never starts.
                    ProducerCase{"variableFramerate", {"--variable"}},
                    ProducerCase{"strideLeftAtZero", {"--stride0"}},
                    ProducerCase{"corruptedBuffersSkipped", {"--corrupt-every", "2"}},
                    // We link ourselves, so no session manager is needed.
                    ProducerCase{"withoutSessionManager", {}, false}),
    [](const auto& info) { return info.param.name; });

TEST(PipeWireCapture, quietNodeIsNotGone)
{
    PipeWireStack stack;
    VideoNode node(stack, {"--name", "gamescope", "--frames", "2", "--variable"}, steadyState);
    GameCapture capture(nodeNamed(QStringLiteral("gamescope")), quick);
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return !o.m_frames.empty(); }));
    settle(2s);
    EXPECT_EQ(observed.read([](const Observed& o) { return o.m_gone; }), 0);
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
}

// Until the wanted node exists nothing is captured, not even another video node the session
// manager would happily link a stream to; once it appears, it and only it is read.
TEST(PipeWireCapture, waitsForTheWantedNodeAndNeverTakesAnother)
{
    PipeWireStack stack;
    VideoNode camera(stack, {"--name", "integrated-camera"}, otherState);
    GameCapture capture(nodeNamed(QStringLiteral("gamescope")), quick);
    Observed observed(capture);
    capture.start();

    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_gone >= 3; }));
    observed.read([](const Observed& o) {
        EXPECT_TRUE(o.m_frames.empty());
        EXPECT_TRUE(o.m_origins.empty());
        return 0;
    });

    VideoNode game(stack, {"--name", "gamescope"}, steadyState);
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 5; }));
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
    EXPECT_FALSE(sawLevel(observed, 7));
}

// The node goes (the game or gamescope quits): gone, then waiting; it comes back: a second
// stream picks it up.
TEST(PipeWireCapture, nodeLeavingIsGoneAndItsReturnIsCapturedAgain)
{
    PipeWireStack stack;
    auto node = std::make_unique<VideoNode>(stack, QStringList{"--name", "gamescope"}, steadyState);
    GameCapture capture(nodeNamed(QStringLiteral("gamescope")), quick);
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 3; }));

    node.reset();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_gone >= 2; }));
    EXPECT_EQ(observed.count(Tracker::Status::waiting()), 1u);
    observed.read([](const Observed& o) {
        EXPECT_FALSE(o.m_origins.back().has_value());
        return 0;
    });

    const size_t before = observed.read([](const Observed& o) { return o.m_frames.size(); });
    VideoNode again(stack, {"--name", "gamescope"}, "set session=4 level=43 zone=\"Again\"\nwait 3600\n");
    EXPECT_TRUE(observed.waitFor([&](const Observed& o) { return o.m_frames.size() >= before + 3; }));
    EXPECT_TRUE(waitUntil([&] { return stateIs(observed.lastState(), 43, "Again"); }));
}

// No daemon: nothing to capture from, which is not a refused permission; it is asked again at
// every check and used once it runs.
TEST(PipeWireCapture, daemonComingLaterIsUsed)
{
    PipeWireStack stack(false);
    stack.stopDaemon();
    GameCapture capture(nodeNamed(QStringLiteral("gamescope")), quick);
    Observed observed(capture);
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_permissions.size() >= 2; }));
    EXPECT_FALSE(observed.read([](const Observed& o) { return o.m_permissions.back(); }));

    stack.start();
    VideoNode node(stack, {"--name", "gamescope"}, steadyState);
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 3; }));
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Test Zone"));
}

// The node can be named by its serial as well.
TEST(PipeWireCapture, nodeNamedBySerial)
{
    PipeWireStack stack;
    VideoNode node(stack, {"--name", "my-capture"}, steadyState);
    // The stand-in's serial as the daemon lists it.
    QProcess list;
    list.setProcessEnvironment(stack.environment());
    list.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")});
    list.waitForFinished(5000);
    QString serial;
    for (const QString& block : QString::fromUtf8(list.readAllStandardOutput()).split(QStringLiteral("\tid "))) {
        if (!block.contains(QStringLiteral("node.name = \"my-capture\"")))
            continue;
        const auto match = QRegularExpression(QStringLiteral("object.serial = \"(\\d+)\"")).match(block);
        serial = match.captured(1);
    }
    ASSERT_FALSE(serial.isEmpty());
    GameCapture capture(nodeNamed(serial), quick);
    Observed observed(capture);
    capture.start();
    EXPECT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 3; }));
}

TEST(CaptureNodeNames, configuredNameFirstThenGamescope)
{
    EXPECT_EQ(orvanne::captureNodeNames({}), QStringList{"gamescope"});
    EXPECT_EQ(orvanne::captureNodeNames(" wine-wayland "), (QStringList{"wine-wayland", "gamescope"}));
    EXPECT_EQ(orvanne::captureNodeNames("gamescope"), QStringList{"gamescope"});
}

}  // namespace

// Push-to-talk questions end to end: the listener records a real (virtual) microphone with a
// recogniser that hears scripted words, the question goes to the stand-in service, and the
// answer (streamed, a fallback line, or nothing) is heard on the null sink.

#include "tests/model/model_fixture.h"

#include <QJsonArray>

using namespace orvanne;
using namespace orvanne::testing;
using orvanne::devservice::Fault;
using TalkState = CompanionModel::TalkState;

namespace {

class Talk : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_TRUE(microphone.ready()) << "cannot add a virtual microphone to the sound server";
        // No game on screen: nothing but the conversation is said.
        game.setPresent(false);
    }

    // Holds the key while `words` are heard, then lets go.
    void ask(const QString& words)
    {
        script->say(words);
        model->startTalking();
        ASSERT_EQ(model->talkState(), TalkState::listening);
        if (!words.isEmpty())
            ASSERT_TRUE(waitUntil([&] { return model->talkWords() == words; }));
        else
            settle(300ms);
        model->stopTalking();
    }

    // A question straight to the model, past the microphone and the queue.
    std::optional<CompanionModel::Utterance> answerTo(const QString& words)
    {
        return QCoro::waitFor(model->answer(words));
    }

    // Turns of the conversation the last question carried.
    qsizetype recentSent()
    {
        return service.lastRequest(talkPath)->json().value(QStringLiteral("recent")).toArray().size();
    }

    bool backToIdle(std::chrono::milliseconds limit = 20s)
    {
        return waitUntil([&] { return model->talkState() == TalkState::idle; }, limit);
    }

    // Presses and releases the push-to-talk key on the X server, by keycode (right Control).
    static void key(bool down)
    {
        ASSERT_EQ(orvanne::test::run(QStringLiteral("xdotool"), {down ? "keydown" : "keyup", "105"}), 0);
    }

    VirtualMicrophone microphone;
};

const glimmerlink::Moment goldmeadow{.kind = QStringLiteral("zone"), .zone = QStringLiteral("Goldmeadow")};

TEST_F(Talk, streamedAnswerPlaysWhileItStreamsAndTalkReturnsToIdle)
{
    link();
    service.setStreamPace(1024, 100);  // about 2.4 s to send 4 s of audio
    start();
    ask(QStringLiteral("where am I"));

    ASSERT_TRUE(waitUntil([&] { return heard->heardAnything(); }, 15s));
    EXPECT_GT(service.openStreams(), 0) << "nothing was heard until the answer had arrived whole";
    ASSERT_TRUE(backToIdle());
    heard->settle();

    const std::vector<TalkState> expected{TalkState::listening, TalkState::listening, TalkState::thinking,
                                          TalkState::answering, TalkState::idle};
    EXPECT_EQ(talkStates, expected);
    EXPECT_EQ(spoken, std::vector<QString>({QStringLiteral("You said: “where am I”")}));
    expectHeardFor(*heard, 4000ms, 150ms);
    ASSERT_EQ(model->talkLog().size(), 2u);
    EXPECT_EQ(model->talkLog()[0].role, QStringLiteral("user"));
    EXPECT_EQ(model->talkLog()[0].text, QStringLiteral("where am I"));
    EXPECT_EQ(model->talkLog()[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(Talk, releasedBeforeTheMicrophoneIsReadyNothingIsHeardOrAsked)
{
    link();
    start();
    script->say(QStringLiteral("too quick"));
    model->startTalking();
    model->stopTalking();
    ASSERT_TRUE(backToIdle());
    settle(1000ms);

    EXPECT_EQ(talkStates, std::vector<TalkState>({TalkState::listening, TalkState::thinking, TalkState::idle}));
    EXPECT_EQ(script->turns(), 0) << "recognition started after the key was released";
    EXPECT_EQ(service.requestCount(talkPath), 0);
    EXPECT_TRUE(spoken.empty());
}

struct FailureCase {
    const char* name;
    bool linked;
    std::function<void(devservice::DevService&)> arrange;
    std::optional<QString> line;  // what she says instead; nothing for a rejected key
    QString notice;
    bool linkedAfter;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TalkFailure : public Talk, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TalkFailure, saysTheFallbackAndLeavesTheConversationAlone)
{
    const FailureCase& c = GetParam();
    if (c.linked)
        link();
    start();
    c.arrange(service);
    ask(QStringLiteral("hello there"));
    ASSERT_TRUE(waitUntil([&] { return talkStates.size() >= 3 && model->talkState() == TalkState::idle; }));

    if (c.line) {
        ASSERT_TRUE(waitForLine(*c.line));
        EXPECT_TRUE(heard->heardAnything());
    } else {
        settle(1500ms);
        EXPECT_TRUE(spoken.empty());
        EXPECT_FALSE(heard->heardAnything());
    }
    EXPECT_EQ(model->notice(), c.notice);
    EXPECT_EQ(model->linked(), c.linkedAfter);
    EXPECT_TRUE(model->talkLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, TalkFailure,
    ::testing::Values(
        FailureCase{"keyRejectedSaysNothing", true, [](auto& s) { s.revokeLinkKeys(); }, std::nullopt, english::unlinked,
                    false},
        FailureCase{"allowanceSpent", true, [](auto& s) { s.failNext(talkPath, Fault::withStatus(429)); },
                    english::allowanceLine, english::talkAllowance, true},
        FailureCase{"offline", true, [](auto& s) { s.failNext(talkPath, Fault::drop(), 2); }, english::offlineLine,
                    english::offline, true},
        FailureCase{"noLinkKey", false, [](auto&) {}, english::linkFirst, english::linkFirst, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Talk, conversationKeepsSixExchangesAndStartsAfreshAfterHalfAnHour)
{
    link();
    service.setTalkAudio(false);
    start();

    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(answerTo(QStringLiteral("question %1").arg(i)).has_value());
    EXPECT_EQ(recentSent(), 12);
    ASSERT_EQ(model->talkLog().size(), 12u);
    EXPECT_EQ(model->talkLog().front().text, QStringLiteral("question 2"));
    EXPECT_EQ(model->talkLog().back().text, QStringLiteral("You said: “question 7”"));

    clock.advance(29 * 60);
    answerTo(QStringLiteral("still there?"));
    EXPECT_EQ(recentSent(), 12);

    clock.advance(31 * 60);
    answerTo(QStringLiteral("anyone?"));
    EXPECT_FALSE(service.lastRequest(talkPath)->json().contains(QStringLiteral("recent")));
    EXPECT_EQ(model->talkLog().size(), 2u);
}

// Half an hour to the second since the last answer still continues the conversation; one
// second more starts a new one. The clock stands still, so the boundary is exact.
TEST_F(Talk, conversationGoesOnAtExactlyHalfAnHourAndNotASecondLonger)
{
    clock.freeze();
    link();
    service.setTalkAudio(false);
    start();

    ASSERT_TRUE(answerTo(QStringLiteral("first")).has_value());
    const struct {
        double after;
        qsizetype recent;
    } steps[] = {{1800, 2}, {1800, 4}, {1801, 0}, {1799, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.after << " s later");
        clock.advance(step.after);
        ASSERT_TRUE(answerTo(QStringLiteral("again")).has_value());
        EXPECT_EQ(recentSent(), step.recent);
    }
}

TEST_F(Talk, keyPressDuringAnAnswerListensWhileTheAnswerPlaysOn)
{
    link();
    service.setStreamPace(1024, 100);
    start();
    model->setTalkKey(PushToTalk::Key::rightControl);

    script->say(QStringLiteral("tell me a story"));
    key(true);
    ASSERT_TRUE(waitUntil([&] { return model->talkWords() == QStringLiteral("tell me a story"); }));
    key(false);
    ASSERT_TRUE(waitUntil([&] { return model->talkState() == TalkState::answering && heard->heardAnything(); }, 15s));

    script->say(QString());
    key(true);
    ASSERT_TRUE(waitUntil([&] { return model->talkState() == TalkState::listening; }));
    const auto pressed = MonitorRecorder::Clock::now();
    // A remark now waits for the key, though the answer before it has finished.
    unlink();
    model->enqueue(goldmeadow);
    settle(4500ms);
    EXPECT_GT(*heard->lastAudible(), pressed + 1s) << "the answer stopped when the key went down";
    EXPECT_EQ(spoken, std::vector<QString>({QStringLiteral("You said: “tell me a story”")}));

    key(false);
    ASSERT_TRUE(waitForLine(QStringLiteral("This is Goldmeadow.")));
    EXPECT_EQ(model->talkState(), TalkState::idle);
}

struct HoldCase {
    const char* name;
    double heldSeconds;
    bool spoken;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HeldRemark : public Talk, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HeldRemark, aRemarkQueuedBeforeTheKeyIsDroppedWhenHeldTooLong)
{
    const HoldCase& c = GetParam();
    unlink();
    start();
    model->enqueue(goldmeadow);
    script->say(QString());
    model->startTalking();
    settle(300ms);
    clock.advance(c.heldSeconds);
    model->stopTalking();
    ASSERT_TRUE(backToIdle());

    if (c.spoken) {
        EXPECT_TRUE(waitForLine(QStringLiteral("This is Goldmeadow.")));
        EXPECT_TRUE(heard->heardAnything());
    } else {
        settle(1500ms);
        EXPECT_TRUE(spoken.empty());
        EXPECT_FALSE(heard->heardAnything());
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldRemark,
                         ::testing::Values(HoldCase{"fiveSeconds", 5, true}, HoldCase{"twentyFiveSeconds", 25, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Talk, mutedDropsRemarksButNotAnswers)
{
    unlink();
    start();
    model->setMuted(true);
    model->enqueue(goldmeadow);
    ask(QStringLiteral("can you hear me"));
    ASSERT_TRUE(waitForLine(english::linkFirst));
    settle(1000ms);
    EXPECT_EQ(spoken, std::vector<QString>({english::linkFirst}));
}

} // namespace

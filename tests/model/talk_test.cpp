// Push-to-talk questions end to end: the listener records a real (virtual) microphone with a
// recogniser that hears scripted words, the question goes to the stand-in service, and the
// answer (streamed, a fallback line, or nothing) is heard on the null sink.

#include "tests/model/model_fixture.h"

#include <QJsonArray>

#include <atomic>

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
    // The panel's list of what she said marks it as an answer.
    ASSERT_EQ(model->said().size(), 1);
    EXPECT_EQ(model->said()[0].toMap().value("line"), QStringLiteral("You said: “where am I”"));
    EXPECT_TRUE(model->said()[0].toMap().value("answer").toBool());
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

// When nothing can listen: no microphone on the sound server, a speech model that will not
// load, or no speech model for the interface language at all. A press then ends at once with
// the line that says what to check, or, without a model, is not taken (the panel says why).
struct CannotListenCase {
    const char* name;
    const char* language;
    bool microphone;
    bool recogniserLoads;
    bool modelInstalled;
    QString notice;  // in the model's language; empty: none
    std::vector<TalkState> states;
};

void PrintTo(const CannotListenCase& c, std::ostream* os) { *os << c.name; }

class CannotListen : public ModelTest, public ::testing::WithParamInterface<CannotListenCase> {};

TEST_P(CannotListen, aPressSaysWhyAndReturnsToIdle)
{
    const CannotListenCase& c = GetParam();
    std::optional<VirtualMicrophone> microphone;
    if (c.microphone) {
        microphone.emplace();
        ASSERT_TRUE(microphone->ready());
    }
    link();
    game.setPresent(false);
    start(QString::fromLatin1(c.language), [&](CompanionOptions& options) {
        if (!c.recogniserLoads)
            options.recogniser = [](const QString&) { return std::unique_ptr<Recogniser>(); };
        options.speechInstalled = [&c](const QString&) { return c.modelInstalled; };
    });
    EXPECT_EQ(model->talkAvailable(), c.modelInstalled);
    model->startTalking();
    ASSERT_TRUE(waitUntil([&] { return model->talkState() == TalkState::idle && model->noticeText() == c.notice; }, 10s))
        << model->noticeText().toStdString();
    model->stopTalking();
    settle(300ms);
    EXPECT_EQ(talkStates, c.states);
    EXPECT_EQ(script->turns(), 0);
    EXPECT_EQ(service.requestCount(talkPath), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Talk, CannotListen,
    ::testing::Values(
        CannotListenCase{"noMicrophone", "en", false, true, true,
                         QStringLiteral("No microphone to listen with. In your desktop's sound settings, check that "
                                        "one is plugged in, chosen as the input device and not muted"),
                         {TalkState::listening, TalkState::idle}},
        CannotListenCase{"recogniserDoesNotLoad", "en", true, false, true,
                         QStringLiteral("Speech recognition isn't available on this computer right now"),
                         {TalkState::listening, TalkState::idle}},
        CannotListenCase{"noModelForJapanese", "ja", true, true, false, QString(), {}},
        CannotListenCase{"noModelForChinese", "zh", true, true, false, QString(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Debian has a speech model for US English only: the other interface languages offer no
// talking, whatever recogniser the model is given.
TEST(TalkLanguages, onlyEnglishHasASpeechModelHere)
{
    const struct {
        const char* language;
        bool installed;
    } rows[] = {{"en", true}, {"zh", false}, {"zh-Hant", false}, {"ja", false}};
    for (const auto& row : rows)
        EXPECT_EQ(Recogniser::installed(Listener::localeFor(QString::fromLatin1(row.language))), row.installed)
            << row.language;
}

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

// The speech model is held only while talking can work. A counting recogniser tells when it is
// made and when it is gone; the link comes and goes through the model's own flows against the
// stand-in service.
TEST_F(Talk, speechModelIsLoadedWhileLinkedAndLetGoWhenUnlinked)
{
    struct Counted final : Recogniser {
        explicit Counted(std::shared_ptr<std::atomic<int>> alive, std::unique_ptr<Recogniser> inner)
            : alive(std::move(alive)), inner(std::move(inner))
        {
            ++*this->alive;
        }
        ~Counted() override { --*alive; }
        int sampleRate() const override { return inner->sampleRate(); }
        bool begin() override { return inner->begin(); }
        std::optional<QString> feed(std::span<const int16_t> samples) override { return inner->feed(samples); }
        std::optional<QString> finish() override { return inner->finish(); }
        std::shared_ptr<std::atomic<int>> alive;
        std::unique_ptr<Recogniser> inner;
    };
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto made = std::make_shared<std::atomic<int>>(0);
    const RecogniserFactory scripted = scriptedRecogniser(script);
    unlink();
    start(QStringLiteral("en"), [&](CompanionOptions& options) {
        options.recogniser = [=](const QString& locale) -> std::unique_ptr<Recogniser> {
            ++*made;
            return std::make_unique<Counted>(alive, scripted(locale));
        };
    });

    settle(500ms);
    EXPECT_FALSE(model->earsReady());
    EXPECT_EQ(made->load(), 0) << "loaded while unlinked";

    QCoro::waitFor(model->link(service.issueLinkCode()));
    ASSERT_TRUE(model->linked());
    EXPECT_TRUE(model->earsReady());
    ASSERT_TRUE(waitUntil([&] { return alive->load() == 1; })) << "not loaded once linked";

    // Linked, a question is heard with the model already there: nothing more is loaded.
    ask(QStringLiteral("where am I"));
    ASSERT_TRUE(backToIdle());
    EXPECT_EQ(made->load(), 1);

    model->unlink();
    ASSERT_FALSE(model->linked());
    EXPECT_FALSE(model->earsReady());
    EXPECT_TRUE(waitUntil([&] { return alive->load() == 0; })) << "still held after unlinking";

    // A press while unlinked still listens (and is told to link first); the model it needed is
    // let go again once the turn is over.
    ask(QStringLiteral("hello"));
    ASSERT_TRUE(waitForLine(english::linkFirst));
    EXPECT_EQ(made->load(), 2);
    EXPECT_FALSE(model->earsReady());
    EXPECT_TRUE(waitUntil([&] { return alive->load() == 0; }));
}

} // namespace

// The speech queue over simulated time: fetches and plays are coroutines that sleep on a
// simulated clock, so a whole conversation of 30 seconds runs in microseconds and every start
// time can be checked exactly. One test runs on the real event loop with the real timer.

#include "GlimmerlinkKit/commentary/speech_queue.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace glimmerlink {
namespace {

// Sleepers wake in time order (in the order they went to sleep for equal times), each running
// until its next sleep before the next one wakes: the same interleaving the event loop gives.
class SimulatedTime {
public:
    double t() const { return m_now; }
    Date now() const { return Date{Seconds{m_now}}; }

    auto after(double seconds)
    {
        struct Awaiter {
            SimulatedTime* time;
            double at;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { time->m_sleepers.emplace(at, h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this, m_now + seconds};
    }

    QCoro::Task<> sleep(std::chrono::milliseconds duration) { co_await after(duration.count() / 1000.0); }

    void runUntil(double until)
    {
        while (!m_sleepers.empty() && m_sleepers.begin()->first <= until)
            wakeNext();
        m_now = until;
    }

    void runAll()
    {
        while (!m_sleepers.empty())
            wakeNext();
    }

private:
    void wakeNext()
    {
        auto first = m_sleepers.begin();
        m_now = first->first;
        const auto handle = first->second;
        m_sleepers.erase(first);
        handle.resume();
    }

    double m_now = 0;
    std::multimap<double, std::coroutine_handle<>> m_sleepers;
};

struct Played {
    QString what;
    double start;
    bool operator==(const Played&) const = default;
};

void PrintTo(const Played& p, std::ostream* os) { *os << p.what.toStdString() << "@" << p.start; }

struct Entry {
    QString what;
    double fetchFor = 0;
    double playFor = 1;
    bool answer = false;
    std::optional<double> staleAfter = 20;  // what the app uses for remarks
    bool empty = false;                     // the fetch has nothing to say
    enum class Throws { never, inFetch, inPlay } throws = Throws::never;
};

Entry remark(const char* what, double fetchFor, double playFor)
{
    return {.what = what, .fetchFor = fetchFor, .playFor = playFor};
}

Entry answer(const char* what, double fetchFor, double playFor)
{
    return {.what = what, .fetchFor = fetchFor, .playFor = playFor, .answer = true, .staleAfter = std::nullopt};
}

class SpeechQueueTest : public testing::Test {
protected:
    void add(const Entry& e)
    {
        m_length[e.what] = e.playFor;
        if (e.throws == Entry::Throws::inPlay)
            m_throwsInPlay.insert(e.what);
        queue->add(e.answer, e.staleAfter, [this, what = e.what] { done.push_back(what); },
                   [this, e]() -> QCoro::Task<std::optional<QString>> {
                       fetchStarted[e.what] = time.t();
                       co_await time.after(e.fetchFor);
                       if (e.throws == Entry::Throws::inFetch)
                           throw std::runtime_error("no route to host");
                       if (e.empty)
                           co_return std::nullopt;
                       co_return e.what;
                   });
    }

    QCoro::Task<> play(QString what, bool isAnswer)
    {
        ++m_playing;
        EXPECT_EQ(m_playing, 1) << "two entries playing at once";
        played.push_back({what, time.t()});
        answerFlags[what] = isAnswer;
        co_await time.after(m_length[what]);
        --m_playing;
        if (m_throwsInPlay.contains(what))
            throw std::runtime_error("sound server gone");
    }

    SimulatedTime time;
    bool held = false;
    std::vector<double> heldAsked;
    std::vector<Played> played;
    std::map<QString, bool> answerFlags;
    std::map<QString, double> fetchStarted;
    std::vector<QString> done;
    std::vector<QString> reported;
    std::unique_ptr<SpeechQueue<QString>> queue = std::make_unique<SpeechQueue<QString>>(
        [this] {
            heldAsked.push_back(time.t());
            return held;
        },
        [this] { return time.now(); }, [this](QString what, bool isAnswer) { return play(what, isAnswer); },
        [this](std::chrono::milliseconds d) { return time.sleep(d); },
        [this](const QString& line) { reported.push_back(line); });

private:
    std::map<QString, double> m_length;
    std::set<QString> m_throwsInPlay;
    int m_playing = 0;
};

struct Timeline {
    const char* name;
    std::vector<Entry> entries;  // all added at t = 0, in this order
    std::vector<Played> played;
    std::vector<QString> done;
    std::vector<QString> reported = {};
};

const Timeline timelines[] = {
    {"remarksPlayInOrderOneAtATime",
     {remark("A", 1, 3), remark("B", 1, 3), remark("C", 1, 3)},
     {{"A", 1}, {"B", 4}, {"C", 7}},
     {"A", "B", "C"}},
    {"anAnswerAddedWithRemarksGoesFirst",
     {remark("A", 0, 1), remark("B", 0, 1), answer("X", 0, 1), answer("Y", 0, 1)},
     {{"X", 0}, {"Y", 1}, {"A", 2}, {"B", 3}},
     {"X", "Y", "A", "B"}},
    {"aRemarkWhoseFetchTookTooLongIsDropped",
     {remark("R", 25, 1), Entry{.what = "S", .fetchFor = 1, .staleAfter = std::nullopt}},
     {{"S", 25}},
     {"R", "S"}},
    {"aRemarkThatWaitedBehindALongAnswerIsDropped",
     {answer("X", 0, 21), remark("R", 5, 1)},
     {{"X", 0}},
     {"X", "R"}},
    {"aRemarkExactlyTwentySecondsOldStillPlays",
     {answer("X", 0, 20), remark("R", 5, 1)},
     {{"X", 0}, {"R", 20}},
     {"X", "R"}},
    {"anAnswerIsNeverTooLate",
     {answer("X", 60, 1)},
     {{"X", 60}},
     {"X"}},
    {"aFetchWithNothingToSayIsSkippedAtOnce",
     {Entry{.what = "N", .fetchFor = 2, .empty = true}, remark("B", 1, 1)},
     {{"B", 2}},
     {"N", "B"}},
    {"aFetchThatThrowsIsReportedAndSkipped",
     {Entry{.what = "F", .fetchFor = 2, .throws = Entry::Throws::inFetch}, remark("B", 1, 1), remark("C", 0, 1)},
     {{"B", 2}, {"C", 3}},
     {"F", "B", "C"},
     {"speech queue: a fetch failed: no route to host"}},
    {"aPlayThatThrowsIsReportedAndTheNextEntryPlays",
     {Entry{.what = "P", .playFor = 2, .throws = Entry::Throws::inPlay}, remark("B", 0, 1)},
     {{"P", 0}, {"B", 2}},
     {"P", "B"},
     {"speech queue: playing failed: sound server gone"}},
    {"anAnswerWhoseFetchThrowsStillEndsItsTurn",
     {Entry{.what = "X", .answer = true, .staleAfter = std::nullopt, .throws = Entry::Throws::inFetch},
      remark("B", 0, 1)},
     {{"B", 0}},
     {"X", "B"},
     {"speech queue: a fetch failed: no route to host"}},
};

TEST_F(SpeechQueueTest, followsEachTimeline)
{
    for (const auto& timeline : timelines) {
        SCOPED_TRACE(timeline.name);
        played.clear();
        done.clear();
        reported.clear();
        answerFlags.clear();
        time.runUntil(time.t() + 1000);  // a fresh start, long after the previous timeline
        const double origin = time.t();
        for (const auto& e : timeline.entries)
            add(e);
        time.runAll();

        std::vector<Played> relative;
        for (const auto& p : played)
            relative.push_back({p.what, p.start - origin});
        EXPECT_EQ(relative, timeline.played);
        EXPECT_EQ(done, timeline.done);
        EXPECT_EQ(reported, timeline.reported);
        EXPECT_FALSE(queue->running());
        EXPECT_EQ(queue->waiting(), 0u);
        for (const auto& e : timeline.entries) {
            EXPECT_EQ(fetchStarted[e.what], origin) << "every fetch starts as its entry is added";
            if (answerFlags.contains(e.what)) {
                EXPECT_EQ(answerFlags[e.what], e.answer);
            }
        }
    }
}

TEST_F(SpeechQueueTest, answersOvertakeWaitingRemarksButNotThePlayingOne)
{
    add(remark("A", 0, 5));
    add(remark("B", 0, 5));
    add(remark("C", 0, 5));
    time.runUntil(1);
    ASSERT_EQ(played, (std::vector<Played>{{"A", 0}}));

    add(answer("X", 0, 5));
    add(answer("Y", 0, 5));
    time.runAll();
    // C comes up at 20 s, exactly its limit, so it still plays.
    EXPECT_EQ(played, (std::vector<Played>{{"A", 0}, {"X", 5}, {"Y", 10}, {"B", 15}, {"C", 20}}));
}

// The next remark is fetched while the current one plays, so it starts after the longer of
// the two, never after their sum.
TEST_F(SpeechQueueTest, fetchesRunWhileAnotherEntryPlays)
{
    struct Row {
        double playA, fetchB, startB;
    };
    for (const Row row : {Row{3, 2, 4}, Row{2, 3, 4}, Row{3, 3, 4}, Row{1, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << "play " << row.playA << " fetch " << row.fetchB);
        played.clear();
        time.runUntil(time.t() + 1000);
        const double origin = time.t();
        add(remark("A", 1, row.playA));
        time.runUntil(origin + 1);  // A has been fetched and starts playing
        add(remark("B", row.fetchB, 1));
        time.runAll();
        ASSERT_EQ(played.size(), 2u);
        EXPECT_EQ(played[1].start - origin, row.startB);
    }
}

TEST_F(SpeechQueueTest, aHoldLetsThePlayingEntryFinishAndIsAskedAgainEvery200Ms)
{
    add(remark("A", 0, 3));
    add(remark("B", 0, 1));                                    // older than 20 s when released
    add(Entry{.what = "C", .playFor = 1, .staleAfter = std::nullopt});  // never stale
    time.runUntil(1);
    held = true;
    time.runUntil(25.05);
    EXPECT_EQ(played, (std::vector<Played>{{"A", 0}})) << "nothing new starts while held";
    EXPECT_EQ(done, (std::vector<QString>{"A"})) << "the entry playing when the hold began finished";

    held = false;
    time.runAll();
    EXPECT_EQ(done, (std::vector<QString>{"A", "B", "C"}));
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1].what, "C");
    EXPECT_NEAR(played[1].start, 25.2, 1e-9);

    // Asked before A, at A's end, every 200 ms until the first check after the release, and
    // once more before C, straight after B was dropped.
    ASSERT_GE(heldAsked.size(), 4u);
    EXPECT_EQ(heldAsked[0], 0);
    EXPECT_EQ(heldAsked[1], 3);
    for (size_t i = 2; i + 1 < heldAsked.size(); ++i)
        EXPECT_NEAR(heldAsked[i] - heldAsked[i - 1], 0.2, 1e-9) << "check " << i;
    EXPECT_NEAR(heldAsked[heldAsked.size() - 2], 25.2, 1e-9);
    EXPECT_NEAR(heldAsked.back(), 25.2, 1e-9);
}

TEST_F(SpeechQueueTest, anIdleQueueStartsOneNewLoopOnTheNextAdd)
{
    add(remark("A", 1, 1));
    EXPECT_TRUE(queue->running());
    add(remark("B", 1, 1));  // joins the running loop
    time.runAll();
    EXPECT_FALSE(queue->running());

    add(remark("C", 1, 1));
    EXPECT_TRUE(queue->running());
    time.runUntil(time.t() + 1.5);
    add(remark("D", 0, 1));  // added while C plays: picked up by the same loop
    time.runAll();
    EXPECT_FALSE(queue->running());
    EXPECT_EQ(done, (std::vector<QString>{"A", "B", "C", "D"}));
    EXPECT_EQ(played.back().start, played[2].start + 1);
}

TEST_F(SpeechQueueTest, aQueueGoneMidwayPlaysAndCallsNothingMore)
{
    add(remark("A", 0, 3));
    add(remark("B", 0, 1));
    time.runUntil(1);
    queue.reset();
    time.runAll();
    EXPECT_EQ(played, (std::vector<Played>{{"A", 0}}));
    EXPECT_TRUE(done.empty());
}

// The real thing: default timer, wall clock, the application's event loop.
TEST(SpeechQueueOnTheEventLoop, runsNothingInsideAddAndPollsAHeldQueue)
{
    int asked = 0;
    bool fetched = false;
    QStringList played;
    QEventLoop loop;
    SpeechQueue<QString> queue(
        [&] { return ++asked < 3; }, wallClock,
        [&](QString what, bool) -> QCoro::Task<> {
            played << what;
            co_await QCoro::sleepFor(std::chrono::milliseconds{5});
        });

    queue.add(false, 20.0, [&] { loop.quit(); }, [&]() -> QCoro::Task<std::optional<QString>> {
        fetched = true;
        co_return QStringLiteral("Back again.");
    });
    EXPECT_FALSE(fetched) << "the fetch begins on the next turn of the event loop";
    EXPECT_EQ(asked, 0);

    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // only so a broken queue cannot hang the run
    loop.exec();
    EXPECT_TRUE(fetched);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(played, QStringList{"Back again."});
    EXPECT_FALSE(queue.running());
}

} // namespace
} // namespace glimmerlink

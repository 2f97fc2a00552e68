#pragma once
// Everything the companion is about to say, in one line. Each entry is a fetch that produces
// the thing to play; the fetch starts as soon as the entry is added, so the next line is being
// fetched while the current one plays, and the gap between two remarks is the longer of
// playing and fetching rather than their sum. Playing is strictly one entry at a time.
//
// Everything runs on the main thread's event loop as coroutines that interleave only at their
// suspension points, so the queue needs no lock. It knows nothing about audio: T is whatever
// the application plays (a voice clip, a stream, words for the synthesiser).

#include "GlimmerlinkKit/commentary/date.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace glimmerlink {

template <typename T>
class SpeechQueue {
public:
    // Produces the thing to play, or nothing when there is nothing to say. Should not throw;
    // one that does counts as having nothing to say (see Report).
    using Fetch = std::function<QCoro::Task<std::optional<T>>()>;
    // Plays one thing and returns when it has finished, whatever happened; `answer` tells an
    // answer to the player from a remark.
    using Play = std::function<QCoro::Task<>(T thing, bool answer)>;
    // True while the player is talking: the queue then takes no new entry.
    using Held = std::function<bool()>;
    // The queue's only timer. Tests pass one driven by a simulated clock.
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // Told, in one line, about a fetch or a play that threw. The queue then deals with the
    // entry as if it had nothing to say (its `done` still runs) and goes on with the next:
    // one broken entry must not silence every later remark.
    using Report = std::function<void(const QString& line)>;

    // How often a held queue asks again whether it may go on.
    static constexpr std::chrono::milliseconds holdRecheck{200};

    static QCoro::Task<> timerSleep(std::chrono::milliseconds duration)
    {
        return QCoro::sleepFor(duration);
    }

    static void warn(const QString& line) { qWarning("%s", qUtf8Printable(line)); }

    SpeechQueue(Held isHeld, Clock now, Play play, Sleep sleep = timerSleep, Report report = warn)
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->isHeld = std::move(isHeld);
        m_shared->now = std::move(now);
        m_shared->play = std::move(play);
        m_shared->sleep = std::move(sleep);
        m_shared->report = std::move(report);
    }

    // Whatever is fetching or playing when the queue goes away finishes on its own; after
    // that nothing more is played and no further callback runs, so no callback can outlive
    // the owner that installed it.
    ~SpeechQueue() { m_shared->closed = true; }

    SpeechQueue(const SpeechQueue&) = delete;
    SpeechQueue& operator=(const SpeechQueue&) = delete;

    // Returns at once; the fetch and, when the queue was idle, the drain loop begin on the next
    // turn of the event loop. An answer goes after the answers already waiting and before every
    // waiting remark. A remark older than `staleAfter` seconds when its turn comes (judged once
    // its fetch has finished) is dropped. `done` runs once the entry has been dealt with:
    // played, dropped or empty.
    void add(bool answer, std::optional<double> staleAfter, std::function<void()> done, Fetch fetch)
    {
        Shared& s = *m_shared;
        Item item{start(s.sleep, std::move(fetch)), s.now(), staleAfter, answer, std::move(done)};
        auto at = s.items.end();
        if (answer)
            at = std::find_if(s.items.begin(), s.items.end(), [](const Item& i) { return !i.answer; });
        s.items.insert(at, std::move(item));
        if (!s.running) {
            s.running = true;
            drain(m_shared);
        }
    }

    // A drain loop is active.
    bool running() const { return m_shared->running; }
    // Entries not yet taken by the drain loop.
    size_t waiting() const { return m_shared->items.size(); }

private:
    struct Item {
        QCoro::Task<std::optional<T>> fetch;
        Date queuedAt;
        std::optional<double> staleAfter;
        bool answer = false;
        std::function<void()> done;
    };

    // Owned jointly by the queue and its drain loop, so the loop never reads freed memory.
    struct Shared {
        std::deque<Item> items;
        bool running = false;
        bool closed = false;
        Held isHeld;
        Clock now;
        Play play;
        Sleep sleep;
        Report report;
    };

    static QString describe(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("an unknown exception");
        }
    }

    // The fetch is a coroutine parameter so that it (and whatever its lambda captured) lives in
    // this frame for as long as it runs, wherever the queue moves its entries meanwhile.
    static QCoro::Task<std::optional<T>> start(Sleep sleep, Fetch fetch)
    {
        co_await sleep(std::chrono::milliseconds{0});
        co_return co_await fetch();
    }

    static QCoro::Task<> drain(std::shared_ptr<Shared> shared)
    {
        Shared& s = *shared;
        co_await s.sleep(std::chrono::milliseconds{0});
        while (!s.items.empty() && !s.closed) {
            while (s.isHeld() && !s.closed)
                co_await s.sleep(holdRecheck);
            if (s.closed)
                break;

            Item item = std::move(s.items.front());
            s.items.pop_front();
            std::optional<T> thing;
            std::exception_ptr error;
            try {
                thing = co_await item.fetch;
            } catch (...) {
                error = std::current_exception();
            }
            if (s.closed)
                break;
            if (error)
                s.report(QStringLiteral("speech queue: a fetch failed: ") + describe(error));

            // Judged when the entry would start playing, not when it was taken: a remark that
            // arrives late is no longer about what is on screen.
            const bool stale = item.staleAfter
                && secondsBetween(item.queuedAt, s.now()) > *item.staleAfter;
            if (thing && !stale) {
                try {
                    co_await s.play(std::move(*thing), item.answer);
                } catch (...) {
                    error = std::current_exception();
                }
                if (s.closed)
                    break;
                if (error)
                    s.report(QStringLiteral("speech queue: playing failed: ") + describe(error));
            }
            if (item.done)
                item.done();
        }
        s.running = false;
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace glimmerlink

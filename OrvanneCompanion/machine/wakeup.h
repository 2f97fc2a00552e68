#pragma once

#include <QObject>

#include <coroutine>
#include <vector>

namespace orvanne {

// Coroutines waiting for "something changed", resumed from the event loop. Every waiter is
// resumed exactly once, however often notify() runs before the loop gets to them, and never
// inside the caller of notify() (which may be a socket still in the middle of a signal).
class Wakeup : public QObject {
public:
    using QObject::QObject;

    struct Awaiter {
        Wakeup* wakeup;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { wakeup->m_waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };

    [[nodiscard]] Awaiter wait() { return Awaiter{this}; }

    void notify()
    {
        if (m_posted || m_waiters.empty())
            return;
        m_posted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_posted = false;
                // A resumed waiter may destroy this object; only locals are touched after.
                const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
                for (const std::coroutine_handle<> waiter : waiters)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_posted = false;
};

} // namespace orvanne

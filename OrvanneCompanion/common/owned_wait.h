#pragma once
// Waits that belong to an object and end with it.
//
// A coroutine asleep on a plain timer, or waiting for a wake-up posted to the event loop,
// stays suspended for good when its owner goes and no event loop runs after it: at exit,
// say, or when a test ends. Its frame then outlives the program. These waits end inside
// the owner's destructor instead, so the loop that waited sees its owner gone and finishes.

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace orvanne {

// `co_await OwnedSleep(owner, delay)`: true when the whole delay passed with the owner alive,
// false (at once, from the owner's destructor) when the owner went first.
class OwnedSleep {
public:
    OwnedSleep(QObject* owner, std::chrono::milliseconds delay) : m_owner(owner), m_delay(delay) { }

    bool await_ready() const noexcept { return !m_owner; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Both wake-ups are tied to m_context, which lives with this awaiter in the waiting
        // frame: whichever comes first resumes the waiter, the other goes with the awaiter.
        m_context = std::make_unique<QObject>();
        auto wake = [this, waiter] {
            if (m_woken)
                return;
            m_woken = true;
            waiter.resume();
        };
        QTimer::singleShot(m_delay, m_context.get(), wake);
        QObject::connect(m_owner, &QObject::destroyed, m_context.get(), wake);
    }
    bool await_resume() const noexcept { return !m_owner.isNull(); }

private:
    QPointer<QObject> m_owner;
    std::chrono::milliseconds m_delay;
    std::unique_ptr<QObject> m_context;
    bool m_woken = false;
};

// Once the companion's own objects are gone and before the application object goes: delivers
// what their destructors posted (the last wake-ups of loops told to stop, objects handed to
// deleteLater), so nothing is left half-way at exit.
inline void settleBeforeExit()
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace orvanne

#include "OrvanneCompanion/voice/completion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace orvanne {

Completion::Completion() : m_state(std::make_shared<State>()) { }

void Completion::resume() const
{
    std::vector<std::coroutine_handle<>> waiters;
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->fired)
            return;
        m_state->fired = true;
        waiters = std::exchange(m_state->waiters, {});
    }
    for (std::coroutine_handle<> waiter : waiters)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void Completion::resumeAfter(std::chrono::milliseconds delay) const
{
    // The timer is started on the main thread, whichever thread asks for it.
    const int capped = int(std::clamp<qint64>(delay.count(), 0, std::numeric_limits<int>::max()));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = *this, capped] { QTimer::singleShot(capped, QCoreApplication::instance(), [self] { self.resume(); }); },
        Qt::QueuedConnection);
}

bool Completion::resumed() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->fired;
}

bool Completion::await_suspend(std::coroutine_handle<> waiter) const
{
    std::lock_guard guard(m_state->lock);
    if (m_state->fired)
        return false;
    m_state->waiters.push_back(waiter);
    return true;
}

} // namespace orvanne

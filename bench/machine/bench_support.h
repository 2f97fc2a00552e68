#pragma once
// What the machine benchmarks share: waiting on the event loop, and an idle inhibitor that
// holds nothing.

#include "OrvanneCompanion/machine/idle_inhibitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace orvanne::bench {

template<typename Predicate>
bool waitUntil(Predicate predicate, int milliseconds = 30000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class NoInhibitor final : public IdleInhibitor {
public:
    std::uint32_t acquire(const QString&) override { return 1; }
    void release(std::uint32_t) override { }
};

} // namespace orvanne::bench

#pragma once
// What the machine benchmarks share: waiting on the event loop, an idle inhibitor that holds
// nothing, and running under scripts/with-services (an X server for Chromium, a keyring for the
// agent's credentials) when started without a display.

#include "OrvanneCompanion/machine/idle_inhibitor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <unistd.h>
#include <vector>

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

// Without DISPLAY, runs this program again inside scripts/with-services; returns only otherwise.
inline void runWithServices(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsSet("ORVANNE_BENCH_INNER"))
        return;
    qputenv("ORVANNE_BENCH_INNER", "1");
    std::vector<char*> args{const_cast<char*>(ORVANNE_WITH_SERVICES)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(ORVANNE_WITH_SERVICES, args.data());
    ::_exit(1);
}

} // namespace orvanne::bench

#pragma once
// Benchmarks that must not run on the user's own desktop, sound server or keyring (or cannot
// run without them) start themselves again inside scripts/with-services, which brings up
// private ones: an X server, a session bus with a keyring, a sound server with a null sink.

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvanne::bench {

// When `needed` and this process is not already the one started inside, runs the program
// again inside scripts/with-services with the same arguments and never returns (exit code 1
// when the script cannot be started). Otherwise returns at once.
inline void runInsideServices(int argc, char** argv, bool needed = true)
{
    constexpr const char* inside = "ORVANNE_BENCH_INSIDE_SERVICES";
    if (!needed || qEnvironmentVariableIsSet(inside))
        return;
    qputenv(inside, QByteArrayLiteral("1"));
    std::vector<char*> again{const_cast<char*>(ORVANNE_WITH_SERVICES)};
    again.insert(again.end(), argv, argv + argc);
    again.push_back(nullptr);
    execv(again[0], again.data());
    std::perror("cannot start " ORVANNE_WITH_SERVICES);
    std::exit(1);
}

} // namespace orvanne::bench

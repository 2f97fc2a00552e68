#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace orvanne {

// Keeps the computer from idling into sleep while the agent relays browser streams.
// The Linux back ends ask the desktop portal (portal_idle_inhibitor.cpp) and, where there is
// none, systemd-logind on the system bus (logind_idle_inhibitor.cpp).
class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    // An identifier for the hold, or 0 when none could be taken (the agent carries on).
    virtual std::uint32_t acquire(const QString& reason) = 0;
    virtual void release(std::uint32_t id) = 0;

    // The platform's own.
    static std::unique_ptr<IdleInhibitor> system();
};

} // namespace orvanne

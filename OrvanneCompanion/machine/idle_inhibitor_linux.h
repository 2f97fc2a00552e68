#pragma once
// The Linux back ends of IdleInhibitor, and the choice between them (idle_inhibitor_linux.cpp).

#include "OrvanneCompanion/machine/idle_inhibitor.h"

#include <QDBusConnection>

#include <memory>

namespace orvanne {

// The desktop portal's Inhibit (org.freedesktop.portal.Inhibit, "suspend") on `bus`: what a
// sandboxed or a desktop-managed session honours, and what shows up in the desktop's own
// list of applications holding the computer awake.
std::unique_ptr<IdleInhibitor> portalIdleInhibitor(QDBusConnection bus);
// systemd-logind's idle inhibitor on the system bus.
std::unique_ptr<IdleInhibitor> logindIdleInhibitor();
// Each hold tries `first`, and `second` when `first` could not take it.
std::unique_ptr<IdleInhibitor> eitherIdleInhibitor(std::unique_ptr<IdleInhibitor> first,
                                                   std::unique_ptr<IdleInhibitor> second);

} // namespace orvanne

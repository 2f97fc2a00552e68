#pragma once

#include <QObject>

#include <memory>

class QDBusConnection;

namespace orvanne {

// Moments after which a long-lived connection has probably died without a word: the computer
// woke from sleep, or the network it is on changed. The agent reconnects at once on either
// instead of waiting for its liveness check or its back-off.
// The Linux back end (network_events_linux.cpp) listens for systemd-logind's PrepareForSleep
// and to Qt's network information, where a back end for it exists.
class NetworkEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The platform's own.
    static std::unique_ptr<NetworkEvents> system();
    // The Linux back end with logind looked for on bus (the system bus for system()).
    static std::unique_ptr<NetworkEvents> onBus(const QDBusConnection& bus);

signals:
    void resumed();
    void networkChanged();
};

} // namespace orvanne

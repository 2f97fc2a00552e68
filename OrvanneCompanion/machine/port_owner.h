#pragma once

#include <QByteArrayView>
#include <QList>

// Who listens on a TCP port of this computer. The agent's browser announces its debugging
// port in a file; once that browser is gone, any local user's process may take the port, and
// the agent would hand it the relayed browser traffic. The Linux back end is
// port_owner_linux.cpp.
namespace orvanne::PortOwner {

// The user ids of the sockets listening on `port` (on any address) in a table laid out as
// Linux's /proc/net/tcp and /proc/net/tcp6: a header line, then one socket per line. Lines
// that do not parse are skipped.
[[nodiscard]] QList<unsigned> listenerUids(QByteArrayView table, int port);

// True when something listens on `port` and every listener belongs to this process's user.
[[nodiscard]] bool heldByThisUser(int port);

} // namespace orvanne::PortOwner

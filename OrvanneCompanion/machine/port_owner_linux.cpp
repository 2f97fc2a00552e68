// PortOwner from the kernel's socket tables. Reading them needs no privilege and sees the
// sockets of every user in this network namespace, which is what the check is about.
#include "OrvanneCompanion/machine/port_owner.h"

#include <QByteArrayList>
#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace orvanne::PortOwner {

namespace {
// The state column's value for a listening socket (TCP_LISTEN).
constexpr QByteArrayView listening = "0A";

QByteArray readTable(const char* path)
{
    // The files report a size of 0; read until the end instead.
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

QList<unsigned> listenerUids(QByteArrayView table, int port)
{
    QList<unsigned> uids;
    const QByteArrayList lines = table.toByteArray().split('\n');
    // Columns: sl, local address:port, remote address:port, state, tx:rx queues, timer,
    // retransmits, uid, ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayList columns = lines[i].simplified().split(' ');
        if (columns.size() < 8 || columns[3] != listening)
            continue;
        const QByteArray& local = columns[1];
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool portOk = false, uidOk = false;
        const int localPort = local.mid(colon + 1).toInt(&portOk, 16);
        const unsigned uid = columns[7].toUInt(&uidOk, 10);
        if (portOk && uidOk && localPort == port)
            uids.append(uid);
    }
    return uids;
}

bool heldByThisUser(int port)
{
    QList<unsigned> uids = listenerUids(readTable("/proc/net/tcp"), port);
    uids += listenerUids(readTable("/proc/net/tcp6"), port);
    const unsigned self = ::getuid();
    return !uids.isEmpty() && std::all_of(uids.cbegin(), uids.cend(), [self](unsigned uid) { return uid == self; });
}

} // namespace orvanne::PortOwner

#pragma once
// Drops a remark when the same kind of remark about the same subject was let through less
// than 20 seconds earlier, so a flickering target or zone never makes her repeat herself.

#include "GlimmerlinkKit/commentary/date.h"
#include "GlimmerlinkKit/commentary/moment.h"

#include <QHash>
#include <QString>

namespace glimmerlink {

class Gate {
public:
    // True when the moment may be spoken; only an allowed moment restarts its window.
    bool allow(const Moment& moment, Date now);

private:
    QHash<QString, Date> m_seen;
};

} // namespace glimmerlink

#include "GlimmerlinkKit/commentary/gate.h"

namespace glimmerlink {

namespace {

constexpr double repeatWindow = 20;

// The kind and its subject: the name, else the title, else the zone. A present but empty
// name still wins, so it keys on the empty subject rather than falling through.
QString key(const Moment& moment)
{
    const QString subject = moment.name ? *moment.name
                          : moment.title ? *moment.title
                          : moment.zone ? *moment.zone
                                        : QString();
    return moment.kind + QLatin1Char(':') + subject;
}

} // namespace

bool Gate::allow(const Moment& moment, Date now)
{
    const QString k = key(moment);
    const auto seen = m_seen.constFind(k);
    if (seen != m_seen.constEnd() && secondsBetween(*seen, now) < repeatWindow)
        return false;
    m_seen.insert(k, now);
    return true;
}

} // namespace glimmerlink

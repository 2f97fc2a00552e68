#include "GlimmerlinkKit/commentary/gate.h"

namespace glimmerlink {

namespace {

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
    if (!m_preferences.speaks(moment.kind))
        return false;
    const QString k = key(moment);
    const auto seen = m_seen.constFind(k);
    if (seen != m_seen.constEnd() && secondsBetween(*seen, now) < m_preferences.repeatWindow())
        return false;
    m_seen.insert(k, now);
    return true;
}

} // namespace glimmerlink

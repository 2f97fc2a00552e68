#include "GlimmerlinkKit/common/settings.h"

namespace glimmerlink {

QSettings settings()
{
    return QSettings(QStringLiteral("Orvanne"), QStringLiteral("Companion"));
}

} // namespace glimmerlink

#include "OrvanneCompanion/ui/desktop_settings.h"

#include <QByteArray>
#include <QtGlobal>

namespace orvanne::DesktopSettings {

Appearance appearance()
{
    const QByteArray forced = qgetenv("ORVANNE_APPEARANCE");
    if (forced == "dark")
        return Appearance::dark;
    if (forced == "light")
        return Appearance::light;
    return platformAppearance().value_or(Appearance::light);
}

bool reduceMotion()
{
    const QByteArray forced = qgetenv("ORVANNE_REDUCE_MOTION");
    if (forced == "1")
        return true;
    if (forced == "0")
        return false;
    return platformReduceMotion().value_or(false);
}

} // namespace orvanne::DesktopSettings

// The freedesktop settings portal, which GNOME, KDE and the other desktops that ship
// xdg-desktop-portal answer for: the colour scheme under "org.freedesktop.appearance" and
// GNOME's animation switch under "org.gnome.desktop.interface".

#include "OrvanneCompanion/ui/desktop_settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

namespace orvanne::DesktopSettings {

namespace {

// A session without a portal must not hold the panel up: the reply either comes quickly or
// the default look is used.
constexpr int replyTimeoutMs = 500;

std::optional<QVariant> portalSetting(const QString& group, const QString& key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, replyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The value comes wrapped in a variant, and by older portals in a second one.
    QVariant value = reply.arguments().constFirst();
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

std::optional<Appearance> platformAppearance()
{
    const auto scheme = portalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
    if (!scheme)
        return std::nullopt;
    // 0 no preference, 1 prefer dark, 2 prefer light.
    switch (scheme->toUInt()) {
    case 1: return Appearance::dark;
    case 2: return Appearance::light;
    default: return std::nullopt;
    }
}

std::optional<bool> platformReduceMotion()
{
    const auto animations =
        portalSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
    if (!animations || !animations->canConvert<bool>())
        return std::nullopt;
    return !animations->toBool();
}

bool captureGrantedInSettings()
{
    // Reading an X11 window needs no grant: the game is out of sight here only when no X
    // display can be opened at all, which no settings page mends.
    return false;
}

} // namespace orvanne::DesktopSettings

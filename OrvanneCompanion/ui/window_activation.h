#pragma once
// Bringing a window to the front on behalf of a launch. Desktops refuse to hand the focus to a
// window that merely asks for it (focus-stealing prevention); a launch from the menu or a
// terminal comes with a token that proves the user asked, and passing that on is what lets the
// running companion's panel really come forward. The Linux back end is
// window_activation_linux.cpp (xdg-activation on Wayland, startup notification on X11).

#include <QByteArray>
#include <QWindow>

namespace orvanne {

namespace WindowActivation {

// Shows `window`, raises it and asks for the focus, with `token` (maybe empty) from the launch.
void bringToFront(QWindow& window, const QByteArray& token);

// The user time in an X11 startup id ("…_TIME<decimal>"); 0 when there is none.
[[nodiscard]] quint32 startupTime(const QByteArray& startupId);

}  // namespace WindowActivation

}  // namespace orvanne

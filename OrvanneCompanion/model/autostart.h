#pragma once
// Starting the companion with the desktop session, when the player asks for it. The Linux back
// end is autostart_linux.cpp (an entry in the user's XDG autostart folder).

#include <QString>

namespace orvanne {

namespace Autostart {

// Whether the companion starts with the session.
[[nodiscard]] bool enabled();
// Turns it on (for the program at `program`) or off; false when the change could not be made.
[[nodiscard]] bool setEnabled(bool on, const QString& program);
// Where the entry lives: "$XDG_CONFIG_HOME/autostart/orvanne-companion.desktop".
[[nodiscard]] QString entryPath();

}  // namespace Autostart

}  // namespace orvanne

#pragma once
// The user's settings, for the library and the application alike.

#include <QSettings>

namespace glimmerlink {

// The settings file every part reads and writes: organisation "Orvanne", application
// "Companion", Qt's native form (on Linux "$XDG_CONFIG_HOME/Orvanne/Companion.conf"). Made here
// only, so that a second spelling can never split the settings over two files. A QSettings is
// cheap and meant to be short-lived: make one where it is needed and let it go.
[[nodiscard]] QSettings settings();

} // namespace glimmerlink

#pragma once

#include <optional>

// What the desktop says about how the panel should look and move. Asked once, when the panel
// is first built; a change while the companion runs shows after a restart.
namespace orvanne::DesktopSettings {

enum class Appearance { light, dark };

// The desktop's colour scheme. ORVANNE_APPEARANCE ("light" or "dark") overrides it, which is
// how screenshots are made in both looks.
[[nodiscard]] Appearance appearance();

// Whether the user asked the desktop for fewer animations. ORVANNE_REDUCE_MOTION ("1" or "0")
// overrides it.
[[nodiscard]] bool reduceMotion();

// Whether the desktop has a settings page where the player can let the companion see the
// game's window, so the panel can offer to open it when the game is out of sight.
[[nodiscard]] bool captureGrantedInSettings();

// The platform's own answers, without the overrides; none when the desktop does not say.
[[nodiscard]] std::optional<Appearance> platformAppearance();
[[nodiscard]] std::optional<bool> platformReduceMotion();

} // namespace orvanne::DesktopSettings

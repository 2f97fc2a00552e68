#pragma once
// The game as the capture sees it, without the game: one window whose top strip carries the
// add-on's grid painted by the painter, served through the capture's WindowSource interface.
// The test repaints it from the main thread while the capture thread reads it.

#include "GlimmerlinkKit/decoding/payload.h"
#include "OrvanneCompanion/capture/window_source.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvanne::testing {

// A quiet character in a quiet place: full health, out of combat, nothing targeted, no event.
glimmerlink::Fields calmFields(const QString& zone);

class PaintedGame {
public:
    using Clock = std::chrono::steady_clock;

    PaintedGame();

    // Paints the grid for `fields`; the next frame captured carries it.
    void show(const glimmerlink::Fields& fields);
    // The window closes (or opens again with the last picture).
    void setPresent(bool present);
    // Whether the capture may read windows at all.
    void setPermitted(bool permitted);

    // When a frame first carried the picture of the last show(); empty before that.
    std::optional<Clock::time_point> firstCaptured() const;

    // The window source to hand to the model: every source made reads this game.
    std::function<std::unique_ptr<WindowSource>()> source() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace orvanne::testing

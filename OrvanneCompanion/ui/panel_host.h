#pragma once

#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/model/companion_model.h"

#include <QQuickView>

#include <memory>

namespace orvanne {

class PanelState;

// Puts the panel (the QML scene over the two models) into a window of its own.
namespace PanelHost {

// The default size of the panel window.
inline constexpr int width = 392;
inline constexpr int height = 640;

// The control style and the light or dark palette the desktop asked for, for the whole
// process. Called once, before the first panel.
void prepare();

enum class Layout {
    window,  // scrolls inside a window of any height
    picture, // the whole panel at its natural height, for a screenshot
};

// A view showing the panel, not yet shown. The view owns the panel's own state.
[[nodiscard]] std::unique_ptr<QQuickView> create(CompanionModel& model, MachineAgent& machine, Layout layout);

// The panel's own state inside a view made by create().
[[nodiscard]] PanelState* state(QQuickView& view);

} // namespace PanelHost

} // namespace orvanne

#pragma once
// The capture sources of this desktop, tried in order for the game: the game's X11 window first
// (Wine and Proton under X11 or XWayland), then a PipeWire video node (gamescope, or one the
// user named in the setting "captureNode"). A screen cast the user starts through the desktop
// portal comes after these, added to the capture itself (GameCapture::addSource).

#include "OrvanneCompanion/capture/window_source.h"

#include <QString>

#include <memory>
#include <vector>

namespace orvanne {

class SourceChain final : public WindowSource {
public:
    explicit SourceChain(std::vector<std::unique_ptr<WindowSource>> sources);

    // Whether any source can capture at all.
    bool permitted() override;
    // The first source's windows, scale and streams: the chain speaks for it where one is meant.
    std::vector<WindowInfo> windows() override;
    double scale() override;
    std::unique_ptr<StripStream> open(const WindowInfo& window) override;
    // The game on the first source that has it.
    std::unique_ptr<StripStream> openGame() override;

private:
    std::vector<std::unique_ptr<WindowSource>> m_sources;
};

// The node names tried on PipeWire: the setting "captureNode" when set, then "gamescope".
QStringList captureNodeNames(const QString& configured);

// Points to pixels on this desktop: the X server's scale where one answers, else 1.
double desktopScale();

// The X11 back end alone.
std::unique_ptr<WindowSource> x11WindowSource();

}  // namespace orvanne

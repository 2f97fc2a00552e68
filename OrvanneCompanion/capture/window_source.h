#pragma once
// What the game capture needs from the windowing system: the list of top-level client windows,
// and a stream of one window's top strip. The X11 back end is x11_window_source.cpp; a PipeWire
// video node (a compositor's output, a desktop portal's screen cast) is pipewire_source.cpp, and
// source_chain.cpp tries them in turn.

#include "GlimmerlinkKit/decoding/frame.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvanne {

struct WindowInfo {
    uint64_t id = 0;
    QString title;
    QString instance;   // WM_CLASS instance part
    QString className;  // WM_CLASS class part
    int64_t width = 0;  // pixels
    int64_t height = 0;
    bool viewable = false;

    bool operator==(const WindowInfo&) const = default;
};

// Game windows and the strip we read from them, in points; `scale` turns points into pixels.
namespace GameWindow {
inline constexpr int64_t minWidth = 320;
inline constexpr int64_t minHeight = 200;
inline constexpr int64_t stripPoints = 160;

// The game runs under Wine or Proton, which name the window's class after its executable.
bool matches(const WindowInfo& window);
bool qualifies(const WindowInfo& window, double scale);
// On-screen beats off-screen; among equals the larger area wins, the earlier one on a tie.
std::optional<WindowInfo> choose(std::span<const WindowInfo> windows, double scale);
// Height in pixels of the strip captured from a window `heightPixels` high.
int64_t stripHeight(int64_t heightPixels, double scale);
}  // namespace GameWindow

// What a stream reads, for the panel: the game's own window, a named video node, or what the
// user picked in the desktop's screen-sharing dialog.
struct CaptureOrigin {
    enum class Kind { window, node, screenShare };
    Kind kind = Kind::window;
    QString name;  // the node's name, for `node`

    bool operator==(const CaptureOrigin&) const = default;
};

// A running capture of one window's top strip.
class StripStream {
public:
    enum class Result { frame, skipped, gone };

    virtual ~StripStream() = default;
    virtual CaptureOrigin origin() const { return {}; }
    // Reads the strip as it is now and hands it to `deliver`, borrowed for the call only.
    // `gone` once the window no longer exists; `skipped` when this attempt yielded nothing.
    virtual Result capture(const std::function<void(const glimmerlink::Frame&)>& deliver) = 0;
};

class WindowSource {
public:
    virtual ~WindowSource() = default;
    // Whether windows can be captured at all (on X11: whether an X server answers).
    virtual bool permitted() = 0;
    virtual std::vector<WindowInfo> windows() = 0;
    // Points to pixels on this desktop.
    virtual double scale() = 0;
    // Absent when the window cannot be streamed.
    virtual std::unique_ptr<StripStream> open(const WindowInfo& window) = 0;
    // The game's strip on this source, absent when there is none: by default the game window
    // that GameWindow::choose picks.
    virtual std::unique_ptr<StripStream> openGame();

    // The back end of the running desktop.
    static std::unique_ptr<WindowSource> platform();
};

}  // namespace orvanne

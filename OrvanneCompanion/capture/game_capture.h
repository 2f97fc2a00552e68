#pragma once
// Finds the game's window and streams its top strip, where the add-on paints its grid.

#include "GlimmerlinkKit/decoding/frame.h"
#include "OrvanneCompanion/capture/window_source.h"

#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvanne {

class GameCapture {
public:
    // How often the window and permission are checked, and the shortest gap between frames.
    struct Timing {
        std::chrono::milliseconds check{5000};
        std::chrono::milliseconds frame{100};
    };

    GameCapture();
    explicit GameCapture(std::function<std::unique_ptr<WindowSource>()> makeSource);
    GameCapture(std::function<std::unique_ptr<WindowSource>()> makeSource, Timing timing);
    ~GameCapture();
    GameCapture(const GameCapture&) = delete;
    GameCapture& operator=(const GameCapture&) = delete;

    // Called on `queue()`: each frame is borrowed for the call only; read or copy it before
    // returning. Frames and gone reports never overlap, so they may share unguarded state.
    std::function<void(const glimmerlink::Frame&)> onFrame = [](const glimmerlink::Frame&) {};
    // No game window can be captured: repeated at every check while that lasts.
    std::function<void()> onGone = [] {};
    // At every check; also called on `queue()`, so a receiver elsewhere must hop to its own thread.
    std::function<void(bool)> onPermission = [](bool) {};
    // What is being captured once a stream opens, absent once it ends; on `queue()` too.
    std::function<void(std::optional<CaptureOrigin>)> onSource = [](std::optional<CaptureOrigin>) {};

    // Starts the capture loop once; later calls do nothing. Install the callbacks first.
    void start();

    // A source the user set up (the desktop's screen sharing), tried after the others from the
    // next check on; it replaces the one added before, and its stream if that one is running.
    void addSource(std::unique_ptr<WindowSource> source);

    // The serial capture thread, named "tarsel.companion.capture".
    QThread* queue() { return &m_queue; }

private:
    class Loop;

    QThread m_queue;
    std::function<std::unique_ptr<WindowSource>()> m_makeSource;
    Timing m_timing;
    std::unique_ptr<Loop> m_loop;  // lives on m_queue once started
    std::shared_ptr<WindowSource> m_added;  // until started
    bool m_running = false;
};

}  // namespace orvanne

#pragma once
// Capture from a PipeWire video node: gamescope's output, a Wayland compositor's screen cast, or
// the stream a desktop portal hands out. Frames arrive on PipeWire's own thread; the newest one is
// kept and handed to the capture thread at its own pace, so the rest of the capture works exactly
// as it does for an X11 window.

#include "OrvanneCompanion/capture/window_source.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace orvanne {

class PipeWireSource final : public WindowSource {
public:
    // Which node to capture: any of `names` (a node's name or its serial), or, for a remote a
    // portal opened, exactly the node `nodeId`.
    struct Target {
        QStringList names;
        std::optional<uint32_t> nodeId;
        CaptureOrigin::Kind kind = CaptureOrigin::Kind::node;
    };

    // `fd` is a remote a portal opened for us (taken over and closed here); -1 connects to the
    // session's PipeWire daemon. `scale` turns points into pixels for the strip's height.
    explicit PipeWireSource(Target target, int fd = -1, double scale = 1.0);
    ~PipeWireSource() override;

    // Whether the PipeWire daemon answers.
    bool permitted() override;
    // The video source nodes there are now: id is the node's id, title its description,
    // instance its name, className its media class.
    std::vector<WindowInfo> windows() override;
    double scale() override { return m_scale; }
    std::unique_ptr<StripStream> open(const WindowInfo& window) override;
    // The wanted node, once it exists. Until then nothing is opened: a stream asked to follow a
    // node that is not there would be linked to whatever the session manager thinks best, which
    // on a desktop is the webcam.
    std::unique_ptr<StripStream> openGame() override;

    class Connection;

private:
    std::shared_ptr<Connection> connection();

    Target m_target;
    int m_fd;
    double m_scale;
    std::shared_ptr<Connection> m_connection;
    bool m_reportedDown = false;
};

}  // namespace orvanne

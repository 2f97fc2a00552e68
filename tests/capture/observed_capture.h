#pragma once
// What a game capture delivered, fed through a tracker on the capture thread as the companion
// does, for the capture tests to wait on and look at.

#include "GlimmerlinkKit/decoding/tracker.h"
#include "OrvanneCompanion/capture/game_capture.h"
#include "tests/capture/support.h"

#include <QThread>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace orvanne::test {

using namespace std::chrono_literals;

// What the capture delivered, fed through a tracker on the capture thread as the companion does.
class Observed {
public:
    explicit Observed(orvanne::GameCapture& capture)
    {
        capture.onFrame = [this](const glimmerlink::Frame& frame) {
            std::vector<glimmerlink::Tracker::Output> outputs = m_tracker.feed(frame);
            const std::lock_guard lock(m_mutex);
            m_frames.push_back({frame.width, frame.height});
            m_lockWidth = m_tracker.lock() ? m_tracker.lock()->width : 0;
            m_threads.push_back(QThread::currentThread()->objectName());
            m_outputs.insert(m_outputs.end(), outputs.begin(), outputs.end());
        };
        capture.onGone = [this] {
            std::vector<glimmerlink::Tracker::Output> outputs = m_tracker.gameGone();
            const std::lock_guard lock(m_mutex);
            ++m_gone;
            m_outputs.insert(m_outputs.end(), outputs.begin(), outputs.end());
        };
        capture.onPermission = [this](bool permitted) {
            const std::lock_guard lock(m_mutex);
            m_permissions.push_back(permitted);
        };
        capture.onSource = [this](std::optional<CaptureOrigin> origin) {
            const std::lock_guard lock(m_mutex);
            m_origins.push_back(origin);
        };
    }

    template<typename F>
    auto read(F&& f) const
    {
        const std::lock_guard lock(m_mutex);
        return f(*this);
    }

    bool waitFor(const std::function<bool(const Observed&)>& done, std::chrono::milliseconds limit = 15s) const
    {
        return waitUntil([&] { return read(done); }, limit);
    }

    std::optional<glimmerlink::GameState> lastState() const
    {
        return read([](const Observed& o) -> std::optional<glimmerlink::GameState> {
            for (auto it = o.m_outputs.rbegin(); it != o.m_outputs.rend(); ++it) {
                if (const auto* state = std::get_if<glimmerlink::GameState>(&*it))
                    return *state;
            }
            return std::nullopt;
        });
    }

    size_t count(glimmerlink::Tracker::Status status) const
    {
        return read([&](const Observed& o) {
            return size_t(std::count(o.m_outputs.begin(), o.m_outputs.end(), glimmerlink::Tracker::Output(status)));
        });
    }

    bool locked() const
    {
        return read([](const Observed& o) {
            return std::any_of(o.m_outputs.begin(), o.m_outputs.end(), [](const glimmerlink::Tracker::Output& out) {
                const auto* status = std::get_if<glimmerlink::Tracker::Status>(&out);
                return status && status->kind == glimmerlink::Tracker::Status::Kind::locked;
            });
        });
    }

    mutable std::mutex m_mutex;
    glimmerlink::Tracker m_tracker;  // capture thread only
    std::vector<std::pair<int64_t, int64_t>> m_frames;
    int64_t m_lockWidth = 0;
    std::vector<QString> m_threads;
    std::vector<glimmerlink::Tracker::Output> m_outputs;
    int m_gone = 0;
    std::vector<bool> m_permissions;
    std::vector<std::optional<CaptureOrigin>> m_origins;
};

inline bool stateIs(const std::optional<glimmerlink::GameState>& state, int64_t level, const QString& zone)
{
    return state && state->level == level && state->zone == zone;
}

}  // namespace orvanne::test

#pragma once
// The stateful front of the decoder: fed frames one by one, it reports only changes.

#include "GlimmerlinkKit/decoding/game_state.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace glimmerlink {

class Tracker {
public:
    struct Status {
        enum class Kind { locked, waiting, searching };
        Kind kind = Kind::searching;
        double cellPixels = 0;  // only for locked

        static Status locked(double cellPixels) { return {Kind::locked, cellPixels}; }
        static Status waiting() { return {Kind::waiting, 0}; }
        static Status searching() { return {Kind::searching, 0}; }
        bool operator==(const Status&) const = default;
    };

    // One change: a status, a new state or a new event.
    using Output = std::variant<Status, GameState, GameEvent>;

    std::vector<Output> feed(const Frame& frame);
    std::vector<Output> gameGone();

    const std::optional<Lock>& lock() const { return m_lock; }

private:
    struct Read {
        Fields fields;
        Bars bars;
        bool repeat = false;  // the same payload and bars as the last frame read; no fields then
    };
    std::optional<Read> read(const Frame& frame);

    std::optional<Lock> m_lock;
    int m_fails = 0;
    bool m_locked = false;
    bool m_waiting = false;
    std::optional<GameState> m_state;
    std::optional<std::pair<int64_t, int64_t>> m_seen;  // (session, eventSeq)
    // The add-on repaints the same payload many times a second: the last frame read is kept so
    // an unchanged one costs no string decoding and no state comparison.
    struct Last {
        Payload bytes;
        Fields fields;
        Bars bars;
    };
    std::optional<Last> m_last;
};

} // namespace glimmerlink

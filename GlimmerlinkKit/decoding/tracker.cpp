#include "GlimmerlinkKit/decoding/tracker.h"

namespace glimmerlink {

namespace {
// Unusable payloads in a row after which the lock is no longer trusted.
constexpr int maxFails = 3;
}

std::optional<Tracker::Read> Tracker::read(const Frame& frame)
{
    bool researched = false;
    for (;;) {
        if (!m_lock) {
            m_lock = findGrid(frame);
            if (!m_lock)
                return std::nullopt;
        }
        try {
            const Cells cells = decodeCells(frame, *m_lock);
            if (m_last && m_last->bytes == cells.bytes && m_last->bars == cells.bars) {
                m_fails = 0;
                return Read{{}, cells.bars, true};
            }
            Fields fields = m_last && m_last->bytes == cells.bytes ? m_last->fields : parsePayload(cells.bytes);
            m_last = Last{cells.bytes, fields, cells.bars};
            m_fails = 0;
            return Read{std::move(fields), cells.bars, false};
        } catch (const DecodeError& error) {
            if (error.kind == DecodeError::Kind::lockLost) {
                // The window may have moved or been resized: one fresh search in this frame.
                m_lock.reset();
                if (researched)
                    return std::nullopt;
                researched = true;
                continue;
            }
            if (++m_fails >= maxFails) {
                m_lock.reset();
                m_fails = 0;
            }
            return std::nullopt;
        }
    }
}

std::vector<Tracker::Output> Tracker::feed(const Frame& frame)
{
    m_waiting = false;
    const auto result = read(frame);
    if (!result) {
        if (!m_locked || m_lock)
            return {};
        m_locked = false;
        return {Status::searching()};
    }

    std::vector<Output> outputs;
    if (!m_locked) {
        m_locked = true;
        outputs.emplace_back(Status::locked(m_lock->cellPixels()));
    }

    // Every frame read updates the state and the event counter, so the same payload and bars
    // as the last one read can change neither.
    if (result->repeat)
        return outputs;

    const Fields& fields = result->fields;
    GameState state = toState(fields, result->bars);
    if (!m_state || state != *m_state) {
        m_state = state;
        outputs.emplace_back(std::move(state));
    }

    const std::pair<int64_t, int64_t> now{fields.session, fields.eventSeq};
    // The first frame only records where the add-on's event counter stands, so an event
    // still on screen when we start is not replayed.
    if (m_seen && *m_seen != now) {
        if (auto event = toEvent(fields)) {
            if (fields.session == m_seen->first && fields.eventSeq > m_seen->second + 1)
                event->missed = fields.eventSeq - m_seen->second - 1;
            outputs.emplace_back(std::move(*event));
        }
    }
    m_seen = now;
    return outputs;
}

std::vector<Tracker::Output> Tracker::gameGone()
{
    std::vector<Output> outputs;
    if (!m_waiting)
        outputs.emplace_back(Status::waiting());
    m_locked = false;
    m_waiting = true;
    m_lock.reset();
    return outputs;
}

} // namespace glimmerlink

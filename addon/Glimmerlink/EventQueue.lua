-- Game events wait here until the grid can show them. Each one stays on screen for `hold`
-- seconds so that a capture running at 10 frames a second sees it at least twice; events that
-- arrive faster wait their turn.
local _, ns = ...

local EventQueue = {}
EventQueue.__index = EventQueue
ns.EventQueue = EventQueue

EventQueue.hold = 0.3
-- A burst beyond this (a big loot roll, a spam of quest updates) drops its oldest events. The
-- sequence number still counts them, so the companion learns how many it missed.
EventQueue.capacity = 32

function EventQueue.new()
    return setmetatable({ items = {}, first = 1, last = 0, seq = 0, dropped = 0 }, EventQueue)
end

function EventQueue:pending()
    return self.last >= self.first
end

-- event: { type = code, small = n, int = n, text = string }
function EventQueue:push(event)
    self.last = self.last + 1
    self.items[self.last] = event
    if self.last - self.first + 1 > self.capacity then
        self.items[self.first] = nil
        self.first = self.first + 1
        self.dropped = self.dropped + 1
    end
end

-- Moves the next event on screen when the shown one has been up long enough. Returns true when
-- the shown event changed.
function EventQueue:advance(now)
    if not self:pending() then return false end
    if self.current and now - self.shownAt < self.hold then return false end
    local event = self.items[self.first]
    self.items[self.first] = nil
    self.first = self.first + 1
    -- 0 means "no event yet", so the 16-bit counter wraps from 65535 to 1.
    self.seq = (self.seq + self.dropped) % 65535 + 1
    self.dropped = 0
    self.current = event
    self.shownAt = now
    return true
end

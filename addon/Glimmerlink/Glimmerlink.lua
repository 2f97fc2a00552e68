-- Wiring: game events mark the payload stale, and at most once per capture interval the
-- payload is read again and only the cells that changed are repainted. When nothing changes,
-- nothing runs but a twice-a-second check of the flags the game announces no event for.
local addonName, ns = ...

local Wire, Game, EventQueue, Painter = ns.Wire, ns.Game, ns.EventQueue, ns.Painter
local GetTime = GetTime

-- The companion captures at most 10 frames a second; repainting faster would never be seen.
local MIN_INTERVAL = 0.1
-- Mounting, swimming, flying and flight paths have no dependable events in every client.
local POLL_INTERVAL = 0.5
local DEFAULT_CELL, MIN_CELL, MAX_CELL = 4, 2, 12

local core = CreateFrame("Frame")
local queue = EventQueue.new()
local painter
local session = 0
local seq = 0
local lastBytes
local lastPublish = -math.huge
local dirty = true
local polled

-- Reads the game and repaints what changed. The sequence number advances only with a real
-- change, so an idle game leaves every cell alone.
local function publish()
    local fields = Game.snapshot()
    fields.session = session
    fields.seq = seq
    local event = queue.current
    if event then
        fields.eventType = event.type
        fields.eventSeq = queue.seq
        fields.eventSmall = event.small
        fields.eventInt = event.int
        fields.eventText = event.text
    end
    local bytes = Wire.encode(fields)
    if Wire.contentDiffers(bytes, lastBytes) then
        seq = seq % 65535 + 1
        fields.seq = seq
        bytes = Wire.encode(fields)
        painter:paint(bytes)
        lastBytes = bytes
    end
    painter:bar("player", Game.health("player"))
    painter:bar("target", Game.health("target"))
end

local function onUpdate(self)
    local now = GetTime()
    if now - lastPublish < MIN_INTERVAL then return end
    -- The shown event's hold starts with the publish that paints it.
    if queue:advance(now) then dirty = true end
    if dirty then
        dirty = false
        lastPublish = now
        publish()
    end
    if not dirty and not queue:pending() then self:SetScript("OnUpdate", nil) end
end

local function wake()
    if painter then core:SetScript("OnUpdate", onUpdate) end
end

local function markDirty()
    dirty = true
    wake()
end

local function poll()
    local flags = Game.movementFlags()
    if flags ~= polled then
        polled = flags
        markDirty()
    end
end

local function cellPixels()
    local n = tonumber(GlimmerlinkDB and GlimmerlinkDB.cell) or DEFAULT_CELL
    return math.max(MIN_CELL, math.min(MAX_CELL, math.floor(n)))
end

local function start()
    GlimmerlinkDB = type(GlimmerlinkDB) == "table" and GlimmerlinkDB or {}
    -- A new session number on every load tells the companion that event numbers start over.
    local last = tonumber(GlimmerlinkDB.session) or math.floor(time() % 255)
    session = last % 255 + 1
    GlimmerlinkDB.session = session
    painter = Painter.new(cellPixels())
    if C_Timer and C_Timer.NewTicker then C_Timer.NewTicker(POLL_INTERVAL, poll) end
    markDirty()
end

local function emit(event)
    if event then
        queue:push(event)
        markDirty()
    end
end
Game.deliver = emit

-- Units whose changes matter; other units' events are ignored.
local watchedUnits = { player = true, target = true }

local unitEvents = {
    "UNIT_HEALTH", "UNIT_HEALTH_FREQUENT", "UNIT_MAXHEALTH", "UNIT_POWER_UPDATE", "UNIT_MAXPOWER",
    "UNIT_DISPLAYPOWER", "UNIT_LEVEL", "UNIT_FLAGS", "UNIT_NAME_UPDATE",
    "UNIT_CLASSIFICATION_CHANGED", "UNIT_FACTION",
}
local stateEvents = {
    "PLAYER_ENTERING_WORLD", "PLAYER_TARGET_CHANGED", "PLAYER_REGEN_DISABLED",
    "PLAYER_REGEN_ENABLED", "PLAYER_ALIVE", "PLAYER_UNGHOST", "PLAYER_XP_UPDATE", "PLAYER_MONEY",
    "ZONE_CHANGED", "ZONE_CHANGED_INDOORS", "ZONE_CHANGED_NEW_AREA", "PLAYER_UPDATE_RESTING",
    "GROUP_ROSTER_UPDATE", "PLAYER_FLAGS_CHANGED", "PLAYER_CONTROL_LOST", "PLAYER_CONTROL_GAINED",
    "PLAYER_MOUNT_DISPLAY_CHANGED", "PLAYER_LEVEL_CHANGED",
}
local displayEvents = { "DISPLAY_SIZE_CHANGED", "UI_SCALE_CHANGED" }

-- Registering an event a client does not know raises an error; each client gets what it has.
local function register(name, ...)
    if select("#", ...) > 0 and core.RegisterUnitEvent then
        if pcall(core.RegisterUnitEvent, core, name, ...) then return end
    end
    pcall(core.RegisterEvent, core, name)
end

local handlers = {}

-- The client sets the saved variables after running the add-on's files and just before this
-- event: they can be read here and no earlier.
local loaded = false
handlers.ADDON_LOADED = function(name)
    if name ~= addonName or loaded then return end
    loaded = true
    -- Loaded after login (enabled by another add-on, say): there will be no PLAYER_LOGIN.
    if IsLoggedIn and IsLoggedIn() then start() end
end

handlers.PLAYER_LOGIN = function()
    if loaded and not painter then start() end
end

for _, name in ipairs(unitEvents) do
    handlers[name] = function(unit)
        if watchedUnits[unit] then markDirty() end
    end
end
for _, name in ipairs(stateEvents) do handlers[name] = markDirty end
for _, name in ipairs(displayEvents) do
    handlers[name] = function()
        if painter then painter:layout() end
        markDirty()
    end
end
for name, translate in pairs(Game.translate) do
    handlers[name] = function(...)
        emit(translate(...))
        -- The event can change what the state shows too (a level, a death).
        markDirty()
    end
end

core:SetScript("OnEvent", function(_, event, ...)
    local handler = handlers[event]
    if handler then handler(...) end
end)

register("ADDON_LOADED")
register("PLAYER_LOGIN")
for _, name in ipairs(unitEvents) do register(name, "player", "target") end
for _, name in ipairs(stateEvents) do register(name) end
for _, name in ipairs(displayEvents) do register(name) end
for name in pairs(Game.translate) do register(name) end

-- /glimmerlink test [text]: shows a test event the companion reports as such.
-- /glimmerlink size N: cell size in physical pixels (2-12), kept between sessions.
SLASH_GLIMMERLINK1 = "/glimmerlink"
SlashCmdList.GLIMMERLINK = function(message)
    local command, rest = (message or ""):match("^%s*(%S*)%s*(.-)%s*$")
    command = command:lower()
    if command == "test" then
        emit({ type = Game.codes.test, text = rest ~= "" and rest or "Glimmerlink test" })
    elseif command == "size" and tonumber(rest) then
        GlimmerlinkDB.cell = tonumber(rest)
        if painter then painter:setCellPixels(cellPixels()) end
        print(("Glimmerlink: cells are %d pixels."):format(cellPixels()))
    else
        local version = C_AddOns and Game.try(C_AddOns.GetAddOnMetadata, addonName, "Version")
            or Game.try(GetAddOnMetadata, addonName, "Version") or "?"
        print(("Glimmerlink %s: session %d, cells of %d pixels. /glimmerlink test [text], /glimmerlink size N")
            :format(version, session, cellPixels()))
    end
end

-- A stand-in for the game client's add-on environment, enough to run Glimmerlink outside the
-- game: frames, textures and status bars with their geometry resolved to screen pixels, the
-- event and OnUpdate dispatch, timers, a clock, and the unit API answering from `game`.
--
-- Three flavours, each with the functions and events its client documents (the generated API
-- documentation of the game's own UI source, one branch per flavour, and the 12.x annotations):
--   retail       12.x: secret values, C_QuestLog by quest ID, task quests and bounties,
--                quest data loaded on request, QUEST_ACCEPTED(questID)
--   mists        Mists of Pandaria Classic: C_QuestLog.GetQuestInfo and the quest log by index,
--                QUEST_ACCEPTED(questLogIndex, questID), UNIT_HEALTH_FREQUENT
--   classic_era  the same API as mists where the add-on touches it
-- All three have C_Item, C_AddOns, C_QuestInfoSystem, PLAYER_MOUNT_DISPLAY_CHANGED and
-- PLAYER_LEVEL_CHANGED, and none has the old global GetAddOnMetadata or GetItemInfo.

local wow = {}

wow.clock = 0
wow.paints = 0        -- SetColorTexture calls since the last capture
wow.barSets = 0       -- status bar SetValue calls since the last capture
wow.updates = 0       -- OnUpdate calls since the last capture
wow.screen = { 1920, 1080 }
-- When set, the secret predicates raise, as the client documents they may for tainted callers.
wow.predicatesRaise = false

-- The game situation the API reports. Scenarios change it, then fire the matching events.
game = {
    player = {
        health = 4200, healthMax = 5000, power = 300, powerMax = 1000, powerType = 0, level = 42,
        xp = 1250, xpMax = 5000, money = 123456, combat = false, dead = false, ghost = false,
        resting = false, mounted = false, taxi = false, swimming = false, flying = false,
        afk = false, name = "Orla",
    },
    group = "solo",        -- "solo", "party", "raid"
    instance = false,
    zone = "Elwynn Forest", subzone = "Goldshire", mapId = 37,
    target = nil,          -- { name, health, healthMax, level, classification, reaction, dead, isPlayer }
    questLog = {},         -- questID → title, while the quest is in the log
    tasks = {},            -- questID → "task" (bonus objective), "world" or "bounty" (Retail)
    items = {},            -- itemID → quality the item cache knows (absent: not cached)
    titleText = nil,       -- the quest reward window's title
    questID = 0,           -- the quest the quest window shows (0: none)
    loadRequests = {},     -- quest IDs whose data the add-on asked the client to load (Retail)
}

-- Secret values: opaque to Lua, readable only by the client's own widgets. The client lets an
-- add-on hold one and pass it to some widget methods, but comparing it (even with ==), doing
-- arithmetic on it, concatenating it, measuring or indexing it all raise; type() reports the
-- type of the value it hides, and every call of the API hands out a fresh one. Lua 5.1 cannot
-- refuse a truth test or a table key on userdata, so those two go unmodelled.
local secrets = setmetatable({}, { __mode = "k" })
local function refuse() error("attempt to use a secret value", 2) end
local secretMeta = {}
for _, k in ipairs({ "__index", "__newindex", "__add", "__sub", "__mul", "__div", "__mod", "__unm",
                     "__pow", "__concat", "__len", "__eq", "__lt", "__le", "__call" }) do
    secretMeta[k] = refuse
end
secretMeta.__tostring = function() return "<secret>" end
local prototype = newproxy(true)
for k, v in pairs(secretMeta) do getmetatable(prototype)[k] = v end
function secret(v)
    -- Proxies made from one prototype share its metatable, so __eq applies between two secrets.
    local p = newproxy(prototype)
    secrets[p] = { v }
    return p
end
local function reveal(v)
    local s = secrets[v]
    if s then return s[1] end
    return v
end
wow.reveal = reveal
-- What the API hands out for a value of `game`: a secret is handed out fresh each time.
local function hand(v)
    if secrets[v] then return secret(reveal(v)) end
    return v
end

local luaType = type
function type(v)
    local s = secrets[v]
    if s then return luaType(s[1]) end
    return luaType(v)
end

---------------------------------------------------------------------------------------------
-- Regions: frames and textures.

local frames = {}          -- every frame, in creation order
local created = 0
local layers = { BACKGROUND = 1, BORDER = 2, ARTWORK = 3, OVERLAY = 4, HIGHLIGHT = 5 }
local strata = { BACKGROUND = 1, LOW = 2, MEDIUM = 3, HIGH = 4, DIALOG = 5,
                 FULLSCREEN = 6, FULLSCREEN_DIALOG = 7, TOOLTIP = 8 }

local Region = {}
Region.__index = Region

local function newRegion(kind, parent)
    created = created + 1
    return { kind = kind, parent = parent, order = created, shown = true, width = 0, height = 0 }
end

function Region:SetSize(w, h) self.width, self.height = w, h end
function Region:SetWidth(w) self.width = w end
function Region:SetHeight(h) self.height = h end
function Region:ClearAllPoints() self.anchor, self.all = nil, nil end
function Region:SetPoint(point, rel, relPoint, x, y)
    -- The add-on anchors top-left to top-left only; anything else would need the full layout
    -- engine and is refused rather than guessed.
    if type(rel) == "string" then error("named relative frames are not modelled") end
    if point ~= "TOPLEFT" or (relPoint or "TOPLEFT") ~= "TOPLEFT" then
        error("only TOPLEFT anchors are modelled: " .. tostring(point))
    end
    self.anchor = { rel = rel, x = x or 0, y = y or 0 }
end
function Region:SetAllPoints(rel) self.all = rel or self.parent or false end
function Region:Show() self.shown = true end
function Region:Hide() self.shown = false end
function Region:IsShown() return self.shown end
function Region:IsVisible()
    if not self.shown then return false end
    return self.parent == nil or self.parent:IsVisible()
end
function Region:SetSnapToPixelGrid(v) self.snap = v end
function Region:SetTexelSnappingBias(v) self.bias = v end

function Region:GetEffectiveScale()
    local s = self.scale or 1
    if self.kind == "Texture" then s = 1 end
    if self.parent then s = s * self.parent:GetEffectiveScale() end
    return s
end

-- Screen pixels per unit of this region.
function Region:pixelsPerUnit()
    return self:GetEffectiveScale() * wow.screen[2] / 768
end

-- { left, top, right, bottom } in screen pixels, y growing downwards.
function Region:rect()
    if self.all ~= nil then
        local rel = self.all or nil
        if rel then return rel:rect() end
        return { 0, 0, wow.screen[1], wow.screen[2] }
    end
    if not self.anchor then error("region without an anchor") end
    local rel = self.anchor.rel or self.parent
    local base = rel and rel:rect() or { 0, 0, wow.screen[1], wow.screen[2] }
    local k = self:pixelsPerUnit()
    local left = base[1] + self.anchor.x * k
    local top = base[2] - self.anchor.y * k
    return { left, top, left + self.width * k, top + self.height * k }
end

local Texture = setmetatable({}, { __index = Region })
Texture.__index = Texture
function Texture:SetColorTexture(r, g, b, a)
    self.colour = { r, g, b, a or 1 }
    wow.paints = wow.paints + 1
end
function Texture:SetTexture(path) self.file = path end
function Texture:SetVertexColor(r, g, b, a) self.vertex = { r, g, b, a or 1 } end
function Texture:SetDrawLayer(layer) self.layer = layer end

local Frame = setmetatable({}, { __index = Region })
Frame.__index = Frame
function Frame:SetScale(s)
    if type(s) ~= "number" or s <= 0 then error("bad scale") end
    self.scale = s
end
function Frame:GetScale() return self.scale or 1 end
function Frame:SetFrameStrata(s) self.strata = s end
function Frame:SetFrameLevel(l) self.level = l end
function Frame:GetFrameLevel()
    return self.level or (self.parent and self.parent:GetFrameLevel() + 1) or 0
end
function Frame:CreateTexture(_, layer)
    local t = setmetatable(newRegion("Texture", self), Texture)
    t.layer = layer or "ARTWORK"
    self.textures[#self.textures + 1] = t
    return t
end
function Frame:SetScript(name, fn) self.scripts[name] = fn end
function Frame:GetScript(name) return self.scripts[name] end

-- Events the clients know; registering anything else is an error there, and here.
local knownEvents = {}
local commonEvents = {
    "ADDON_LOADED", "PLAYER_LOGIN", "PLAYER_LOGOUT", "PLAYER_ENTERING_WORLD", "UNIT_HEALTH",
    "UNIT_MAXHEALTH", "UNIT_POWER_UPDATE", "UNIT_MAXPOWER", "UNIT_DISPLAYPOWER", "UNIT_LEVEL",
    "UNIT_FLAGS", "UNIT_NAME_UPDATE", "UNIT_CLASSIFICATION_CHANGED", "UNIT_FACTION",
    "PLAYER_TARGET_CHANGED", "PLAYER_REGEN_DISABLED", "PLAYER_REGEN_ENABLED", "PLAYER_ALIVE",
    "PLAYER_UNGHOST", "PLAYER_DEAD", "PLAYER_XP_UPDATE", "PLAYER_MONEY", "PLAYER_LEVEL_UP",
    "ZONE_CHANGED", "ZONE_CHANGED_INDOORS", "ZONE_CHANGED_NEW_AREA", "PLAYER_UPDATE_RESTING",
    "GROUP_ROSTER_UPDATE", "PLAYER_FLAGS_CHANGED", "PLAYER_CONTROL_LOST", "PLAYER_CONTROL_GAINED",
    "QUEST_ACCEPTED", "QUEST_TURNED_IN", "QUEST_COMPLETE", "CHAT_MSG_LOOT", "ENCOUNTER_START",
    "ENCOUNTER_END", "DISPLAY_SIZE_CHANGED", "UI_SCALE_CHANGED",
}
local classicEvents = { "UNIT_HEALTH_FREQUENT" }
local flavourEvents = {
    retail = { "QUEST_DATA_LOAD_RESULT" },
    mists = classicEvents,
    classic_era = classicEvents,
}
local commonLater = { "PLAYER_MOUNT_DISPLAY_CHANGED", "PLAYER_LEVEL_CHANGED", "QUEST_FINISHED",
                      "QUEST_REMOVED" }
local unitEventNames = {}
for _, e in ipairs(commonEvents) do if e:match("^UNIT_") then unitEventNames[e] = true end end
unitEventNames.UNIT_HEALTH_FREQUENT = true

function Frame:RegisterEvent(name)
    if not knownEvents[name] then error("Attempt to register unknown event \"" .. name .. "\"") end
    self.events[name] = true
end
function Frame:RegisterUnitEvent(name, ...)
    self:RegisterEvent(name)
    local units = {}
    for i = 1, select("#", ...) do units[select(i, ...)] = true end
    self.events[name] = units
end
function Frame:UnregisterEvent(name) self.events[name] = nil end

local StatusBar = setmetatable({}, { __index = Frame })
StatusBar.__index = StatusBar
function StatusBar:SetStatusBarTexture(path)
    if not self.fill then
        self.fill = setmetatable(newRegion("Texture", self), Texture)
    end
    self.fill.file = path
end
function StatusBar:GetStatusBarTexture() return self.fill end
function StatusBar:SetStatusBarColor(r, g, b, a) self.barColour = { r, g, b, a or 1 } end
function StatusBar:SetMinMaxValues(min, max)
    min, max = reveal(min), reveal(max)
    if type(min) ~= "number" or type(max) ~= "number" then error("bad min/max") end
    self.min, self.max = min, max
    wow.barSets = wow.barSets + 1
end
function StatusBar:SetValue(v)
    v = reveal(v)
    if type(v) ~= "number" then error("bad value") end
    self.value = v
    wow.barSets = wow.barSets + 1
end

-- The share of the bar's width the fill covers, as the client draws it.
function StatusBar:fraction()
    local min, max, v = self.min or 0, self.max or 0, self.value or 0
    if max <= min then return 0 end
    local f = (v - min) / (max - min)
    if f < 0 then return 0 elseif f > 1 then return 1 end
    return f
end

local kinds = { Frame = Frame, StatusBar = StatusBar }
function CreateFrame(kind, name, parent)
    local class = kinds[kind] or error("frame type not modelled: " .. tostring(kind))
    local f = setmetatable(newRegion(kind, parent), class)
    f.textures, f.scripts, f.events, f.name = {}, {}, {}, name
    frames[#frames + 1] = f
    if name then _G[name] = f end
    return f
end

---------------------------------------------------------------------------------------------
-- Dispatch, time and timers.

function GetTime() return wow.clock end
function time() return 1700000000 + math.floor(wow.clock) end

local timers = {}
C_Timer = {}
function C_Timer.After(delay, fn)
    timers[#timers + 1] = { at = wow.clock + delay, fn = fn }
end
function C_Timer.NewTicker(interval, fn)
    local t = { at = wow.clock + interval, every = interval, fn = fn }
    timers[#timers + 1] = t
    return { Cancel = function() t.cancelled = true end }
end

function fire(event, ...)
    for _, f in ipairs(frames) do
        local reg = f.events[event]
        if reg and (reg == true or not unitEventNames[event] or reg[(...)]) then
            local handler = f.scripts.OnEvent
            if handler then handler(f, event, ...) end
        end
    end
end

-- Runs the client for `seconds` at 60 frames a second.
function advance(seconds)
    local dt = 1 / 60
    local steps = math.floor(seconds / dt + 0.5)
    for _ = 1, steps do
        wow.clock = wow.clock + dt
        for _, t in ipairs(timers) do
            if not t.cancelled and t.at <= wow.clock + 1e-9 then
                t.fn(t)
                if t.every then t.at = t.at + t.every else t.cancelled = true end
            end
        end
        for _, f in ipairs(frames) do
            local onUpdate = f.scripts.OnUpdate
            if onUpdate and f:IsVisible() then
                wow.updates = wow.updates + 1
                onUpdate(f, dt)
            end
        end
    end
end

---------------------------------------------------------------------------------------------
-- The game API, answering from `game`.

local function unit(u)
    if u == "player" then return game.player end
    if u == "target" then return game.target end
    return nil
end

-- A field of a unit as the client hands it out.
local function field(u, key, default)
    local x = unit(u)
    if not x then return default end
    local v = x[key]
    if v == nil then return default end
    return hand(v)
end

function UnitExists(u) return unit(u) ~= nil end
function UnitHealth(u) return field(u, "health", 0) end
function UnitHealthMax(u) return field(u, "healthMax", 0) end
function UnitPower(u) return field(u, "power", 0) end
function UnitPowerMax(u) return field(u, "powerMax", 0) end
function UnitPowerType(u) return field(u, "powerType", 0), "MANA" end
function UnitLevel(u) return field(u, "level", 0) end
function UnitName(u) return field(u, "name", nil) end
function UnitIsDead(u) return field(u, "dead", false) end
function UnitIsGhost(u) return field(u, "ghost", false) end
function UnitIsPlayer(u) local x = unit(u); return x and (u == "player" or x.isPlayer) or false end
function UnitAffectingCombat(u) return field(u, "combat", false) end
function UnitIsAFK(u) return field(u, "afk", false) end
function UnitOnTaxi(u) return field(u, "taxi", false) end
function UnitClassification(u) local x = unit(u); return x and (x.classification or "normal") end
-- The standing of the first unit towards the second; both are required.
function UnitReaction(u, other)
    if type(u) ~= "string" or type(other) ~= "string" then
        error("Usage: UnitReaction(unit, otherUnit)")
    end
    if other ~= "player" then return nil end
    return field(u, "reaction", nil)
end
function UnitXP() return hand(game.player.xp) end
function UnitXPMax() return hand(game.player.xpMax) end
function GetMoney() return game.player.money end
function IsMounted() return game.player.mounted end
function IsSwimming() return game.player.swimming end
function IsFlying() return game.player.flying end
function IsResting() return game.player.resting end
function IsInInstance() return game.instance, game.instance and "party" or "none" end
function IsInGroup() return game.group ~= "solo" end
function IsInRaid() return game.group == "raid" end
function GetRealZoneText() return game.zone end
function GetZoneText() return game.zone end
function GetSubZoneText() return game.subzone end
function IsLoggedIn() return wow.loggedIn == true end
function GetPhysicalScreenSize() return wow.screen[1], wow.screen[2] end
function GetTitleText() return game.titleText end
function GetQuestID() return game.questID or 0 end
C_Map = { GetBestMapForUnit = function(u) return u == "player" and game.mapId or nil end }

local function itemID(link)
    return tonumber(tostring(link):match("item:(%d+)"))
end
C_Item = {
    GetItemQualityByID = function(id) return game.items[tonumber(id) or itemID(id)] end,
    -- Uncached items answer nil; the quality is the third of many returns.
    GetItemInfo = function(link)
        local id = tonumber(link) or itemID(link)
        local q = id and game.items[id]
        if q == nil then return nil end
        return "item", link, q
    end,
}
C_AddOns = { GetAddOnMetadata = function(_, key) return key == "Version" and "test" or nil end }
-- The completion toast of world quests; no quest of the Classic clients asks for one.
C_QuestInfoSystem = {
    GetQuestShouldToastCompletion = function(id) return game.tasks[id] == "world" end,
}

-- Loot messages exactly as the enUS Retail client's global strings write them: the player's own
-- receive lines end without a full stop, the others with one. The add-on never assumes either;
-- it builds its patterns from whatever strings the client defines.
LOOT_ITEM_SELF = "You receive loot: %s"
LOOT_ITEM_SELF_MULTIPLE = "You receive loot: %sx%d"
LOOT_ITEM_PUSHED_SELF = "You receive item: %s"
LOOT_ITEM_PUSHED_SELF_MULTIPLE = "You receive item: %sx%d"
LOOT_ITEM_CREATED_SELF = "You create: %s."
LOOT_ITEM_CREATED_SELF_MULTIPLE = "You create: %sx%d."
LOOT_ITEM_BONUS_ROLL_SELF = "You receive bonus loot: %s"
LOOT_ITEM_BONUS_ROLL_SELF_MULTIPLE = "You receive bonus loot: %sx%d"
LOOT_ITEM_REFUND = "You are refunded: %s."
LOOT_ITEM_REFUND_MULTIPLE = "You are refunded: %sx%d."
LOOT_ITEM = "%s receives loot: %s."
LOOT_ITEM_MULTIPLE = "%s receives loot: %sx%d."
LOOT_ITEM_PUSHED = "%s receives item: %s."
LOOT_ITEM_BONUS_ROLL = "%s receives bonus loot: %s."
CREATED_ITEM = "%s creates: %s."

SlashCmdList = {}
local printed = {}
function print(...)
    local parts = {}
    for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
    printed[#printed + 1] = table.concat(parts, " ")
end
wow.printed = printed

-- Runs a slash command line as the chat box would.
function slash(line)
    local command, rest = line:match("^(/%S+)%s*(.*)$")
    for key, fn in pairs(SlashCmdList) do
        for i = 1, 9 do
            local name = _G["SLASH_" .. key .. i]
            if name == nil then break end
            if name:lower() == command:lower() then return fn(rest) end
        end
    end
    error("unknown slash command " .. line)
end

-- Sets up the client of a flavour ("retail", "mists" or "classic_era").
function wow.configure(flavour, screen, uiScale)
    wow.flavour = flavour
    wow.screen = screen or wow.screen
    for _, e in ipairs(commonEvents) do knownEvents[e] = true end
    for _, e in ipairs(commonLater) do knownEvents[e] = true end
    for _, e in ipairs(flavourEvents[flavour] or error("unknown flavour " .. tostring(flavour))) do
        knownEvents[e] = true
    end
    UIParent = CreateFrame("Frame", "UIParent")
    UIParent:SetScale(uiScale or 1)
    UIParent:SetAllPoints(false)
    if flavour == "retail" then
        local function predicate(test)
            return function(v)
                if wow.predicatesRaise then error("access to a secret predicate was refused") end
                return test(v)
            end
        end
        issecretvalue = predicate(function(v) return secrets[v] ~= nil end)
        canaccessvalue = predicate(function(v) return secrets[v] == nil end)
        local function inLog(id) return game.questLog[id] end
        C_QuestLog = {
            GetTitleForQuestID = inLog,
            IsQuestTask = function(id) return game.tasks[id] == "task" or game.tasks[id] == "world" end,
            IsWorldQuest = function(id) return game.tasks[id] == "world" end,
            IsQuestBounty = function(id) return game.tasks[id] == "bounty" end,
            -- The answer comes later, as QUEST_DATA_LOAD_RESULT; scenarios fire it.
            RequestLoadQuestByID = function(id) game.loadRequests[#game.loadRequests + 1] = id end,
        }
    else
        issecretvalue, canaccessvalue = nil, nil
        C_QuestLog = { GetQuestInfo = function(id) return game.questLog[id] end }
        -- The Classic clients resolve titles by log index; the log lists quests in questID order.
        GetQuestLogTitle = function(index)
            local ids = {}
            for id in pairs(game.questLog) do ids[#ids + 1] = id end
            table.sort(ids)
            return ids[index] and game.questLog[ids[index]] or nil
        end
    end
end

-- What the screen shows, back to front: every visible texture and status bar fill of frames
-- that draw, as pixel rectangles with their colour.
function wow.drawList()
    local list = {}
    local ordered = {}
    for _, f in ipairs(frames) do
        if f:IsVisible() and (#f.textures > 0 or f.fill) then ordered[#ordered + 1] = f end
    end
    local function stratum(f)
        while f do
            if f.strata then return strata[f.strata] end
            f = f.parent
        end
        return strata.MEDIUM
    end
    table.sort(ordered, function(a, b)
        if stratum(a) ~= stratum(b) then return stratum(a) < stratum(b) end
        if a:GetFrameLevel() ~= b:GetFrameLevel() then return a:GetFrameLevel() < b:GetFrameLevel() end
        return a.order < b.order
    end)
    for _, f in ipairs(ordered) do
        local textures = {}
        for _, t in ipairs(f.textures) do
            if t.shown and t.colour then textures[#textures + 1] = t end
        end
        table.sort(textures, function(a, b)
            if layers[a.layer] ~= layers[b.layer] then return layers[a.layer] < layers[b.layer] end
            return a.order < b.order
        end)
        for _, t in ipairs(textures) do
            list[#list + 1] = { rect = t:rect(), colour = t.colour }
        end
        if f.fill and f.fill.file and f.barColour then
            local r = f:rect()
            local right = r[1] + (r[3] - r[1]) * f:fraction()
            if right > r[1] then
                list[#list + 1] = { rect = { r[1], r[2], right, r[4] }, colour = f.barColour }
            end
        end
    end
    return list
end

return wow

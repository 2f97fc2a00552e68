-- Reading the player, the target and the game's events through the add-on API, for Retail and
-- the Classic clients alike. Every call that one of the clients lacks, or that may refuse a
-- protected value, is guarded: a missing answer becomes "not readable", never a Lua error.
local _, ns = ...

local Wire = ns.Wire
local Game = {}
ns.Game = Game

local floor, type, pcall, select = math.floor, type, pcall, select
local UNREADABLE = Wire.unreadable

-- Since 12.0 Retail hands add-ons "secret values" for some readings (health in restricted
-- combat, creature names, AFK in dungeons). A secret says it is a number or a string when asked
-- its type, but comparing it, computing with it, testing it or using it as a key raises, so it
-- must be recognised before anything else touches it. Older clients have neither predicate.
local issecretvalue, canaccessvalue = issecretvalue, canaccessvalue

-- True when the game withholds v from us. Both predicates are documented as refusing some
-- callers; a refusal counts as withheld, never as an error in the middle of an update.
local function withheld(v)
    if issecretvalue == nil then return false end
    local ok, secret = pcall(issecretvalue, v)
    if ok and secret == false then return false end
    if canaccessvalue ~= nil then
        local readable, can = pcall(canaccessvalue, v)
        if readable and can == true then return false end
    end
    return true
end
Game.withheld = withheld

-- Calls fn when the client has it; nil (and no error) otherwise.
local function try(fn, ...)
    if type(fn) ~= "function" then return nil end
    local ok, a, b, c = pcall(fn, ...)
    if ok then return a, b, c end
    return nil
end
Game.try = try

-- nil when there is nothing to divide by.
local function ratio(cur, max)
    if max <= 0 then return nil end
    return cur / max * 1000
end

-- One snapshot is read at a time; `hidden` remembers whether any value in it was withheld.
local hidden = false

-- Thousandths of cur / max, or 65535 when the game withholds either number (marking the
-- snapshot) or there is nothing to divide by.
local function thousandths(cur, max)
    if withheld(cur) or withheld(max) then
        hidden = true
        return UNREADABLE
    end
    if type(cur) ~= "number" or type(max) ~= "number" then return UNREADABLE end
    -- A protected number the client does not flag as secret still refuses arithmetic.
    local ok, v = pcall(ratio, cur, max)
    if not ok then
        hidden = true
        return UNREADABLE
    end
    if v == nil then return UNREADABLE end
    v = floor(v + 0.5)
    if v < 0 then return 0 elseif v > 1000 then return 1000 end
    return v
end

local function number(v)
    if withheld(v) then
        hidden = true
        return 0
    end
    return type(v) == "number" and v or 0
end

local function text(s)
    if withheld(s) then
        hidden = true
        return ""
    end
    return type(s) == "string" and s or ""
end

local function truth(v)
    if withheld(v) then
        hidden = true
        return false
    end
    return v and true or false
end

local classifications = { normal = 0, elite = 1, rare = 2, rareelite = 3, worldboss = 4, minus = 5 }

-- UnitReaction's eight standings (hated … exalted) folded into hostile, neutral, friendly.
local function reactionCode(standing)
    if standing < 1 then return 0 end
    if standing <= 3 then return 1 elseif standing == 4 then return 2 end
    return 3
end

-- The flag bits that change without a dependable event; polled, and compared cheaply.
function Game.movementFlags()
    local f = 0
    if truth(try(IsMounted)) then f = f + 512 end
    if truth(try(UnitOnTaxi, "player")) then f = f + 1024 end
    if truth(try(IsSwimming)) then f = f + 2048 end
    if truth(try(IsFlying)) then f = f + 4096 end
    return f
end

local function groupFlags()
    if truth(try(IsInRaid)) then return 128 end
    if truth(try(IsInGroup)) then return 64 end
    -- Clients without IsInGroup count party members instead.
    if number(try(GetNumPartyMembers)) > 0 then return 64 end
    return 0
end

-- Every payload field except session, seq and the event, read from the game now.
function Game.snapshot()
    hidden = false
    local f = {}

    f.hp = thousandths(try(UnitHealth, "player"), try(UnitHealthMax, "player"))
    f.power = thousandths(try(UnitPower, "player"), try(UnitPowerMax, "player"))
    f.powerType = number(try(UnitPowerType, "player"))
    f.level = number(try(UnitLevel, "player"))
    f.xp = thousandths(try(UnitXP, "player"), try(UnitXPMax, "player"))
    f.money = number(try(GetMoney))
    f.mapId = number(C_Map and try(C_Map.GetBestMapForUnit, "player"))
    local zone = try(GetRealZoneText)
    if type(zone) ~= "string" and not withheld(zone) then zone = try(GetZoneText) end
    f.zone = text(zone)
    f.subzone = text(try(GetSubZoneText))

    local flags = Game.movementFlags() + groupFlags()
    if truth(try(UnitAffectingCombat, "player")) then flags = flags + 1 end
    if truth(try(UnitIsDead, "player")) then flags = flags + 2 end
    if truth(try(UnitIsGhost, "player")) then flags = flags + 4 end
    if truth(try(IsInInstance)) then flags = flags + 32 end
    if truth(try(IsResting)) then flags = flags + 256 end
    if truth(try(UnitIsAFK, "player")) then flags = flags + 8192 end

    if truth(try(UnitExists, "target")) then
        flags = flags + 8
        if truth(try(UnitIsDead, "target")) then flags = flags + 16 end
        if truth(try(UnitIsPlayer, "target")) then flags = flags + 32768 end
        f.targetName = text(try(UnitName, "target"))
        f.targetHp = thousandths(try(UnitHealth, "target"), try(UnitHealthMax, "target"))
        local level = number(try(UnitLevel, "target"))
        -- -1 is a level the player may not know (a skull); 255 says so on the wire.
        if level < 0 then level = 255 elseif level > 254 then level = 254 end
        f.targetLevel = level
        local class = text(try(UnitClassification, "target"))
        f.targetClass = classifications[class] or 6
        f.targetReaction = reactionCode(number(try(UnitReaction, "target", "player")))
    else
        f.targetHp = 0
    end

    if hidden then flags = flags + 16384 end
    f.flags = flags
    return f
end

-- Raw health numbers for the two bars, which can show a value the add-on itself cannot read.
-- Returns current and maximum for the unit (0 and 1 when it has none) and whether either is
-- withheld: withheld numbers go to the bar as they are, never compared or computed on.
function Game.health(unit)
    if unit ~= "player" and not truth(try(UnitExists, unit)) then return 0, 1, false end
    local cur, max = try(UnitHealth, unit), try(UnitHealthMax, unit)
    if withheld(cur) or withheld(max) then return cur, max, true end
    if type(cur) ~= "number" or type(max) ~= "number" then return 0, 1, false end
    return cur, max, false
end

-- Event codes of the wire.
Game.codes = {
    levelUp = 1, questAccepted = 2, questTurnedIn = 3, loot = 4, playerDead = 5,
    encounterStart = 6, encounterEnd = 7, test = 99,
}
local codes = Game.codes

-- Quest titles seen while the quest was in the log: turning a quest in can remove it from the
-- log before its title can be asked for.
local titles = {}
-- The quest the reward window last showed, and its title: { id =, title = }.
local completing
-- Quests accepted as world quests, bonus objectives or bounties, whose turn-in is not reported
-- even once the game has forgotten what they were.
local tasks = {}

-- A title worth saying: readable, a string, not empty (Retail may announce a quest before it
-- knows the title).
local function usable(title)
    if withheld(title) or type(title) ~= "string" or title == "" then return nil end
    return title
end

local function questTitle(questID, logIndex)
    return usable(titles[questID])
        or usable(C_QuestLog and try(C_QuestLog.GetTitleForQuestID, questID))
        or usable(logIndex and try(GetQuestLogTitle, logIndex))
        or usable(C_QuestLog and try(C_QuestLog.GetQuestInfo, questID))
end

-- Retail fires the quest events for world quests, bonus objectives and bounties too; the
-- game's own tracker and completion toasts leave them out, and so do we.
local function isTask(questID)
    if tasks[questID] then return true end
    local log, info = C_QuestLog, C_QuestInfoSystem
    return (log and try(log.IsQuestTask, questID)) == true
        or (log and try(log.IsQuestBounty, questID)) == true
        or (info and try(info.GetQuestShouldToastCompletion, questID)) == true
end

-- Turns a client format string such as "You receive loot: %sx%d." into a Lua pattern.
local function toPattern(format)
    local p = format:gsub("%%%d*%$?s", "\001"):gsub("%%%d*%$?d", "\002")
    p = p:gsub("[%^%$%(%)%%%.%[%]%*%+%-%?]", "%%%0")
    p = p:gsub("\001", "(.+)"):gsub("\002", "(%%d+)")
    return "^" .. p .. "$"
end

local lootPatterns
local function ownLootPatterns()
    if not lootPatterns then
        lootPatterns = {}
        -- The player's own lines: looted, pushed into the bags, created, won on a bonus roll,
        -- refunded. The multiple forms first: "(.+)" of the single form would swallow their count.
        for _, name in ipairs({ "LOOT_ITEM_SELF_MULTIPLE", "LOOT_ITEM_PUSHED_SELF_MULTIPLE",
                                "LOOT_ITEM_CREATED_SELF_MULTIPLE", "LOOT_ITEM_BONUS_ROLL_SELF_MULTIPLE",
                                "LOOT_ITEM_REFUND_MULTIPLE",
                                "LOOT_ITEM_SELF", "LOOT_ITEM_PUSHED_SELF", "LOOT_ITEM_CREATED_SELF",
                                "LOOT_ITEM_BONUS_ROLL_SELF", "LOOT_ITEM_REFUND" }) do
            local format = _G[name]
            if type(format) == "string" then lootPatterns[#lootPatterns + 1] = toPattern(format) end
        end
    end
    return lootPatterns
end

-- Item link colours by quality, for links that carry no quality tag and items not yet cached.
local qualityColours = {
    ["9d9d9d"] = 0, ["ffffff"] = 1, ["1eff00"] = 2, ["0070dd"] = 3, ["a335ee"] = 4,
    ["ff8000"] = 5, ["e6cc80"] = 6, ["00ccff"] = 7,
}

local function lootQuality(link, itemID)
    local tagged = link:match("|cnIQ(%d+):")
    if tagged then return tonumber(tagged) end
    local q = C_Item and try(C_Item.GetItemQualityByID, itemID)
    if type(q) ~= "number" then
        q = select(3, try(C_Item and C_Item.GetItemInfo or GetItemInfo, link))
    end
    if type(q) == "number" then return q end
    local colour = link:match("|c%x%x(%x%x%x%x%x%x)")
    return colour and qualityColours[colour:lower()] or 255
end

local function lootEvent(message)
    if withheld(message) or type(message) ~= "string" then return nil end
    for _, pattern in ipairs(ownLootPatterns()) do
        local link = message:match(pattern)
        if link then
            local name = link:match("%[(.-)%]") or link
            local itemID = tonumber(link:match("|Hitem:(%d+)")) or 0
            return { type = codes.loot, small = lootQuality(link, itemID), int = itemID, text = name }
        end
    end
    return nil
end

-- Game event name → function of its arguments returning a wire event or nil.
local translate = {}
Game.translate = translate

translate.PLAYER_LEVEL_UP = function(level)
    return { type = codes.levelUp, small = number(level) }
end

-- Where the game loads quest data on demand (Retail), a quest can be announced before its
-- title is known. Such an announcement waits this long for the title, then goes out without.
Game.titleWait = 0.5
-- Quest IDs whose acceptance waits for its title.
local waiting = {}

-- Set by the add-on's wiring: shows an event that was held back.
Game.deliver = function() end

local function accepted(questID, logIndex)
    local title = questTitle(questID, logIndex)
    titles[questID] = title
    return { type = codes.questAccepted, int = questID, text = title or "" }
end

-- Sends the held acceptance of questID, if it is still held.
local function release(questID)
    if not waiting[questID] then return end
    waiting[questID] = nil
    Game.deliver(accepted(questID))
end

-- Retail passes (questID); the Classic clients pass (questLogIndex, questID).
translate.QUEST_ACCEPTED = function(a, b)
    local questID, logIndex = a, nil
    if type(b) == "number" then questID, logIndex = b, a end
    if type(questID) ~= "number" then return nil end
    if isTask(questID) then
        tasks[questID] = true
        return nil
    end
    local request = C_QuestLog and C_QuestLog.RequestLoadQuestByID
    if not questTitle(questID, logIndex) and request and C_Timer and C_Timer.After then
        waiting[questID] = true
        try(request, questID)
        C_Timer.After(Game.titleWait, function() release(questID) end)
        return nil
    end
    return accepted(questID, logIndex)
end

-- The answer to the load request of a held acceptance.
translate.QUEST_DATA_LOAD_RESULT = function(questID)
    release(questID)
    return nil
end

translate.QUEST_TURNED_IN = function(questID)
    if type(questID) ~= "number" then return nil end
    -- A quest can be done before its acceptance stopped waiting; it is told first.
    release(questID)
    local task = isTask(questID)
    -- The reward window's title belongs to the quest it showed, and to no other.
    local shown = completing and completing.id == questID and completing.title or nil
    local title = questTitle(questID) or shown
    titles[questID], tasks[questID] = nil, nil
    if shown then completing = nil end
    if task then return nil end
    return { type = codes.questTurnedIn, int = questID, text = title or "" }
end

-- The reward window names the quest about to be turned in.
translate.QUEST_COMPLETE = function()
    local id, title = try(GetQuestID), usable(try(GetTitleText))
    if withheld(id) or type(id) ~= "number" or id <= 0 or not title then
        completing = nil
    else
        completing = { id = id, title = title }
    end
    return nil
end

translate.CHAT_MSG_LOOT = function(message)
    return lootEvent(message)
end

translate.PLAYER_DEAD = function()
    return { type = codes.playerDead }
end

translate.ENCOUNTER_START = function(encounterID, name, difficultyID)
    return { type = codes.encounterStart, small = number(difficultyID), int = number(encounterID),
             text = text(name) }
end

translate.ENCOUNTER_END = function(encounterID, name, _, _, success)
    local won = success == 1 or success == true
    return { type = codes.encounterEnd, small = won and 1 or 0, int = number(encounterID),
             text = text(name) }
end

-- Runs the Glimmerlink add-on outside the game and prints what it paints.
--
--   lua5.1 harness.lua ADDON_DIR SCENARIO     (SCENARIO is a Lua file, or - for standard input)
--
-- A scenario is Lua that calls start{...} first, then changes `game`, fires events with
-- fire(name, ...), lets time pass with advance(seconds) and records the screen with capture().
-- Output, one record per line:
--   capture LABEL WIDTH HEIGHT PAINTS BARSETS UPDATES   then
--   payload HEX                the last payload the add-on painted
--   rect LEFT TOP RIGHT BOTTOM R G B A   for each drawn rectangle, back to front
--   end
--   checksum LABEL HEX VALUE   for checksum(label, bytes): the add-on's Fletcher-16 of bytes
--   saved KEY VALUE            for saved(): each saved variable of GlimmerlinkDB
local here = (arg[0]:match("^(.*)/[^/]*$") or ".") .. "/"
local addonDir, scenarioPath = arg[1], arg[2]
if not addonDir or not scenarioPath then
    io.stderr:write("usage: lua5.1 harness.lua ADDON_DIR SCENARIO\n")
    os.exit(2)
end

local wow = dofile(here .. "wow.lua")
-- `print` is the client's chat print (recorded by the stand-in); records go straight out.
local function out(s) io.stdout:write(s, "\n") end
local ns = {}
local painted

local function hex(bytes)
    local out = {}
    for i = 1, #bytes do out[i] = string.format("%02x", bytes[i]) end
    return table.concat(out)
end

-- Loads the add-on's files in the order its table of contents lists them, as the client does.
local function loadAddon()
    local toc = assert(io.open(addonDir .. "/Glimmerlink.toc"))
    for line in toc:lines() do
        line = line:gsub("\r$", "")
        if line ~= "" and not line:match("^#") then
            local chunk = assert(loadfile(addonDir .. "/" .. line:gsub("\\", "/")))
            chunk("Glimmerlink", ns)
        end
    end
    toc:close()
    -- Watch the painter to learn which payload is on screen.
    local paint = ns.Painter.paint
    ns.Painter.paint = function(self, bytes)
        painted = bytes
        return paint(self, bytes)
    end
end

-- options: flavour ("retail", "mists" or "classic_era"), screen ({w, h}), uiScale, saved
-- (GlimmerlinkDB), late (the add-on is loaded after the player logged in, as when another add-on
-- enables it). As in the client, the saved variables do not exist while the add-on's files run;
-- they are set just before its ADDON_LOADED.
function start(options)
    options = options or {}
    wow.configure(options.flavour or "retail", options.screen, options.uiScale)
    GlimmerlinkDB = nil
    local function load()
        loadAddon()
        GlimmerlinkDB = options.saved
        fire("ADDON_LOADED", "Glimmerlink")
    end
    if options.late then
        wow.loggedIn = true
        fire("PLAYER_LOGIN")
        fire("PLAYER_ENTERING_WORLD", true, false)
        load()
    else
        load()
        wow.loggedIn = true
        fire("PLAYER_LOGIN")
        fire("PLAYER_ENTERING_WORLD", true, false)
    end
    advance(0.5)
end

-- From now on the secret predicates refuse the add-on, as the client documents they may.
function refusePredicates()
    wow.predicatesRaise = true
end

-- The saved variables as the client would write them at logout.
function saved()
    local keys = {}
    for k in pairs(GlimmerlinkDB or {}) do keys[#keys + 1] = k end
    table.sort(keys)
    for _, k in ipairs(keys) do out(string.format("saved %s %s", k, tostring(GlimmerlinkDB[k]))) end
end

function capture(label)
    local w, h = wow.screen[1], wow.screen[2]
    out(string.format("capture %s %d %d %d %d %d", label or "-", w, h, wow.paints, wow.barSets,
                        wow.updates))
    wow.paints, wow.barSets, wow.updates = 0, 0, 0
    out("payload " .. (painted and hex(painted) or ""))
    for _, d in ipairs(wow.drawList()) do
        local r, c = d.rect, d.colour
        out(string.format("rect %.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f",
                            r[1], r[2], r[3], r[4], c[1], c[2], c[3], c[4]))
    end
    out("end")
end

-- Moves to a new screen size as the client does when the window or resolution changes.
function resize(w, h)
    wow.screen = { w, h }
    fire("DISPLAY_SIZE_CHANGED")
end

function checksum(label, bytes)
    local sum1, sum2 = ns.Wire.fletcher16(bytes, #bytes)
    out(string.format("checksum %s %s %d", label, hex(bytes), sum2 * 256 + sum1))
end

function printed()
    for _, line in ipairs(wow.printed) do out("print " .. line) end
end

local source
if scenarioPath == "-" then
    source = io.read("*a")
else
    local f = assert(io.open(scenarioPath))
    source = f:read("*a")
    f:close()
end
local scenario = assert(loadstring(source, "=scenario"))
scenario()

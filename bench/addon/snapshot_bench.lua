-- What reading the game costs the add-on per publish, against encoding the payload as the
-- baseline measured in the same run: with every value readable, and with health and the target's
-- name withheld (each secret-value check is a protected call of the game's predicates).
--
--   lua5.1 bench/addon/snapshot_bench.lua [ADDON_DIR]
--
-- Prints one line per situation: the ratio snapshot / encode, best of five rounds.
local root = (arg[0]:match("^(.*)/bench/addon/[^/]*$") or ".")
local addonDir = arg[1] or (root .. "/addon/Glimmerlink")
local wow = dofile(root .. "/tests/addon/wow.lua")

local function load()
    wow.configure("retail")
    local ns = {}
    for _, f in ipairs({ "Wire.lua", "EventQueue.lua", "Game.lua" }) do
        assert(loadfile(addonDir .. "/" .. f))("Glimmerlink", ns)
    end
    return ns
end

local rounds, calls = 5, 20000
local function best(fn)
    local t = math.huge
    for _ = 1, rounds do
        local start = os.clock()
        for _ = 1, calls do fn() end
        t = math.min(t, os.clock() - start)
    end
    return t
end

local situations = {
    { "readable", function() end },
    { "withheld", function()
        game.player.health, game.player.healthMax = secret(2100), secret(5000)
        game.target.name, game.target.health = secret("Training Dummy"), secret(50)
    end },
}
local ns = load()
for _, s in ipairs(situations) do
    game.target = { name = "Training Dummy", health = 50, healthMax = 100, level = 60,
                    classification = "elite", reaction = 2 }
    s[2]()
    local fields = ns.Game.snapshot()
    local encode = best(function() ns.Wire.encode(fields) end)
    local snapshot = best(function() ns.Game.snapshot() end)
    io.stdout:write(string.format("%-9s snapshot / encode = %.2f\n", s[1], snapshot / encode))
end

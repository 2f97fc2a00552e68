-- The grid on screen: 65 × 11 square cells in the top-left corner, each a whole number of
-- physical pixels, on a dark backdrop that gives the companion's grid search its quiet margins.
--
--   row 0       timing row: even columns bright, odd columns dark
--   column 0    timing column: even rows bright, odd rows dark
--   row 1       calibration ramp: level k at columns 1 + k, 17 + k, 33 + k, 49 + k
--   rows 2-8    data: one payload nibble per cell, high nibble first, painted at its level
--   rows 9, 10  player and target health bars from the left edge of column 1
local _, ns = ...

local Painter = {}
Painter.__index = Painter
ns.Painter = Painter

local COLS, ROWS = 65, 11
local FIRST_DATA_ROW = 2
local PLAYER_ROW, TARGET_ROW = 9, 10
-- Two dark cells on every side: the search wants at least half a cell, and the game world
-- behind the grid is anything but dark.
local MARGIN = 2
local BAR_TEXTURE = "Interface\\Buttons\\WHITE8X8"

Painter.cols, Painter.rows, Painter.margin = COLS, ROWS, MARGIN

-- Level v of 16 is grey v / 15: the companion calibrates from the ramp, so only the order and
-- the spacing of the levels matter.
local function level(texture, v)
    local g = v / 15
    texture:SetColorTexture(g, g, g, 1)
end

-- Pixel snapping would move cell edges by a pixel here and there; our offsets are already whole.
local function unsnapped(region)
    if region.SetSnapToPixelGrid then region:SetSnapToPixelGrid(false) end
    if region.SetTexelSnappingBias then region:SetTexelSnappingBias(0) end
end

function Painter.new(cellPixels)
    local self = setmetatable({ cell = cellPixels, shown = {}, cells = {}, bars = {} }, Painter)

    -- No parent: the grid ignores the interface scale and stays up when the player hides the
    -- interface, and the companion never loses it.
    local root = CreateFrame("Frame", "GlimmerlinkGrid")
    root:SetFrameStrata("TOOLTIP")
    root:SetFrameLevel(9000)
    self.root = root

    local backdrop = root:CreateTexture(nil, "BACKGROUND")
    backdrop:SetAllPoints(root)
    backdrop:SetColorTexture(0, 0, 0, 1)
    unsnapped(backdrop)

    for row = 0, ROWS - 1 do
        self.cells[row] = {}
        -- The bars cover columns 1-64 of their rows; only their column 0 is a cell.
        local last = (row == PLAYER_ROW or row == TARGET_ROW) and 0 or COLS - 1
        for col = 0, last do
            local t = root:CreateTexture(nil, "ARTWORK")
            unsnapped(t)
            self.cells[row][col] = t
        end
    end

    -- Fixed cells, painted once.
    for col = 0, COLS - 1 do level(self.cells[0][col], col % 2 == 0 and 15 or 0) end
    for row = 1, ROWS - 1 do level(self.cells[row][0], row % 2 == 0 and 15 or 0) end
    for col = 1, COLS - 1 do level(self.cells[1][col], (col - 1) % 16) end

    -- Status bars, because a bar can be given a health value the add-on itself may not read.
    for _, row in ipairs({ PLAYER_ROW, TARGET_ROW }) do
        local bar = CreateFrame("StatusBar", nil, root)
        bar:SetStatusBarTexture(BAR_TEXTURE)
        bar:SetStatusBarColor(1, 1, 1, 1)
        bar:SetMinMaxValues(0, 1)
        bar:SetValue(0)
        local fill = bar.GetStatusBarTexture and bar:GetStatusBarTexture()
        if fill then unsnapped(fill) end
        self.bars[row] = { frame = bar }
    end

    self:layout()
    root:Show()
    return self
end

-- Scale so that one unit of the root frame is one physical pixel. A frame without a parent
-- measures 768 units from the bottom of the screen to the top at scale 1.
local function pixelScale()
    local _, height = 0, 0
    if GetPhysicalScreenSize then _, height = GetPhysicalScreenSize() end
    if type(height) ~= "number" or height <= 0 then return 1 end
    return 768 / height
end

-- Places everything in whole pixels; run again when the resolution or the window changes.
function Painter:layout()
    local c = self.cell
    local root = self.root
    root:SetScale(pixelScale())
    root:ClearAllPoints()
    root:SetPoint("TOPLEFT", nil, "TOPLEFT", 0, 0)
    root:SetSize((COLS + 2 * MARGIN) * c, (ROWS + 2 * MARGIN) * c)

    local function place(region, row, col, cols)
        region:ClearAllPoints()
        region:SetPoint("TOPLEFT", root, "TOPLEFT", (MARGIN + col) * c, -(MARGIN + row) * c)
        region:SetSize(cols * c, c)
    end
    for row, cols in pairs(self.cells) do
        for col, t in pairs(cols) do place(t, row, col, 1) end
    end
    for row, bar in pairs(self.bars) do place(bar.frame, row, 1, COLS - 1) end
end

function Painter:setCellPixels(cellPixels)
    self.cell = cellPixels
    self:layout()
end

-- Paints the data rows for a 1-based array of 224 bytes, touching only cells whose nibble
-- changed. Returns how many cells were painted.
function Painter:paint(bytes)
    local shown, cells, painted = self.shown, self.cells, 0
    local floor = math.floor
    for i = 1, #bytes do
        local b = bytes[i]
        local j = 2 * (i - 1)
        for k = 0, 1 do
            local v = k == 0 and floor(b / 16) or b % 16
            local n = j + k
            if shown[n] ~= v then
                shown[n] = v
                level(cells[FIRST_DATA_ROW + floor(n / 64)][1 + n % 64], v)
                painted = painted + 1
            end
        end
    end
    return painted
end

local function setBar(bar, cur, max)
    bar.frame:SetMinMaxValues(0, max)
    bar.frame:SetValue(cur)
end

-- Sets a bar from raw game numbers. Readable numbers are compared so an unchanged bar costs
-- nothing; withheld ones (the game's secret values) may be handed to the bar but never
-- compared or kept for comparing, so they are passed on as they are, every time.
function Painter:bar(which, cur, max, withheld)
    local bar = self.bars[which == "player" and PLAYER_ROW or TARGET_ROW]
    if withheld then
        bar.cur, bar.max = nil, nil
    else
        if bar.cur == cur and bar.max == max then return end
        bar.cur, bar.max = cur, max
    end
    -- A value the bar itself refuses leaves the bar as it was rather than breaking the update.
    pcall(setBar, bar, cur, max)
end

-- The 224-byte payload the grid carries: field layout, string slots and checksum.
-- Pure Lua 5.1 without the bit library, so it runs the same in every game client and in tests.
local _, ns = ...

local Wire = {}
ns.Wire = Wire

Wire.version = 1
Wire.size = 224
Wire.unreadable = 65535   -- what a fraction field carries when the game will not tell us

-- Unsigned big-endian integers: field name, byte offset, byte count.
local integers = {
    { "session", 1, 1 }, { "seq", 2, 2 }, { "flags", 4, 2 }, { "hp", 6, 2 }, { "power", 8, 2 },
    { "powerType", 10, 1 }, { "level", 11, 1 }, { "xp", 12, 2 }, { "money", 14, 4 },
    { "mapId", 18, 2 }, { "targetHp", 20, 2 }, { "targetLevel", 22, 1 }, { "targetClass", 23, 1 },
    { "targetReaction", 24, 1 }, { "eventType", 25, 1 }, { "eventSeq", 26, 2 },
    { "eventSmall", 28, 1 }, { "eventInt", 29, 4 },
}

-- Length byte at the offset, then the slot's bytes.
local strings = {
    { "zone", 33, 40 }, { "subzone", 74, 40 }, { "targetName", 115, 40 }, { "eventText", 156, 60 },
}
Wire.slots = {}
for _, s in ipairs(strings) do Wire.slots[s[1]] = s[3] end

local checksumAt = 222   -- bytes 0..221 are summed; 222 holds sum2, 223 sum1

local floor = math.floor

-- Clamped to what the field can hold, so an out-of-range value never spills into its neighbour.
local function putInt(bytes, offset, count, value)
    value = floor(tonumber(value) or 0)
    local max = 256 ^ count - 1
    if value < 0 then value = 0 elseif value > max then value = max end
    for i = count, 1, -1 do
        bytes[offset + i] = value % 256   -- bytes is 1-based: wire offset o lives at bytes[o + 1]
        value = floor(value / 256)
    end
end

-- The longest prefix of s of at most limit bytes that ends on a UTF-8 character boundary.
function Wire.cut(s, limit)
    if #s <= limit then return s end
    local n = limit
    -- A character is at most four bytes, so at most three continuation bytes need stepping back
    -- over; more than that is not UTF-8 and is cut at the limit.
    for _ = 1, 3 do
        local b = s:byte(n + 1)
        if b < 0x80 or b >= 0xC0 then break end
        n = n - 1
    end
    local b = s:byte(n + 1)
    if b >= 0x80 and b < 0xC0 then n = limit end
    return s:sub(1, n)
end

local function putString(bytes, offset, capacity, s)
    s = Wire.cut(type(s) == "string" and s or "", capacity)
    bytes[offset + 1] = #s
    for i = 1, capacity do
        bytes[offset + 1 + i] = s:byte(i) or 0
    end
end

-- Fletcher-16 with modulus 255 over the first count bytes; returns sum1, sum2.
function Wire.fletcher16(bytes, count)
    local sum1, sum2 = 0, 0
    for i = 1, count do
        sum1 = (sum1 + bytes[i]) % 255
        sum2 = (sum2 + sum1) % 255
    end
    return sum1, sum2
end

-- fields: a table keyed by the names above (missing ones are 0 or empty). Returns a 1-based
-- array of 224 byte values.
function Wire.encode(fields)
    local bytes = {}
    for i = 1, Wire.size do bytes[i] = 0 end
    bytes[1] = Wire.version
    for _, f in ipairs(integers) do putInt(bytes, f[2], f[3], fields[f[1]]) end
    for _, s in ipairs(strings) do putString(bytes, s[2], s[3], fields[s[1]]) end
    local sum1, sum2 = Wire.fletcher16(bytes, checksumAt)
    bytes[checksumAt + 1] = sum2
    bytes[checksumAt + 2] = sum1
    return bytes
end

-- True when a and b differ anywhere before the sequence number or after it, up to the checksum:
-- the sequence number and checksum change only because something else did.
function Wire.contentDiffers(a, b)
    if not a or not b then return true end
    for i = 1, checksumAt do
        if (i < 3 or i > 4) and a[i] ~= b[i] then return true end
    end
    return false
end

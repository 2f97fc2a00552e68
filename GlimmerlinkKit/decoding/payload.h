#pragma once
// Reading the grid's cells into the 224-byte payload, and parsing the payload.

#include "GlimmerlinkKit/decoding/frame.h"

#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace glimmerlink {

inline constexpr size_t payloadSize = 224;
using Payload = std::array<uint8_t, payloadSize>;

// The payload's fields; integers hold the unsigned wire values.
struct Fields {
    int64_t session = 0, seq = 0, flags = 0, hp = 0, power = 0, powerType = 0, level = 0, xp = 0,
            money = 0, mapId = 0, targetHp = 0, targetLevel = 0, targetClass = 0,
            targetReaction = 0, eventType = 0, eventSeq = 0, eventSmall = 0, eventInt = 0;
    QString zone, subzone, targetName, eventText;

    bool operator==(const Fields&) const = default;
};

// Measured fractions of the two analogue bars (rows 9 and 10).
struct Bars {
    double player = 0;
    double target = 0;
    bool operator==(const Bars&) const = default;
};

struct Cells {
    Payload bytes{};
    Bars bars;
};

class DecodeError : public std::runtime_error {
public:
    enum class Kind { lockLost, bad };

    DecodeError(Kind kind, const char* message) : std::runtime_error(message), kind(kind) {}

    static DecodeError lockLost(const char* message) { return {Kind::lockLost, message}; }
    static DecodeError bad(const char* message) { return {Kind::bad, message}; }

    Kind kind;
};

// Throws DecodeError::lockLost when the lock no longer fits the frame.
Cells decodeCells(const Frame& frame, const Lock& lock);

// Throws DecodeError::bad for a wrong size or version, or a failed checksum.
Fields parsePayload(std::span<const uint8_t> bytes);

// Fletcher-16 (modulus 255) over bytes 0…221, as the add-on computes it: sum2 × 256 + sum1.
uint16_t payloadChecksum(std::span<const uint8_t> bytes);

} // namespace glimmerlink

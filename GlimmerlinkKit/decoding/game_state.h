#pragma once
// The decoded payload in the system's own vocabulary: a state snapshot and at most one event.

#include "GlimmerlinkKit/decoding/payload.h"

#include <QString>

#include <optional>

namespace glimmerlink {

struct Target {
    QString name;
    std::optional<int64_t> level;  // -1: unknown to the player
    std::optional<double> hp;
    std::optional<QString> classification;
    std::optional<QString> reaction;
    bool dead = false;
    bool isPlayer = false;

    bool operator==(const Target&) const = default;
};

struct GameState {
    int64_t level = 0;
    std::optional<double> hp;
    std::optional<double> power;
    std::optional<double> xp;
    int64_t money = 0;
    bool combat = false, dead = false, ghost = false, resting = false, mounted = false,
         onTaxi = false, swimming = false, flying = false, afk = false;
    QString group;  // "solo", "party" or "raid"
    bool inInstance = false;
    QString zone;
    QString subzone;
    std::optional<int64_t> mapId;
    std::optional<Target> target;
    bool secretRestrictions = false;

    bool operator==(const GameState&) const = default;
};

struct GameEvent {
    QString kind;
    std::optional<int64_t> level;
    std::optional<QString> title;
    std::optional<QString> name;
    std::optional<QString> quality;
    std::optional<bool> success;
    std::optional<QString> text;
    std::optional<int64_t> missed;

    bool operator==(const GameEvent&) const = default;
};

GameState toState(const Fields& fields, const Bars& bars);
std::optional<GameEvent> toEvent(const Fields& fields);

} // namespace glimmerlink

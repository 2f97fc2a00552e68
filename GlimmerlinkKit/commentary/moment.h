#pragma once
// A moment worth a remark, and the short memory of the play session that travels with it.

#include "GlimmerlinkKit/decoding/game_state.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace glimmerlink {

// The complete set of moment kinds; every built-in line table covers exactly these.
inline constexpr std::array<std::string_view, 30> momentKinds = {
    "linked", "idle", "instance_enter", "zone", "revived", "close_call", "group_join", "taxi",
    "back_from_afk", "rest_area", "level_close", "rare_kill", "elite_kill", "pvp_target",
    "low_hp", "rare_target", "elite_target", "player_dead", "player_dead_again", "loot_rare",
    "loot_epic", "encounter_start", "encounter_kill", "encounter_wipe", "quest_accepted",
    "quest_accepted_untitled", "quest_turned_in", "quest_turned_in_untitled", "level_up", "test",
};

struct Session {
    int64_t minutes = 0;  // whole minutes since the watcher was created
    int64_t deaths = 0;   // deaths since the watcher was created
    QStringList said;     // the last lines spoken, oldest first, at most 4

    bool operator==(const Session&) const = default;
};

struct Moment {
    QString kind{};
    std::optional<int64_t> level{};  // level_up, level_close
    std::optional<QString> title{};  // quest_accepted, quest_turned_in
    std::optional<QString> name{};   // a creature, player, encounter or item
    std::optional<QString> zone{};   // zone, instance_enter
    std::optional<QString> text{};   // test

    bool operator==(const Moment&) const = default;

    // The object the service's moment request carries. Empty strings are left out, so the
    // service never has to tell "no name" from "a name we could not read".
    QJsonObject body(const std::optional<GameState>& where = std::nullopt,
                     const std::optional<Session>& session = std::nullopt) const;
};

} // namespace glimmerlink

#pragma once
// The simulated game's script: a sequence of game states and events, shown one after another.
//
//   # a comment
//   clear                               every field back to nothing (session and counters stay)
//   set level=12 hp=0.85 zone="Elwynn Forest" combat=1 target=1 targetName="Hogger"
//   event level_up level=13             the next event (its sequence number counts up)
//   wait 2.5                            show what is set for 2.5 seconds
//
// `set` keys: session, level, money, mapId, powerType, targetLevel (whole numbers); hp, power,
// xp, targetHp (fractions 0…1, or "unknown"); playerBar, targetBar (the two drawn bars, 0…1);
// zone, subzone, targetName (text); targetClass (normal, elite, rare, rareelite, worldboss,
// minus or a code); targetReaction (hostile, neutral, friendly or a code); and the state flags
// combat, dead, ghost, target, targetDead, instance, party, raid, resting, mounted, taxi,
// swimming, flying, afk, restricted, targetPlayer (0 or 1).
// `event` kinds: level_up, quest_accepted, quest_turned_in, loot, player_dead, encounter_start,
// encounter_end, test, or a code; keys: level, quality (poor … heirloom or a code), success
// (0 or 1), small, int, and title, name or text for the event's text.

#include "GlimmerlinkKit/decoding/payload.h"

#include <QString>

#include <variant>
#include <vector>

namespace glimmerlink::sim {

// The fields a step leaves showing, with the two drawn bars.
struct Scene {
    Fields fields;
    Bars bars{1.0, 1.0};
};

struct Step {
    enum class Kind { clear, set, event, wait };
    Kind kind = Kind::set;
    std::vector<std::pair<QString, QString>> values;  // set and event: key=value words, in order
    QString eventKind;                                // event
    double seconds = 0;                               // wait
};

struct Script {
    std::vector<Step> steps;
};

struct ScriptError {
    int line = 0;
    QString message;
};

std::variant<Script, ScriptError> parseScript(const QString& text);

// Applies one step that is not a wait; a ScriptError (line 0) for a bad key or value.
std::optional<ScriptError> apply(const Step& step, Scene& scene);

// The script in the file at `path`, or the built-in session when `path` is empty; otherwise a
// message naming the file (and the line) that could not be read.
std::variant<Script, QString> loadScript(const QString& path);

// A short session in Elwynn Forest: a quest, a fight, loot and a level-up, about 30 seconds.
QString builtInScript();

}  // namespace glimmerlink::sim

#include "GlimmerlinkKit/decoding/game_state.h"

#include <array>

namespace glimmerlink {

namespace {

constexpr int64_t unreadable = 65535;

bool bit(const Fields& f, int n) { return (f.flags >> n) & 1; }

std::optional<double> thousandths(int64_t value)
{
    if (value == unreadable)
        return std::nullopt;
    return double(value) / 1000;
}

// Indexed by code; codes past the end (or a null entry) have no name. The names are static
// strings, so a lookup allocates nothing.
template <size_t N>
std::optional<QString> lookUp(const std::array<QString, N>& names, int64_t code)
{
    if (code < 0 || code >= int64_t(N) || names[size_t(code)].isNull())
        return std::nullopt;
    return names[size_t(code)];
}

const std::array<QString, 6> classifications{QStringLiteral("normal"), QStringLiteral("elite"),
    QStringLiteral("rare"), QStringLiteral("rareelite"), QStringLiteral("worldboss"), QStringLiteral("minus")};
const std::array<QString, 4> reactions{QString(), QStringLiteral("hostile"), QStringLiteral("neutral"),
    QStringLiteral("friendly")};
const std::array<QString, 8> qualities{QStringLiteral("poor"), QStringLiteral("common"), QStringLiteral("uncommon"),
    QStringLiteral("rare"), QStringLiteral("epic"), QStringLiteral("legendary"), QStringLiteral("artifact"),
    QStringLiteral("heirloom")};

} // namespace

GameState toState(const Fields& f, const Bars& bars)
{
    GameState s;
    s.level = f.level;
    // The add-on sends 65535 when the game hides the number; the painted bar still shows it.
    s.hp = f.hp == unreadable ? bars.player : double(f.hp) / 1000;
    s.power = thousandths(f.power);
    s.xp = thousandths(f.xp);
    s.money = f.money;
    s.combat = bit(f, 0);
    s.dead = bit(f, 1);
    s.ghost = bit(f, 2);
    s.inInstance = bit(f, 5);
    s.group = bit(f, 7) ? QStringLiteral("raid") : bit(f, 6) ? QStringLiteral("party") : QStringLiteral("solo");
    s.resting = bit(f, 8);
    s.mounted = bit(f, 9);
    s.onTaxi = bit(f, 10);
    s.swimming = bit(f, 11);
    s.flying = bit(f, 12);
    s.afk = bit(f, 13);
    s.secretRestrictions = bit(f, 14);
    s.zone = f.zone;
    s.subzone = f.subzone;
    if (f.mapId != 0)
        s.mapId = f.mapId;
    if (bit(f, 3)) {
        Target t;
        t.name = f.targetName;
        if (f.targetLevel == 255)
            t.level = -1;
        else if (f.targetLevel != 0)
            t.level = f.targetLevel;
        t.hp = f.targetHp == unreadable ? bars.target : double(f.targetHp) / 1000;
        t.classification = lookUp(classifications, f.targetClass);
        t.reaction = lookUp(reactions, f.targetReaction);
        t.dead = bit(f, 4);
        t.isPlayer = bit(f, 15);
        s.target = std::move(t);
    }
    return s;
}

std::optional<GameEvent> toEvent(const Fields& f)
{
    if (f.eventType == 0 || f.eventSeq == 0)
        return std::nullopt;
    GameEvent e;
    switch (f.eventType) {
    case 1:
        e.kind = QStringLiteral("level_up");
        e.level = f.eventSmall;
        break;
    case 2:
        e.kind = QStringLiteral("quest_accepted");
        e.title = f.eventText;
        break;
    case 3:
        e.kind = QStringLiteral("quest_turned_in");
        e.title = f.eventText;
        break;
    case 4:
        e.kind = QStringLiteral("loot");
        e.name = f.eventText;
        e.quality = lookUp(qualities, f.eventSmall);
        break;
    case 5:
        e.kind = QStringLiteral("player_dead");
        break;
    case 6:
        e.kind = QStringLiteral("encounter_start");
        e.name = f.eventText;
        break;
    case 7:
        e.kind = QStringLiteral("encounter_end");
        e.name = f.eventText;
        e.success = f.eventSmall == 1;
        break;
    case 99:
        e.kind = QStringLiteral("test");
        e.text = f.eventText;
        break;
    default:
        e.kind = QStringLiteral("unknown_%1").arg(f.eventType);
    }
    return e;
}

} // namespace glimmerlink

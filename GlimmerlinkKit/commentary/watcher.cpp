#include "GlimmerlinkKit/commentary/watcher.h"

#include <QRandomGenerator>

#include <algorithm>

namespace glimmerlink {

namespace {

// A second death within this window is remarked on differently.
constexpr double deathRepeatWindow = 900;
// A fight that bottomed out below this fraction of health was a close call.
constexpr double closeCallBelow = 0.15;
// Low health warns below the first fraction and re-arms only above the second, so hovering
// around one threshold never repeats the warning.
constexpr double lowHealthBelow = 0.3;
constexpr double lowHealthRearmAbove = 0.6;
constexpr double restAreaEvery = 900;
constexpr double levelCloseAt = 0.9;
constexpr double playerTargetEvery = 120;
constexpr qsizetype saidKept = 6;
constexpr qsizetype saidInSession = 4;

bool isHostile(const Target& target)
{
    return target.reaction == QStringLiteral("hostile");
}

bool isRare(const std::optional<QString>& classification)
{
    return classification == QStringLiteral("rare") || classification == QStringLiteral("rareelite");
}

bool isElite(const std::optional<QString>& classification)
{
    return classification == QStringLiteral("elite") || classification == QStringLiteral("worldboss");
}

Moment named(const char* kind, const QString& name)
{
    return Moment{.kind = QLatin1String(kind), .name = name};
}

Moment bare(const char* kind)
{
    return Moment{.kind = QLatin1String(kind)};
}

} // namespace

double Watcher::randomQuiet(Silence range)
{
    return QRandomGenerator::global()->bounded(range.longest - range.shortest) + range.shortest;
}

Watcher::Watcher(Clock now, Quiet quiet, TalkPreferences preferences)
    : m_started(now()), m_lastSpoke(m_started), m_now(std::move(now)), m_quiet(std::move(quiet)),
      m_preferences(std::move(preferences))
{
    m_quietFor = drawQuiet();
}

double Watcher::drawQuiet() const
{
    const std::optional<Silence> range = m_preferences.idleSilence();
    return range ? m_quiet(*range) : 0;
}

void Watcher::setPreferences(TalkPreferences preferences)
{
    const bool redraw = preferences.idleSilence() != m_preferences.idleSilence();
    m_preferences = std::move(preferences);
    if (redraw)
        m_quietFor = drawQuiet();
}

std::vector<Moment> Watcher::feed(const Tracker::Output& output)
{
    return std::visit(
        [this](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, Tracker::Status>)
                return onStatus(value);
            else if constexpr (std::is_same_v<V, GameEvent>)
                return onEvent(value);
            else
                return onState(value);
        },
        output);
}

std::vector<Moment> Watcher::onStatus(const Tracker::Status& status)
{
    // Said once per watcher: a game closed and reopened during one run is not greeted again.
    if (status.kind != Tracker::Status::Kind::locked || m_linked)
        return {};
    m_linked = true;
    return {bare("linked")};
}

std::vector<Moment> Watcher::onEvent(const GameEvent& event)
{
    const QString& kind = event.kind;
    if (kind == QStringLiteral("player_dead")) {
        const Date t = m_now();
        const bool again = std::any_of(m_deaths.begin(), m_deaths.end(), [&](Date d) {
            return secondsBetween(d, t) < deathRepeatWindow;
        });
        m_deaths.push_back(t);
        return {bare(again ? "player_dead_again" : "player_dead")};
    }
    if (kind == QStringLiteral("loot")) {
        if (event.quality == QStringLiteral("rare"))
            return {Moment{.kind = QStringLiteral("loot_rare"), .name = event.name}};
        if (event.quality == QStringLiteral("epic") || event.quality == QStringLiteral("legendary"))
            return {Moment{.kind = QStringLiteral("loot_epic"), .name = event.name}};
        return {};
    }
    if (kind == QStringLiteral("encounter_start"))
        return {Moment{.kind = kind, .name = event.name}};
    if (kind == QStringLiteral("encounter_end")) {
        const bool kill = event.success.value_or(false);
        return {Moment{.kind = kill ? QStringLiteral("encounter_kill") : QStringLiteral("encounter_wipe"),
                       .name = event.name}};
    }
    if (kind == QStringLiteral("quest_accepted") || kind == QStringLiteral("quest_turned_in")) {
        if (event.title && !event.title->isEmpty())
            return {Moment{.kind = kind, .title = event.title}};
        return {Moment{.kind = kind + QStringLiteral("_untitled")}};
    }
    if (kind == QStringLiteral("level_up"))
        return {Moment{.kind = kind, .level = event.level}};
    if (kind == QStringLiteral("test"))
        return {Moment{.kind = kind, .text = event.text}};
    return {};
}

std::vector<Moment> Watcher::onState(const GameState& next)
{
    const std::optional<GameState> previous = std::exchange(m_state, next);
    if (!previous)
        return {};
    const GameState& old = *previous;
    std::vector<Moment> moments;

    if (next.inInstance && !old.inInstance)
        moments.push_back(Moment{.kind = QStringLiteral("instance_enter"), .zone = next.zone});
    else if (!next.zone.isEmpty() && !old.zone.isEmpty() && next.zone != old.zone)
        moments.push_back(Moment{.kind = QStringLiteral("zone"), .zone = next.zone});

    if ((old.dead || old.ghost) && !next.dead && !next.ghost)
        moments.push_back(bare("revived"));

    if (next.hp) {
        const double h = *next.hp;
        if (next.combat) {
            if (!old.combat)
                m_fightLow = h;
            m_fightLow = std::min(h, m_fightLow);
        } else if (old.combat && !next.dead && m_fightLow < closeCallBelow) {
            // The lowest point is kept after the fight: only a new fight starts it over.
            moments.push_back(bare("close_call"));
        }
    }

    if (old.group == QStringLiteral("solo") && next.group != QStringLiteral("solo"))
        moments.push_back(bare("group_join"));
    if (next.onTaxi && !old.onTaxi)
        moments.push_back(bare("taxi"));
    if (old.afk && !next.afk)
        moments.push_back(bare("back_from_afk"));

    if (next.resting && !old.resting && !next.inInstance) {
        if (secondsBetween(m_lastRest, m_now()) > restAreaEvery) {
            m_lastRest = m_now();
            moments.push_back(bare("rest_area"));
        }
    }

    if (next.xp && *next.xp >= levelCloseAt && !next.combat && m_closeLevel != next.level) {
        m_closeLevel = next.level;
        moments.push_back(Moment{.kind = QStringLiteral("level_close"), .level = next.level});
    }

    if (next.target && old.target) {
        const Target& target = *next.target;
        if (target.name == old.target->name && target.dead && !old.target->dead && isHostile(target)) {
            if (isRare(target.classification))
                moments.push_back(named("rare_kill", target.name));
            else if (isElite(target.classification) && !next.inInstance)
                moments.push_back(named("elite_kill", target.name));
        }
    }

    const bool newTarget = next.target && (!old.target || old.target->name != next.target->name);

    // Like the other name rules: without a name there is nobody to warn about ("is a player").
    if (newTarget && !next.target->name.isEmpty() && next.target->isPlayer && isHostile(*next.target)
        && !next.target->dead) {
        const QString& name = next.target->name;
        if (secondsBetween(m_lastPlayerTarget.value(name, distantPast), m_now()) > playerTargetEvery) {
            m_lastPlayerTarget.insert(name, m_now());
            moments.push_back(named("pvp_target", name));
        }
    }

    if (next.hp) {
        if (m_armed && next.combat && !next.dead && *next.hp < lowHealthBelow) {
            m_armed = false;
            moments.push_back(bare("low_hp"));
        } else if (*next.hp > lowHealthRearmAbove) {
            m_armed = true;
        }
    }

    if (newTarget && !next.target->name.isEmpty() && !next.target->isPlayer
        && isHostile(*next.target) && !next.target->dead) {
        const Target& target = *next.target;
        if (isRare(target.classification))
            moments.push_back(named("rare_target", target.name));
        else if (isElite(target.classification) && !next.inInstance)
            moments.push_back(named("elite_target", target.name));
    }

    return moments;
}

std::vector<Moment> Watcher::tick()
{
    if (!m_linked || !m_state || !m_preferences.idleSilence())
        return {};
    const GameState& s = *m_state;
    if (s.combat || s.dead || s.ghost || s.afk)
        return {};
    if (secondsBetween(m_lastSpoke, m_now()) < m_quietFor)
        return {};
    m_lastSpoke = m_now();
    m_quietFor = drawQuiet();
    return {bare("idle")};
}

void Watcher::spoke(const QString& line)
{
    m_said.append(line);
    if (m_said.size() > saidKept)
        m_said = m_said.mid(m_said.size() - saidKept);
    m_lastSpoke = m_now();
    m_quietFor = drawQuiet();
}

Session Watcher::session() const
{
    return Session{
        .minutes = int64_t(secondsBetween(m_started, m_now()) / 60),
        .deaths = int64_t(m_deaths.size()),
        .said = m_said.mid(std::max<qsizetype>(0, m_said.size() - saidInSession)),
    };
}

} // namespace glimmerlink

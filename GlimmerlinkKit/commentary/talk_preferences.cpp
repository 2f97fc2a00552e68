#include "GlimmerlinkKit/commentary/talk_preferences.h"

#include <QHash>

namespace glimmerlink {

namespace {

// The moments that matter most: the only ones a quiet companion speaks.
bool matters(const QString& kind)
{
    static const QStringList kinds = {
        QStringLiteral("linked"),     QStringLiteral("player_dead"), QStringLiteral("player_dead_again"),
        QStringLiteral("close_call"), QStringLiteral("rare_kill"),   QStringLiteral("elite_kill"),
        QStringLiteral("encounter_kill"), QStringLiteral("loot_epic"), QStringLiteral("level_up"),
        QStringLiteral("test"),
    };
    return kinds.contains(kind);
}

const QHash<QString, QString>& topics()
{
    static const QHash<QString, QString> table = [] {
        const std::pair<const char*, QStringList> groups[] = {
            {"travel", {"zone", "instance_enter", "taxi", "rest_area"}},
            {"combat",
             {"low_hp", "close_call", "player_dead", "player_dead_again", "revived", "encounter_start",
              "encounter_kill", "encounter_wipe"}},
            {"targets", {"rare_target", "elite_target", "pvp_target", "rare_kill", "elite_kill"}},
            {"loot", {"loot_rare", "loot_epic"}},
            {"quests", {"quest_accepted", "quest_accepted_untitled", "quest_turned_in", "quest_turned_in_untitled"}},
            {"progress", {"level_up", "level_close"}},
            {"company", {"group_join", "back_from_afk"}},
            {"idle", {"idle"}},
        };
        QHash<QString, QString> byKind;
        for (const auto& [topic, kinds] : groups)
            for (const QString& kind : kinds)
                byKind.insert(kind, QLatin1String(topic));
        return byKind;
    }();
    return table;
}

} // namespace

QString rawValue(Talkativeness talkativeness)
{
    switch (talkativeness) {
    case Talkativeness::quiet:
        return QStringLiteral("quiet");
    case Talkativeness::chatty:
        return QStringLiteral("chatty");
    case Talkativeness::normal:
        break;
    }
    return QStringLiteral("normal");
}

std::optional<Talkativeness> talkativenessFrom(const QString& raw)
{
    for (const Talkativeness t : {Talkativeness::quiet, Talkativeness::normal, Talkativeness::chatty})
        if (raw == rawValue(t))
            return t;
    return std::nullopt;
}

std::optional<QString> topicOf(const QString& kind)
{
    const auto found = topics().constFind(kind);
    if (found == topics().constEnd())
        return std::nullopt;
    return *found;
}

bool TalkPreferences::speaks(const QString& kind) const
{
    if (const std::optional<QString> topic = topicOf(kind); topic && mutedTopics.contains(*topic))
        return false;
    return talkativeness != Talkativeness::quiet || matters(kind);
}

double TalkPreferences::repeatWindow() const
{
    switch (talkativeness) {
    case Talkativeness::quiet:
        return 60;
    case Talkativeness::chatty:
        return 10;
    case Talkativeness::normal:
        break;
    }
    return 20;
}

std::optional<Silence> TalkPreferences::idleSilence() const
{
    if (!speaks(QStringLiteral("idle")))
        return std::nullopt;
    if (talkativeness == Talkativeness::chatty)
        return Silence{180, 300};
    return Silence{360, 600};
}

} // namespace glimmerlink

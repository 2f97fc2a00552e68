#include "tools/sim/script.h"

#include <QFile>

#include <QStringList>

#include <array>
#include <cmath>
#include <optional>

namespace glimmerlink::sim {

namespace {

// The add-on's state bits, by the names scripts use.
constexpr std::array<std::pair<const char*, int>, 16> flagBits{{
    {"combat", 0}, {"dead", 1}, {"ghost", 2}, {"target", 3}, {"targetDead", 4}, {"instance", 5},
    {"party", 6}, {"raid", 7}, {"resting", 8}, {"mounted", 9}, {"taxi", 10}, {"swimming", 11},
    {"flying", 12}, {"afk", 13}, {"restricted", 14}, {"targetPlayer", 15},
}};
constexpr std::array eventKinds{"", "level_up", "quest_accepted", "quest_turned_in", "loot",
                                "player_dead", "encounter_start", "encounter_end"};
constexpr std::array classifications{"normal", "elite", "rare", "rareelite", "worldboss", "minus"};
constexpr std::array reactions{"", "hostile", "neutral", "friendly"};
constexpr std::array qualities{"poor", "common", "uncommon", "rare", "epic", "legendary", "artifact", "heirloom"};

// The wire's "not readable" value of a thousandths field.
constexpr int64_t unreadable = 65535;

// Splits a line into words; double quotes keep spaces inside a word and are dropped.
std::optional<QStringList> words(const QString& line)
{
    QStringList found;
    QString word;
    bool quoted = false, inWord = false;
    for (const QChar c : line) {
        if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if (c.isSpace() && !quoted) {
            if (inWord)
                found.append(word);
            word.clear();
            inWord = false;
        } else if (c == u'#' && !quoted && !inWord) {
            break;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inWord)
        found.append(word);
    return found;
}

template<size_t N>
std::optional<int64_t> code(const std::array<const char*, N>& names, const QString& value, int64_t limit)
{
    for (size_t i = 0; i < N; ++i) {
        if (names[i][0] && value == QLatin1String(names[i]))
            return int64_t(i);
    }
    bool ok = false;
    const int64_t number = value.toLongLong(&ok);
    return ok && number >= 0 && number <= limit ? std::optional(number) : std::nullopt;
}

std::optional<int64_t> whole(const QString& value, int64_t limit)
{
    bool ok = false;
    const int64_t number = value.toLongLong(&ok);
    return ok && number >= 0 && number <= limit ? std::optional(number) : std::nullopt;
}

std::optional<double> fraction(const QString& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && number >= 0.0 && number <= 1.0 ? std::optional(number) : std::nullopt;
}

std::optional<int64_t> thousandths(const QString& value)
{
    if (value == QLatin1String("unknown"))
        return unreadable;
    const auto number = fraction(value);
    return number ? std::optional(std::llround(*number * 1000.0)) : std::nullopt;
}

ScriptError bad(const QString& key, const QString& value)
{
    return {0, QStringLiteral("bad value \"%1\" for %2").arg(value, key)};
}

std::optional<ScriptError> set(const QString& key, const QString& value, Scene& scene)
{
    Fields& f = scene.fields;
    const auto into = [&](int64_t& field, std::optional<int64_t> number) -> std::optional<ScriptError> {
        if (!number)
            return bad(key, value);
        field = *number;
        return std::nullopt;
    };
    const auto intoBar = [&](double& bar) -> std::optional<ScriptError> {
        const auto number = fraction(value);
        if (!number)
            return bad(key, value);
        bar = *number;
        return std::nullopt;
    };
    for (const auto& [name, bit] : flagBits) {
        if (key != QLatin1String(name))
            continue;
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return bad(key, value);
        f.flags = value == QLatin1String("1") ? (f.flags | (int64_t(1) << bit)) : (f.flags & ~(int64_t(1) << bit));
        return std::nullopt;
    }
    if (key == QLatin1String("session"))
        return into(f.session, whole(value, 255));
    if (key == QLatin1String("level"))
        return into(f.level, whole(value, 255));
    if (key == QLatin1String("money"))
        return into(f.money, whole(value, 0xffffffffLL));
    if (key == QLatin1String("mapId"))
        return into(f.mapId, whole(value, 0xffff));
    if (key == QLatin1String("powerType"))
        return into(f.powerType, whole(value, 255));
    if (key == QLatin1String("targetLevel"))
        return into(f.targetLevel, whole(value, 255));
    if (key == QLatin1String("hp"))
        return into(f.hp, thousandths(value));
    if (key == QLatin1String("power"))
        return into(f.power, thousandths(value));
    if (key == QLatin1String("xp"))
        return into(f.xp, thousandths(value));
    if (key == QLatin1String("targetHp"))
        return into(f.targetHp, thousandths(value));
    if (key == QLatin1String("targetClass"))
        return into(f.targetClass, code(classifications, value, 255));
    if (key == QLatin1String("targetReaction"))
        return into(f.targetReaction, code(reactions, value, 255));
    if (key == QLatin1String("playerBar"))
        return intoBar(scene.bars.player);
    if (key == QLatin1String("targetBar"))
        return intoBar(scene.bars.target);
    if (key == QLatin1String("zone"))
        f.zone = value;
    else if (key == QLatin1String("subzone"))
        f.subzone = value;
    else if (key == QLatin1String("targetName"))
        f.targetName = value;
    else
        return ScriptError{0, QStringLiteral("unknown key %1").arg(key)};
    return std::nullopt;
}

std::optional<ScriptError> event(const Step& step, Scene& scene)
{
    Fields& f = scene.fields;
    const auto type = step.eventKind == QLatin1String("test") ? std::optional<int64_t>(99)
                                                              : code(eventKinds, step.eventKind, 255);
    if (!type || *type == 0)
        return ScriptError{0, QStringLiteral("unknown event %1").arg(step.eventKind)};
    f.eventType = *type;
    f.eventSeq = f.eventSeq % 0xffff + 1;  // 0 means "no event yet" to the companion
    f.eventSmall = 0;
    f.eventInt = 0;
    f.eventText.clear();
    for (const auto& [key, value] : step.values) {
        std::optional<int64_t> number;
        if (key == QLatin1String("title") || key == QLatin1String("name") || key == QLatin1String("text")) {
            f.eventText = value;
            continue;
        }
        if (key == QLatin1String("level") || key == QLatin1String("small"))
            number = whole(value, 255);
        else if (key == QLatin1String("quality"))
            number = code(qualities, value, 255);
        else if (key == QLatin1String("success"))
            number = whole(value, 1);
        else if (key == QLatin1String("int")) {
            if (!(number = whole(value, 0xffffffffLL)))
                return bad(key, value);
            f.eventInt = *number;
            continue;
        } else
            return ScriptError{0, QStringLiteral("unknown key %1").arg(key)};
        if (!number)
            return bad(key, value);
        f.eventSmall = *number;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ScriptError> apply(const Step& step, Scene& scene)
{
    switch (step.kind) {
    case Step::Kind::clear: {
        const Fields kept = scene.fields;
        scene = Scene{};
        scene.fields.session = kept.session;
        scene.fields.seq = kept.seq;
        scene.fields.eventSeq = kept.eventSeq;
        scene.fields.eventType = kept.eventType;
        return std::nullopt;
    }
    case Step::Kind::set:
        for (const auto& [key, value] : step.values) {
            if (auto error = set(key, value, scene))
                return error;
        }
        return std::nullopt;
    case Step::Kind::event:
        return event(step, scene);
    case Step::Kind::wait:
        return std::nullopt;
    }
    return std::nullopt;
}

std::variant<Script, ScriptError> parseScript(const QString& text)
{
    Script script;
    Scene trial;  // every step is tried once here, so a script that parses also plays
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        const auto found = words(lines[i]);
        if (!found)
            return ScriptError{number, QStringLiteral("unclosed quote")};
        if (found->isEmpty())
            continue;
        const QString command = found->first();
        Step step;
        qsizetype firstValue = 1;
        if (command == QLatin1String("clear") && found->size() == 1) {
            step.kind = Step::Kind::clear;
        } else if (command == QLatin1String("wait") && found->size() == 2) {
            bool ok = false;
            step.kind = Step::Kind::wait;
            step.seconds = found->at(1).toDouble(&ok);
            if (!ok || !(step.seconds >= 0.0) || step.seconds > 86400.0)
                return ScriptError{number, QStringLiteral("wait needs seconds, 0 to 86400")};
            script.steps.push_back(step);
            continue;
        } else if (command == QLatin1String("set")) {
            step.kind = Step::Kind::set;
        } else if (command == QLatin1String("event") && found->size() >= 2) {
            step.kind = Step::Kind::event;
            step.eventKind = found->at(1);
            firstValue = 2;
        } else {
            return ScriptError{number, QStringLiteral("unknown command: %1").arg(lines[i].trimmed())};
        }
        for (qsizetype w = firstValue; w < found->size(); ++w) {
            const QString& word = found->at(w);
            const qsizetype equals = word.indexOf(u'=');
            if (equals <= 0)
                return ScriptError{number, QStringLiteral("expected key=value, got %1").arg(word)};
            step.values.emplace_back(word.left(equals), word.mid(equals + 1));
        }
        if (auto error = apply(step, trial))
            return ScriptError{number, error->message};
        script.steps.push_back(step);
    }
    return script;
}

QString builtInScript()
{
    return QStringLiteral(R"(# A short session in Elwynn Forest.
clear
set session=7 level=12 hp=1 power=0.8 powerType=0 xp=0.35 money=154321
set zone="Elwynn Forest" subzone="Goldshire" mapId=1429 resting=1
wait 4
event quest_accepted title="The Fargodeep Mine"
set resting=0 subzone="Fargodeep Mine"
wait 4
set combat=1 target=1 targetName="Kobold Tunneler" targetLevel=11 targetHp=1 targetClass=normal targetReaction=hostile
wait 3
set hp=0.62 targetHp=0.4
wait 3
set hp=0.28 targetHp=0 targetDead=1 combat=0
event loot name="Linen Cloth" quality=common
wait 4
set target=0 targetDead=0 targetName="" targetLevel=0 targetHp=0 targetReaction=0 hp=0.7
event quest_turned_in title="The Fargodeep Mine"
wait 3
event level_up level=13
set level=13 xp=0.02 hp=1
wait 6
)");
}

std::variant<Script, QString> loadScript(const QString& path)
{
    QString text = builtInScript();
    const QString name = path.isEmpty() ? QStringLiteral("built-in session") : path;
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1").arg(path);
        text = QString::fromUtf8(file.readAll());
    }
    auto parsed = parseScript(text);
    if (const auto* error = std::get_if<ScriptError>(&parsed))
        return QStringLiteral("%1:%2: %3").arg(name).arg(error->line).arg(error->message);
    return std::get<Script>(std::move(parsed));
}

}  // namespace glimmerlink::sim

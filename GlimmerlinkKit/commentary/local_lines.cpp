#include "GlimmerlinkKit/commentary/local_lines.h"

namespace glimmerlink::LocalLines {

using namespace Qt::StringLiterals;

// English in plain ASCII (three full stops, straight apostrophes) so every synthesiser voice
// reads it; Chinese with full-width punctuation, which the Chinese voices pause on.
const QHash<QString, QString>& en()
{
    static const QHash<QString, QString> table{
        {u"linked"_s, u"I'm here. Watching."_s},
        {u"test"_s, u"I can hear you. {text}"_s},
        {u"low_hp"_s, u"You're low. Careful!"_s},
        {u"rare_target"_s, u"A rare! {name}."_s},
        {u"elite_target"_s, u"{name}. Elite. Careful!"_s},
        {u"encounter_start"_s, u"{name}. Here we go!"_s},
        {u"player_dead"_s, u"Down... it's fine, I'll walk back with you."_s},
        {u"player_dead_again"_s, u"Down again... it's fine, I'm still here."_s},
        {u"pvp_target"_s, u"{name} is a player. Careful!"_s},
        {u"level_up"_s, u"Level {level}."_s},
        {u"quest_accepted"_s, u"New quest: {title}."_s},
        {u"quest_accepted_untitled"_s, u"New quest."_s},
        {u"quest_turned_in"_s, u"{title}, done."_s},
        {u"quest_turned_in_untitled"_s, u"Quest turned in."_s},
        {u"loot_rare"_s, u"{name}. A blue."_s},
        {u"loot_epic"_s, u"{name}. An epic."_s},
        {u"encounter_kill"_s, u"{name} is down."_s},
        {u"encounter_wipe"_s, u"Wipe. Again."_s},
        {u"zone"_s, u"This is {zone}."_s},
        {u"idle"_s, u"I'm here."_s},
        {u"close_call"_s, u"That was close. Still alive."_s},
        {u"elite_kill"_s, u"{name}, down."_s},
        {u"rare_kill"_s, u"The rare {name}, down."_s},
        {u"revived"_s, u"Back again."_s},
        {u"instance_enter"_s, u"{zone}. In we go."_s},
        {u"group_join"_s, u"A group now."_s},
        {u"taxi"_s, u"A flight. Take a breather."_s},
        {u"back_from_afk"_s, u"Welcome back."_s},
        {u"rest_area"_s, u"Somewhere to rest."_s},
        {u"level_close"_s, u"Almost a level."_s},
    };
    return table;
}

const QHash<QString, QString>& zh()
{
    static const QHash<QString, QString> table{
        {u"linked"_s, u"我在，看着呢。"_s},
        {u"test"_s, u"听得见。{text}"_s},
        {u"low_hp"_s, u"血不多了，小心！"_s},
        {u"rare_target"_s, u"稀有！{name}。"_s},
        {u"elite_target"_s, u"{name}，精英，小心点！"_s},
        {u"encounter_start"_s, u"{name}，开打了！"_s},
        {u"player_dead"_s, u"倒下了……没关系，我陪你跑回去。"_s},
        {u"player_dead_again"_s, u"又倒了……没事，我还在。"_s},
        {u"pvp_target"_s, u"{name}是玩家，小心！"_s},
        {u"level_up"_s, u"{level}级了。"_s},
        {u"quest_accepted"_s, u"接了{title}。"_s},
        {u"quest_accepted_untitled"_s, u"接了个新任务。"_s},
        {u"quest_turned_in"_s, u"{title}，交了。"_s},
        {u"quest_turned_in_untitled"_s, u"任务交了。"_s},
        {u"loot_rare"_s, u"{name}，蓝色的。"_s},
        {u"loot_epic"_s, u"{name}。紫色的。"_s},
        {u"encounter_kill"_s, u"{name}，倒了。"_s},
        {u"encounter_wipe"_s, u"没过。再来。"_s},
        {u"zone"_s, u"到{zone}了。"_s},
        {u"idle"_s, u"我在呢。"_s},
        {u"close_call"_s, u"好险，还活着。"_s},
        {u"elite_kill"_s, u"{name}，拿下了。"_s},
        {u"rare_kill"_s, u"稀有的{name}，拿下了。"_s},
        {u"revived"_s, u"回来了。"_s},
        {u"instance_enter"_s, u"{zone}，进本了。"_s},
        {u"group_join"_s, u"有队友了。"_s},
        {u"taxi"_s, u"飞一会儿，歇歇。"_s},
        {u"back_from_afk"_s, u"回来啦。"_s},
        {u"rest_area"_s, u"到歇脚的地方了。"_s},
        {u"level_close"_s, u"快升级了。"_s},
    };
    return table;
}

namespace {

// Spaces and tabs only: a line break inside a line is the speaker's business.
QString trimSpacesAndTabs(const QString& text)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Retail withholds creature names from add-ons, so a kill there comes without one; these kinds
// still make sense said without it, where the templates above would read "The rare , down.".
const QHash<QString, QString>& unnamed(bool chinese)
{
    static const QHash<QString, QString> english{
        {u"elite_kill"_s, u"That elite is down."_s},
        {u"rare_kill"_s, u"The rare is down."_s},
    };
    static const QHash<QString, QString> chineseTable{
        {u"elite_kill"_s, u"精英，拿下了。"_s},
        {u"rare_kill"_s, u"稀有的，拿下了。"_s},
    };
    return chinese ? chineseTable : english;
}

} // namespace

QString line(const Moment& moment, bool chinese)
{
    QString text = (chinese ? zh() : en()).value(moment.kind);
    if (moment.name.value_or(QString()).isEmpty())
        text = unnamed(chinese).value(moment.kind, text);
    // One placeholder after the other: a name that happens to contain "{zone}" is filled
    // in by the later replacement, and that is the intended, simple behaviour.
    text.replace(u"{name}"_s, moment.name.value_or(QString()));
    text.replace(u"{title}"_s, moment.title.value_or(QString()));
    text.replace(u"{zone}"_s, moment.zone.value_or(QString()));
    text.replace(u"{text}"_s, moment.text.value_or(QString()));
    text.replace(u"{level}"_s, moment.level ? QString::number(*moment.level) : QString());
    return trimSpacesAndTabs(text);
}

} // namespace glimmerlink::LocalLines

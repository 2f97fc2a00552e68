// The built-in lines, filled in as the synthesiser will read them.

#include "GlimmerlinkKit/commentary/local_lines.h"
#include "tests/commentary/printing.h"

#include <gtest/gtest.h>

#include <set>

namespace glimmerlink {
namespace {

struct LineCase {
    const char* name;
    Moment moment;
    bool chinese;
    const char* line;
};

const LineCase lineCases[] = {
    {"titleFilledIn", Moment{.kind = "quest_accepted", .title = "Goldmeadow Mine"}, false,
     "New quest: Goldmeadow Mine."},
    {"chineseLevel", Moment{.kind = "level_up", .level = 12}, true, "12级了。"},
    {"negativeLevel", Moment{.kind = "level_up", .level = -1}, false, "Level -1."},
    {"levelWithoutGrouping", Moment{.kind = "level_up", .level = 1234567}, false, "Level 1234567."},
    {"missingLevelKeepsTheFullStop", Moment{.kind = "level_up"}, false, "Level ."},
    {"missingTextIsTrimmed", Moment{.kind = "test"}, false, "I can hear you."},
    {"missingNameLeavesThePunctuation", Moment{.kind = "elite_target"}, false, ". Elite. Careful!"},
    {"chineseName", Moment{.kind = "rare_kill", .name = "莫斯拜克"}, true, "稀有的莫斯拜克，拿下了。"},
    // Kills of creatures whose names the game withholds.
    {"rareKillWithoutName", Moment{.kind = "rare_kill"}, false, "The rare is down."},
    {"rareKillWithEmptyNameChinese", Moment{.kind = "rare_kill", .name = ""}, true, "稀有的，拿下了。"},
    {"eliteKillWithEmptyName", Moment{.kind = "elite_kill", .name = ""}, false, "That elite is down."},
    {"everyOccurrenceReplaced", Moment{.kind = "test", .text = "{text} twice"}, false,
     "I can hear you. {text} twice"},
    {"laterPlaceholdersReachIntoEarlierValues",
     Moment{.kind = "rare_target", .name = "{zone} Lurker", .zone = "Ironpeak"}, false,
     "A rare! Ironpeak Lurker."},
    {"placeholdersAreCaseSensitive", Moment{.kind = "test", .name = "x", .text = "{NAME}"}, false,
     "I can hear you. {NAME}"},
    {"tabsAndSpacesTrimmedNotLineBreaks", Moment{.kind = "test", .text = "go\n\t "}, false,
     "I can hear you. go\n"},
    {"unknownKindEnglish", Moment{.kind = "dance"}, false, ""},
    {"unknownKindChinese", Moment{.kind = "dance"}, true, ""},
    {"epicChinese", Moment{.kind = "loot_epic", .name = "月钢指环"}, true, "月钢指环。紫色的。"},
    {"deathEnglish", Moment{.kind = "player_dead"}, false, "Down... it's fine, I'll walk back with you."},
    {"deathChinese", Moment{.kind = "player_dead"}, true, "倒下了……没关系，我陪你跑回去。"},
};

TEST(LocalLines, fillsInTheMomentsFields)
{
    for (const auto& c : lineCases)
        EXPECT_EQ(LocalLines::line(c.moment, c.chinese).toStdString(), c.line) << c.name;
}

// Every built-in line as she says it, written out: a changed word or stop shows here.
TEST(LocalLines, everyKindSaysItsLineInBothLanguages)
{
    const struct {
        const char* kind;
        const char* en;
        const char* zh;
    } lines[] = {
        {"linked", "I'm here. Watching.", "我在，看着呢。"},
        {"test", "I can hear you. mic check", "听得见。mic check"},
        {"low_hp", "You're low. Careful!", "血不多了，小心！"},
        {"rare_target", "A rare! Hogger.", "稀有！Hogger。"},
        {"elite_target", "Hogger. Elite. Careful!", "Hogger，精英，小心点！"},
        {"encounter_start", "Hogger. Here we go!", "Hogger，开打了！"},
        {"player_dead", "Down... it's fine, I'll walk back with you.", "倒下了……没关系，我陪你跑回去。"},
        {"player_dead_again", "Down again... it's fine, I'm still here.", "又倒了……没事，我还在。"},
        {"pvp_target", "Hogger is a player. Careful!", "Hogger是玩家，小心！"},
        {"level_up", "Level 7.", "7级了。"},
        {"quest_accepted", "New quest: Red Linen Goods.", "接了Red Linen Goods。"},
        {"quest_accepted_untitled", "New quest.", "接了个新任务。"},
        {"quest_turned_in", "Red Linen Goods, done.", "Red Linen Goods，交了。"},
        {"quest_turned_in_untitled", "Quest turned in.", "任务交了。"},
        {"loot_rare", "Hogger. A blue.", "Hogger，蓝色的。"},
        {"loot_epic", "Hogger. An epic.", "Hogger。紫色的。"},
        {"encounter_kill", "Hogger is down.", "Hogger，倒了。"},
        {"encounter_wipe", "Wipe. Again.", "没过。再来。"},
        {"zone", "This is Westfall.", "到Westfall了。"},
        {"idle", "I'm here.", "我在呢。"},
        {"close_call", "That was close. Still alive.", "好险，还活着。"},
        {"elite_kill", "Hogger, down.", "Hogger，拿下了。"},
        {"rare_kill", "The rare Hogger, down.", "稀有的Hogger，拿下了。"},
        {"revived", "Back again.", "回来了。"},
        {"instance_enter", "Westfall. In we go.", "Westfall，进本了。"},
        {"group_join", "A group now.", "有队友了。"},
        {"taxi", "A flight. Take a breather.", "飞一会儿，歇歇。"},
        {"back_from_afk", "Welcome back.", "回来啦。"},
        {"rest_area", "Somewhere to rest.", "到歇脚的地方了。"},
        {"level_close", "Almost a level.", "快升级了。"},
    };
    ASSERT_EQ(std::size(lines), 30u);
    for (const auto& l : lines) {
        const Moment moment{.kind = l.kind, .level = 7, .title = "Red Linen Goods", .name = "Hogger",
                            .zone = "Westfall", .text = "mic check"};
        EXPECT_EQ(LocalLines::line(moment, false).toStdString(), l.en) << l.kind;
        EXPECT_EQ(LocalLines::line(moment, true).toStdString(), l.zh) << l.kind;
    }
}

TEST(LocalLines, bothTablesCoverExactlyTheMomentKinds)
{
    std::set<QString> kinds;
    for (auto kind : momentKinds)
        kinds.insert(QString::fromLatin1(kind.data(), qsizetype(kind.size())));
    ASSERT_EQ(kinds.size(), 30u);
    for (const auto* table : {&LocalLines::en(), &LocalLines::zh()}) {
        const QStringList keys = table->keys();
        EXPECT_EQ(std::set<QString>(keys.begin(), keys.end()), kinds);
    }
}

TEST(LocalLines, englishIsPlainAsciiAndChineseUsesFullWidthPunctuation)
{
    for (const QString& line : LocalLines::en()) {
        for (QChar c : line)
            EXPECT_LT(c.unicode(), 0x80) << line.toStdString();
    }
    for (const QString& line : LocalLines::zh()) {
        for (QChar c : line)
            EXPECT_FALSE(c == u',' || c == u'.' || c == u'!' || c == u'?' || c == u' ') << line.toStdString();
        EXPECT_TRUE(line.endsWith(u'。') || line.endsWith(u'！') || line.endsWith(u'}')) << line.toStdString();
    }
}

} // namespace
} // namespace glimmerlink

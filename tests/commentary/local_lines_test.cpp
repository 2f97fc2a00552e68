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

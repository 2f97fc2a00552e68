// The player's choices read as the settings store them, and which topic holds each kind.

#include "GlimmerlinkKit/commentary/talk_preferences.h"

#include <gtest/gtest.h>

#include <map>

namespace glimmerlink {
namespace {

// Every kind the watcher makes, with the topic that mutes it ("" for none).
const std::map<std::string_view, std::string_view> kindTopics = {
    {"linked", ""},
    {"test", ""},
    {"zone", "travel"},
    {"instance_enter", "travel"},
    {"taxi", "travel"},
    {"rest_area", "travel"},
    {"low_hp", "combat"},
    {"close_call", "combat"},
    {"player_dead", "combat"},
    {"player_dead_again", "combat"},
    {"revived", "combat"},
    {"encounter_start", "combat"},
    {"encounter_kill", "combat"},
    {"encounter_wipe", "combat"},
    {"rare_target", "targets"},
    {"elite_target", "targets"},
    {"pvp_target", "targets"},
    {"rare_kill", "targets"},
    {"elite_kill", "targets"},
    {"loot_rare", "loot"},
    {"loot_epic", "loot"},
    {"quest_accepted", "quests"},
    {"quest_accepted_untitled", "quests"},
    {"quest_turned_in", "quests"},
    {"quest_turned_in_untitled", "quests"},
    {"level_up", "progress"},
    {"level_close", "progress"},
    {"group_join", "company"},
    {"back_from_afk", "company"},
    {"idle", "idle"},
};

TEST(TalkPreferences, everyKindHasItsTopicAndLinkedAndTestNone)
{
    EXPECT_EQ(kindTopics.size(), momentKinds.size());
    for (const std::string_view kind : momentKinds) {
        const auto row = kindTopics.find(kind);
        ASSERT_NE(row, kindTopics.end()) << kind;
        const QString k = QString::fromLatin1(kind.data(), qsizetype(kind.size()));
        const std::optional<QString> topic = topicOf(k);
        EXPECT_EQ(topic.value_or(QString()).toStdString(), row->second) << kind;
        // Muting every topic leaves exactly the kinds without one.
        TalkPreferences allMuted;
        for (const std::string_view t : talkTopics)
            allMuted.mutedTopics << QString::fromLatin1(t.data(), qsizetype(t.size()));
        EXPECT_EQ(allMuted.speaks(k), row->second.empty()) << kind;
    }
    EXPECT_EQ(topicOf(QStringLiteral("no_such_kind")), std::nullopt);
}

TEST(TalkPreferences, talkativenessReadsBackAsStored)
{
    const std::pair<const char*, std::optional<Talkativeness>> rows[] = {
        {"quiet", Talkativeness::quiet}, {"normal", Talkativeness::normal}, {"chatty", Talkativeness::chatty},
        {"Chatty", std::nullopt},         {"", std::nullopt},                {"loud", std::nullopt},
    };
    for (const auto& [raw, value] : rows) {
        EXPECT_EQ(talkativenessFrom(QString::fromLatin1(raw)), value) << raw;
        if (value) {
            EXPECT_EQ(rawValue(*value), QString::fromLatin1(raw));
        }
    }
}

TEST(TalkPreferences, windowsAndSilencesPerTalkativeness)
{
    const struct {
        TalkPreferences preferences;
        double window;
        std::optional<Silence> silence;
    } rows[] = {
        {{}, 20, Silence{360, 600}},
        {{.talkativeness = Talkativeness::quiet}, 60, std::nullopt},
        {{.talkativeness = Talkativeness::chatty}, 10, Silence{180, 300}},
        {{.mutedTopics = {"idle"}}, 20, std::nullopt},
        // A topic name the companion does not know mutes nothing.
        {{.mutedTopics = {"weather"}}, 20, Silence{360, 600}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.preferences.repeatWindow(), row.window);
        EXPECT_EQ(row.preferences.idleSilence(), row.silence);
    }
}

} // namespace
} // namespace glimmerlink

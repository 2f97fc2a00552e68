#include "GlimmerlinkKit/decoding/game_state.h"
#include "tests/decoding/fixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace glimmerlink;
using glimmerlink::testing::sampleFields;

namespace {

constexpr int64_t targetBit = 1 << 3;

Fields with(const std::function<void(Fields&)>& change)
{
    Fields f = sampleFields();
    change(f);
    return f;
}

TEST(ToState, FillsEveryMemberFromTheFields)
{
    const GameState s = toState(sampleFields(), {0.9, 0.1});
    GameState expected;
    expected.level = 42;
    expected.hp = 0.731;
    expected.xp = 0.125;
    expected.money = 1234567;
    expected.combat = true;
    expected.group = "party";
    expected.zone = "Elwynn Forest";
    expected.subzone = "Goldshire";
    expected.mapId = 1429;
    expected.target = Target{"Hogger", 44, 0.25, "rare", "hostile", false, true};
    EXPECT_EQ(s, expected);
}

struct StateCase {
    const char* name;
    Fields fields;
    Bars bars;
    std::function<void(const GameState&)> check;
};

class ToStateCases : public ::testing::TestWithParam<StateCase> {};

TEST_P(ToStateCases, Converts)
{
    GetParam().check(toState(GetParam().fields, GetParam().bars));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ToStateCases,
    ::testing::Values(
        StateCase{"party_and_raid_is_raid", with([](Fields& f) { f.flags = 0b1100'0000; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.group, "raid"); }},
        StateCase{"no_group_bits_is_solo", with([](Fields& f) { f.flags = 0; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.group, "solo"); }},
        StateCase{"no_target_bit_no_target", with([](Fields& f) { f.flags &= ~targetBit; }), {},
                  [](const GameState& s) { EXPECT_FALSE(s.target); }},
        StateCase{"unreadable_hp_takes_the_bar", with([](Fields& f) { f.hp = 65535; }), {0.42, 0},
                  [](const GameState& s) { EXPECT_EQ(s.hp, 0.42); }},
        StateCase{"readable_hp_ignores_the_bar", with([](Fields& f) { f.hp = 500; }), {0.42, 0},
                  [](const GameState& s) { EXPECT_EQ(s.hp, 0.5); }},
        StateCase{"full_hp_is_one", with([](Fields& f) { f.hp = 1000; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.hp, 1.0); }},
        StateCase{"unreadable_power_is_absent_not_the_bar", with([](Fields& f) { f.power = 65535; }), {0.42, 0.42},
                  [](const GameState& s) { EXPECT_FALSE(s.power); }},
        StateCase{"unreadable_xp_is_absent", with([](Fields& f) { f.xp = 65535; }), {},
                  [](const GameState& s) { EXPECT_FALSE(s.xp); }},
        StateCase{"map_0_is_absent", with([](Fields& f) { f.mapId = 0; }), {},
                  [](const GameState& s) { EXPECT_FALSE(s.mapId); }},
        StateCase{"target_level_255_is_unknown", with([](Fields& f) { f.targetLevel = 255; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.target->level, -1); }},
        StateCase{"target_level_0_is_absent", with([](Fields& f) { f.targetLevel = 0; }), {},
                  [](const GameState& s) { EXPECT_FALSE(s.target->level); }},
        StateCase{"target_level_60", with([](Fields& f) { f.targetLevel = 60; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.target->level, 60); }},
        StateCase{"unreadable_target_hp_takes_its_bar", with([](Fields& f) { f.targetHp = 65535; }), {0.9, 0.33},
                  [](const GameState& s) { EXPECT_EQ(s.target->hp, 0.33); }},
        StateCase{"class_9_has_no_name", with([](Fields& f) { f.targetClass = 9; }), {},
                  [](const GameState& s) { EXPECT_FALSE(s.target->classification); }},
        StateCase{"class_5_is_minus", with([](Fields& f) { f.targetClass = 5; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.target->classification, "minus"); }},
        StateCase{"reaction_0_has_no_name", with([](Fields& f) { f.targetReaction = 0; }), {},
                  [](const GameState& s) { EXPECT_FALSE(s.target->reaction); }},
        StateCase{"reaction_3_is_friendly", with([](Fields& f) { f.targetReaction = 3; }), {},
                  [](const GameState& s) { EXPECT_EQ(s.target->reaction, "friendly"); }},
        StateCase{"every_flag", with([](Fields& f) { f.flags = 0xFFFF; }), {},
                  [](const GameState& s) {
                      EXPECT_TRUE(s.combat && s.dead && s.ghost && s.inInstance && s.resting && s.mounted
                                  && s.onTaxi && s.swimming && s.flying && s.afk && s.secretRestrictions);
                      EXPECT_TRUE(s.target->dead && s.target->isPlayer);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

struct EventCase {
    const char* name;
    int64_t type, seq, small;
    QString text;
    std::optional<GameEvent> event;
};

GameEvent event(QString kind, const std::function<void(GameEvent&)>& fill = {})
{
    GameEvent e;
    e.kind = std::move(kind);
    if (fill)
        fill(e);
    return e;
}

class ToEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(ToEvent, MapsTheEventCode)
{
    const auto& c = GetParam();
    const Fields f = with([&](Fields& f) { f.eventType = c.type, f.eventSeq = c.seq, f.eventSmall = c.small, f.eventText = c.text; });
    EXPECT_EQ(toEvent(f), c.event);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ToEvent,
    ::testing::Values(
        EventCase{"no_event", 0, 5, 0, "", std::nullopt},
        EventCase{"level_up_before_any_sequence", 1, 0, 10, "", std::nullopt},
        EventCase{"level_up", 1, 1, 10, "ignored", event("level_up", [](auto& e) { e.level = 10; })},
        EventCase{"quest_accepted", 2, 1, 0, "The Collector", event("quest_accepted", [](auto& e) { e.title = "The Collector"; })},
        EventCase{"quest_turned_in_untitled", 3, 1, 0, "", event("quest_turned_in", [](auto& e) { e.title = ""; })},
        EventCase{"loot_epic", 4, 1, 4, "Sword", event("loot", [](auto& e) { e.name = "Sword", e.quality = "epic"; })},
        EventCase{"loot_unknown_quality", 4, 1, 8, "Sword", event("loot", [](auto& e) { e.name = "Sword"; })},
        EventCase{"player_dead", 5, 1, 0, "text", event("player_dead")},
        EventCase{"encounter_start", 6, 1, 0, "Onyxia", event("encounter_start", [](auto& e) { e.name = "Onyxia"; })},
        EventCase{"encounter_wiped", 7, 1, 0, "Onyxia", event("encounter_end", [](auto& e) { e.name = "Onyxia", e.success = false; })},
        EventCase{"encounter_won", 7, 1, 1, "Onyxia", event("encounter_end", [](auto& e) { e.name = "Onyxia", e.success = true; })},
        EventCase{"test", 99, 1, 0, "hello", event("test", [](auto& e) { e.text = "hello"; })},
        EventCase{"unknown_42", 42, 1, 0, "x", event("unknown_42")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The Glimmerlink add-on, run under lua5.1 against a stand-in of the game's API, painted into a
// frame of random scenery and read back by the companion's decoder.

#include "GlimmerlinkKit/decoding/game_state.h"
#include "GlimmerlinkKit/decoding/payload.h"
#include "GlimmerlinkKit/decoding/tracker.h"
#include "tests/addon/lua_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

using namespace glimmerlink;
using namespace glimmerlink::addontest;

namespace {

// The client flavours the add-on supports; the stand-in differs where the clients do.
const char* const flavours[] = {"retail", "mists", "classic_era"};

QByteArray prelude(const char* flavour, const char* options = "")
{
    return QByteArray("flavour = \"") + flavour + "\"\nstart{flavour = flavour, " + options +
           "}\n";
}

LuaRun play(const QByteArray& scenario)
{
    LuaRun r = runScenario(scenario);
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
    return r;
}

struct Decoded {
    Lock lock;
    Cells cells;
    Fields fields;
    GameState state;
};

// Finds, decodes and parses the grid in the rendered capture; checks that the bytes read back
// are exactly the bytes the add-on painted.
std::optional<Decoded> decode(const Capture& capture)
{
    const painter::Image image = capture.render();
    const std::optional<Lock> lock = findGrid(image.frame());
    if (!lock) {
        ADD_FAILURE() << "no grid found in capture " << capture.label.toStdString();
        return std::nullopt;
    }
    try {
        Decoded d{*lock, decodeCells(image.frame(), *lock), {}, {}};
        EXPECT_EQ(std::vector<uint8_t>(d.cells.bytes.begin(), d.cells.bytes.end()), capture.payload);
        d.fields = parsePayload(d.cells.bytes);
        d.state = toState(d.fields, d.cells.bars);
        return d;
    } catch (const DecodeError& e) {
        ADD_FAILURE() << "capture " << capture.label.toStdString() << ": " << e.what();
        return std::nullopt;
    }
}

// The stand-in's default situation, as the companion should see it.
GameState defaultState()
{
    GameState s;
    s.level = 42;
    s.hp = 0.84;     // 4200 of 5000
    s.power = 0.3;   // 300 of 1000
    s.xp = 0.25;     // 1250 of 5000
    s.money = 123456;
    s.group = "solo";
    s.zone = "Elwynn Forest";
    s.subzone = "Goldshire";
    s.mapId = 37;
    return s;
}

Target target(const QString& name, std::optional<int64_t> level, double hp)
{
    Target t;
    t.name = name;
    t.level = level;
    t.hp = hp;
    return t;
}

QString repeated(const char* utf8, int times)
{
    return QString::fromUtf8(utf8).repeated(times);
}

struct StateCase {
    const char* name;
    const char* lua;  // run after start{}; changes the game and fires what the client would
    std::function<void(GameState&)> expect;
    bool retailOnly = false;  // values only Retail withholds
    // Health the add-on cannot read reaches the companion through the bars, measured to the
    // pixel: compared within this instead of exactly.
    double barTolerance = 0;
};

const StateCase stateCases[] = {
    {"default situation", "", [](GameState&) {}},
    {"full health", R"(game.player.health = 5000; fire("UNIT_HEALTH", "player"))",
     [](GameState& s) { s.hp = 1.0; }},
    {"empty health, dead",
     R"(game.player.health = 0; game.player.dead = true; fire("PLAYER_DEAD"))",
     [](GameState& s) { s.hp = 0.0, s.dead = true; }},
    {"no power bar and no experience at the level cap",
     R"(game.player.powerMax = 0; game.player.xpMax = 0
        fire("UNIT_MAXPOWER", "player"); fire("PLAYER_XP_UPDATE", "player"))",
     [](GameState& s) { s.power.reset(), s.xp.reset(); }},
    {"status flags",
     R"(local p = game.player
        p.combat, p.ghost, p.resting, p.afk = true, true, true, true
        game.group, game.instance = "raid", true
        for _, e in ipairs({"PLAYER_REGEN_DISABLED", "PLAYER_ALIVE", "PLAYER_UPDATE_RESTING",
                            "PLAYER_FLAGS_CHANGED", "GROUP_ROSTER_UPDATE", "ZONE_CHANGED_NEW_AREA"}) do
            fire(e)
        end)",
     [](GameState& s) {
         s.combat = s.ghost = s.resting = s.afk = s.inInstance = true;
         s.group = "raid";
     }},
    {"in a party", R"(game.group = "party"; fire("GROUP_ROSTER_UPDATE"))",
     [](GameState& s) { s.group = "party"; }},
    // The game sends no dependable event for these; the add-on notices them anyway.
    {"on the move without events",
     R"(local p = game.player
        p.mounted, p.taxi, p.swimming, p.flying = true, true, true, true)",
     [](GameState& s) { s.mounted = s.onTaxi = s.swimming = s.flying = true; }},
    {"no map, a new zone",
     R"(game.mapId = nil; game.zone = "Stormwind City"; game.subzone = ""
        fire("ZONE_CHANGED_NEW_AREA"))",
     [](GameState& s) { s.mapId.reset(), s.zone = "Stormwind City", s.subzone = ""; }},
    {"more money than four bytes hold",
     R"(game.player.money = 99999990000; fire("PLAYER_MONEY"))",
     [](GameState& s) { s.money = 4294967295; }},
    {"hostile rare elite target",
     R"(game.target = { name = "Hogger", health = 300, healthMax = 1000, level = 11,
                        classification = "rareelite", reaction = 2 }
        fire("PLAYER_TARGET_CHANGED"))",
     [](GameState& s) {
         Target t = target("Hogger", 11, 0.3);
         t.classification = "rareelite", t.reaction = "hostile";
         s.target = t;
     }},
    {"dead world boss of unknown level",
     R"(game.target = { name = "Kazzak", health = 0, healthMax = 100, level = -1,
                        classification = "worldboss", reaction = 4, dead = true }
        fire("PLAYER_TARGET_CHANGED"))",
     [](GameState& s) {
         Target t = target("Kazzak", -1, 0.0);
         t.classification = "worldboss", t.reaction = "neutral", t.dead = true;
         s.target = t;
     }},
    {"friendly player target",
     R"(game.target = { name = "Anduin", health = 7, healthMax = 7, level = 60, reaction = 5,
                        isPlayer = true }
        fire("PLAYER_TARGET_CHANGED"))",
     [](GameState& s) {
         Target t = target("Anduin", 60, 1.0);
         t.classification = "normal", t.reaction = "friendly", t.isPlayer = true;
         s.target = t;
     }},
    {"trivial target without a reaction",
     R"(game.target = { name = "Rabbit", health = 1, healthMax = 2, level = 1,
                        classification = "trivial" }
        fire("PLAYER_TARGET_CHANGED"))",
     [](GameState& s) { s.target = target("Rabbit", 1, 0.5); }},
    // Slots hold 40 bytes: 14 three-byte characters are 42 bytes, one emoji too many straddles
    // byte 40, and 25 two-byte characters end exactly on it.
    {"long UTF-8 names cut at the slot",
     R"(game.zone = string.rep("中", 14)
        game.subzone = "a" .. string.rep("😀", 10)
        game.target = { name = string.rep("é", 25), health = 1, healthMax = 1, level = 10,
                        reaction = 6 }
        fire("ZONE_CHANGED_NEW_AREA"); fire("PLAYER_TARGET_CHANGED"))",
     [](GameState& s) {
         s.zone = repeated("中", 13);
         s.subzone = "a" + repeated("😀", 9);
         Target t = target(repeated("é", 20), 10, 1.0);
         t.classification = "normal", t.reaction = "friendly";
         s.target = t;
     }},
    // Withheld values are fresh on every call and refuse comparison: each update after the
    // first must hand them to the bars without comparing them to the last ones.
    {"player health withheld over several updates",
     R"(for _, hp in ipairs({ 2100, 1500, 900, 4000 }) do
            game.player.health = secret(hp); game.player.healthMax = secret(5000)
            fire("UNIT_HEALTH", "player"); advance(0.2)
        end)",
     [](GameState& s) { s.hp = 0.8, s.secretRestrictions = true; }, true, 0.005},
    {"target health withheld, its maximum plain",
     R"(game.target = { name = "Training Dummy", health = secret(3), healthMax = 4, level = 70,
                        classification = "elite", reaction = 1 }
        fire("PLAYER_TARGET_CHANGED"); advance(0.2)
        game.target.health = secret(1); fire("UNIT_HEALTH", "target"))",
     [](GameState& s) {
         Target t = target("Training Dummy", 70, 0.25);
         t.classification = "elite", t.reaction = "hostile";
         s.target = t;
         s.secretRestrictions = true;
     },
     true, 0.005},
    {"target name, health and maximum withheld",
     R"(game.target = { name = secret("Shadowy Figure"), health = secret(3),
                        healthMax = secret(4), level = 70, classification = "elite", reaction = 1 }
        fire("PLAYER_TARGET_CHANGED"); advance(0.2)
        game.target.health = secret(1); fire("UNIT_HEALTH", "target"))",
     [](GameState& s) {
         Target t = target("", 70, 0.25);
         t.classification = "elite", t.reaction = "hostile";
         s.target = t;
         s.secretRestrictions = true;
     },
     true, 0.005},
    {"power withheld",
     R"(game.player.power = secret(300); fire("UNIT_POWER_UPDATE", "player"); advance(0.2)
        game.player.power = secret(200); fire("UNIT_POWER_UPDATE", "player"))",
     [](GameState& s) { s.power.reset(), s.secretRestrictions = true; }, true},
    {"away flag withheld",
     R"(game.player.afk = secret(true); fire("PLAYER_FLAGS_CHANGED"))",
     [](GameState& s) { s.secretRestrictions = true; }, true},
    // The predicates themselves may refuse a caller: then nothing counts as readable, and the
    // update still completes, with health on the bars.
    {"secret predicates refusing the caller",
     R"(refusePredicates()
        game.player.health = secret(2100); fire("UNIT_HEALTH", "player"); advance(0.2)
        game.player.health = secret(1000); fire("UNIT_HEALTH", "player"))",
     [](GameState& s) {
         s = GameState{};
         s.hp = 0.2;
         s.level = 0;
         s.money = 0;
         s.group = "solo";
         s.secretRestrictions = true;
     },
     true, 0.005},
};

class AddonState : public testing::TestWithParam<const char*> {};

TEST_P(AddonState, EveryFieldRoundTripsThroughTheGrid)
{
    const QByteArray flavour = GetParam();
    for (const StateCase& c : stateCases) {
        if (c.retailOnly && flavour != "retail") continue;
        SCOPED_TRACE(c.name);
        const LuaRun r = play(prelude(flavour) + c.lua + "\nadvance(1)\ncapture(\"state\")\n");
        ASSERT_EQ(r.captures.size(), 1u);
        const std::optional<Decoded> d = decode(r.captures[0]);
        if (!d) continue;

        GameState expected = defaultState();
        c.expect(expected);
        GameState actual = d->state;
        if (c.barTolerance > 0) {
            EXPECT_NEAR(*actual.hp, *expected.hp, c.barTolerance);
            expected.hp = actual.hp;
            if (expected.target && actual.target) {
                EXPECT_NEAR(*actual.target->hp, *expected.target->hp, c.barTolerance);
                expected.target->hp = actual.target->hp;
            }
        }
        EXPECT_EQ(actual, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, AddonState, testing::ValuesIn(flavours));

// Withheld health in restricted combat, several updates in a row: every frame painted is decoded,
// and the tracker follows each step, the health read from the bars.
struct WithheldSteps {
    const char* name;
    const char* setup;  // run once after start{}
    const char* step;   // run per step with `v` set to the step's health value
    std::vector<int> values;
    double of;          // the maximum the values are fractions of
    bool target;        // the target's bar, else the player's
};

const WithheldSteps withheldSteps[] = {
    {"player health", "",
     R"(game.player.health = secret(v); game.player.healthMax = secret(5000)
        fire("UNIT_HEALTH", "player"))",
     {4000, 2500, 2500, 1000, 300, 4900}, 5000, false},
    {"target health, its maximum plain",
     R"(game.target = { name = "Training Dummy", health = 100, healthMax = 200, level = 70,
                        classification = "elite", reaction = 1 }
        fire("PLAYER_TARGET_CHANGED"))",
     R"(game.target.health = secret(v); fire("UNIT_HEALTH", "target"))",
     {180, 120, 60, 10, 0}, 200, true},
    {"target health and maximum withheld",
     R"(game.target = { name = secret("Shadowy Figure"), health = secret(100),
                        healthMax = secret(200), level = 70, classification = "elite", reaction = 1 }
        fire("PLAYER_TARGET_CHANGED"))",
     R"(game.target.health = secret(v); game.target.healthMax = secret(200)
        fire("UNIT_HEALTH", "target"); fire("UNIT_MAXHEALTH", "target"))",
     {150, 150, 90, 20}, 200, true},
    // Power withheld while health stays readable: the bars and the payload both move.
    {"power withheld, health readable", "",
     R"(game.player.power = secret(v); fire("UNIT_POWER_UPDATE", "player")
        game.player.health = v; fire("UNIT_HEALTH", "player"))",
     {900, 600, 300}, 5000, false},
};

TEST(AddonSecrets, EveryUpdateOfWithheldValuesReachesTheGrid)
{
    for (const WithheldSteps& c : withheldSteps) {
        SCOPED_TRACE(c.name);
        QByteArray lua = prelude("retail") + c.setup + "\nadvance(0.5)\n";
        for (int v : c.values)
            lua += QString("do local v = %1\n%2\nend\nadvance(0.2)\ncapture()\n").arg(v).arg(c.step).toUtf8();
        const LuaRun r = play(lua);
        ASSERT_EQ(r.captures.size(), c.values.size());

        Tracker tracker;
        std::optional<GameState> tracked;
        for (size_t i = 0; i < c.values.size(); ++i) {
            SCOPED_TRACE(i);
            const double expected = c.values[i] / c.of;
            const std::optional<Decoded> d = decode(r.captures[i]);
            ASSERT_TRUE(d);
            EXPECT_TRUE(d->state.secretRestrictions);
            const std::optional<double> hp = c.target ? d->state.target->hp : d->state.hp;
            ASSERT_TRUE(hp);
            EXPECT_NEAR(*hp, expected, 0.005);

            const painter::Image image = r.captures[i].render();
            for (const Tracker::Output& out : tracker.feed(image.frame()))
                if (const auto* state = std::get_if<GameState>(&out)) tracked = *state;
            ASSERT_TRUE(tracked);
            EXPECT_EQ(*tracked, d->state);
        }
    }
}

struct EventCase {
    const char* name;
    const char* lua;
    std::optional<GameEvent> expected;  // absent: the add-on must show nothing new
    bool retailOnly = false;
};

GameEvent event(const char* kind)
{
    return GameEvent{.kind = kind};
}

GameEvent withTitle(GameEvent e, const QString& title)
{
    e.title = title;
    return e;
}

GameEvent withName(GameEvent e, const QString& name)
{
    e.name = name;
    return e;
}

const EventCase eventCases[] = {
    {"level up", R"(game.player.level = 43; fire("PLAYER_LEVEL_UP", 43, 5, 0, 0, 0, 0))",
     GameEvent{.kind = "level_up", .level = 43}},
    // Retail passes the quest's ID; the Classic clients its log index first.
    {"quest accepted",
     R"(game.questLog[176] = "Wanted: Hogger"
        if flavour == "retail" then fire("QUEST_ACCEPTED", 176) else fire("QUEST_ACCEPTED", 1, 176) end)",
     withTitle(event("quest_accepted"), "Wanted: Hogger")},
    {"quest turned in",
     R"(game.questLog[176] = "Wanted: Hogger"; fire("QUEST_TURNED_IN", 176, 1000, 500))",
     withTitle(event("quest_turned_in"), "Wanted: Hogger")},
    {"quest turned in after it left the log",
     R"(game.titleText = "The Fargodeep Mine"; game.questID = 62; fire("QUEST_COMPLETE")
        fire("QUEST_FINISHED"); fire("QUEST_TURNED_IN", 62, 450, 0))",
     withTitle(event("quest_turned_in"), "The Fargodeep Mine")},
    // A reward window closed without turning its quest in names no later quest.
    {"reward window title kept to its own quest",
     R"(game.titleText = "The Fargodeep Mine"; game.questID = 62; fire("QUEST_COMPLETE")
        fire("QUEST_FINISHED"); advance(5); fire("QUEST_TURNED_IN", 63, 450, 0))",
     withTitle(event("quest_turned_in"), "")},
    // An empty title from the log is no title: the reward window's still counts.
    {"quest turned in while the log has an empty title",
     R"(game.questLog[64] = ""; game.titleText = "Red Linen Goods"; game.questID = 64
        fire("QUEST_COMPLETE"); fire("QUEST_TURNED_IN", 64, 450, 0))",
     withTitle(event("quest_turned_in"), "Red Linen Goods")},
    {"quest accepted before its title is known",
     R"(game.questLog[177] = ""
        if flavour == "retail" then fire("QUEST_ACCEPTED", 177) else fire("QUEST_ACCEPTED", 1, 177) end)",
     withTitle(event("quest_accepted"), "")},
    // Retail loads quest data on request; the acceptance waits a moment for its title.
    {"quest accepted, its title loaded just after",
     R"(game.questLog[178] = ""; fire("QUEST_ACCEPTED", 178); advance(0.2)
        assert(game.loadRequests[1] == 178, "no load requested")
        game.questLog[178] = "Sprouting Trouble"; fire("QUEST_DATA_LOAD_RESULT", 178, true))",
     withTitle(event("quest_accepted"), "Sprouting Trouble"), true},
    {"quest title cut at the slot without splitting a character",
     R"(game.questLog[9] = "a" .. string.rep("中", 20); fire("QUEST_TURNED_IN", 9, 0, 0))",
     withTitle(event("quest_turned_in"), "a" + repeated("中", 19))},
    {"loot with a quality tag",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_SELF:format("|cnIQ4:|Hitem:19019::::::::60:::::|h[Thunderfury, Blessed Blade of the Windseeker]|h|r")))",
     GameEvent{.kind = "loot", .name = "Thunderfury, Blessed Blade of the Windseeker", .quality = "epic"}},
    {"several of an item, quality from the link colour",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_SELF_MULTIPLE:format("|cffffffff|Hitem:2589::::::::|h[Linen Cloth]|h|r", 4)))",
     GameEvent{.kind = "loot", .name = "Linen Cloth", .quality = "common"}},
    {"item pushed into the bags, quality from the item cache",
     R"(game.items[6948] = 1
        fire("CHAT_MSG_LOOT", LOOT_ITEM_PUSHED_SELF:format("|Hitem:6948::::::::|h[Hearthstone]|h")))",
     GameEvent{.kind = "loot", .name = "Hearthstone", .quality = "common"}},
    {"several items pushed into the bags",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_PUSHED_SELF_MULTIPLE:format("|cff0070dd|Hitem:5::::::::|h[Shiny]|h|r", 2)))",
     GameEvent{.kind = "loot", .name = "Shiny", .quality = "rare"}},
    {"created item",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_CREATED_SELF:format("|cff0070dd|Hitem:6::::::::|h[Flask]|h|r")))",
     GameEvent{.kind = "loot", .name = "Flask", .quality = "rare"}},
    {"several created items",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_CREATED_SELF_MULTIPLE:format("|cffa335ee|Hitem:7::::::::|h[Gem]|h|r", 3)))",
     GameEvent{.kind = "loot", .name = "Gem", .quality = "epic"}},
    {"bonus roll",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_BONUS_ROLL_SELF:format("|cffa335ee|Hitem:8::::::::|h[Crown]|h|r")))",
     GameEvent{.kind = "loot", .name = "Crown", .quality = "epic"}},
    {"bonus roll of several",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_BONUS_ROLL_SELF_MULTIPLE:format("|cff0070dd|Hitem:9::::::::|h[Ore]|h|r", 5)))",
     GameEvent{.kind = "loot", .name = "Ore", .quality = "rare"}},
    {"refund",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_REFUND:format("|cff0070dd|Hitem:10::::::::|h[Token]|h|r")))",
     GameEvent{.kind = "loot", .name = "Token", .quality = "rare"}},
    {"refund of several",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_REFUND_MULTIPLE:format("|cff1eff00|Hitem:11::::::::|h[Badge]|h|r", 2)))",
     GameEvent{.kind = "loot", .name = "Badge", .quality = "uncommon"}},
    {"someone else's loot",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM:format("Brannoc", "|cff0070dd|Hitem:1::::::::|h[Shiny]|h|r")))",
     std::nullopt},
    {"someone else's bonus roll",
     R"(fire("CHAT_MSG_LOOT", LOOT_ITEM_BONUS_ROLL:format("Brannoc", "|cff0070dd|Hitem:1::::::::|h[Shiny]|h|r")))",
     std::nullopt},
    {"someone else's crafting",
     R"(fire("CHAT_MSG_LOOT", CREATED_ITEM:format("Brannoc", "|cff0070dd|Hitem:1::::::::|h[Shiny]|h|r")))",
     std::nullopt},
    {"loot message withheld by the game",
     R"(fire("CHAT_MSG_LOOT", secret(LOOT_ITEM_SELF:format("|cff0070dd|Hitem:1::::::::|h[Shiny]|h|r"))))",
     std::nullopt, true},
    // Retail's world quests, bonus objectives and bounties are no quests to talk about.
    {"world quest accepted and turned in",
     R"(game.tasks[70000] = "world"; game.questLog[70000] = "Invasive Species"
        fire("QUEST_ACCEPTED", 70000); advance(1); fire("QUEST_TURNED_IN", 70000, 0, 0))",
     std::nullopt, true},
    {"bonus objective accepted and turned in",
     R"(game.tasks[70001] = "task"; game.questLog[70001] = "Cleansing the Grove"
        fire("QUEST_ACCEPTED", 70001); advance(1); fire("QUEST_TURNED_IN", 70001, 0, 0))",
     std::nullopt, true},
    {"bounty accepted and turned in",
     R"(game.tasks[70002] = "bounty"; game.questLog[70002] = "Keepers of Azeroth"
        fire("QUEST_ACCEPTED", 70002); advance(1); fire("QUEST_TURNED_IN", 70002, 0, 0))",
     std::nullopt, true},
    // Once turned in, the game may no longer say what the quest was.
    {"bonus objective turned in after the game forgot it",
     R"(game.tasks[70003] = "task"; fire("QUEST_ACCEPTED", 70003); advance(1)
        game.tasks[70003] = nil; fire("QUEST_TURNED_IN", 70003, 0, 0))",
     std::nullopt, true},
    {"death", R"(game.player.dead = true; game.player.health = 0; fire("PLAYER_DEAD"))",
     event("player_dead")},
    {"encounter start", R"(fire("ENCOUNTER_START", 2902, "Ulgrax the Devourer", 16, 20))",
     withName(event("encounter_start"), "Ulgrax the Devourer")},
    {"encounter won", R"(fire("ENCOUNTER_END", 2902, "Ulgrax the Devourer", 16, 20, 1))",
     GameEvent{.kind = "encounter_end", .name = "Ulgrax the Devourer", .success = true}},
    {"encounter lost", R"(fire("ENCOUNTER_END", 2902, "Ulgrax the Devourer", 16, 20, 0))",
     GameEvent{.kind = "encounter_end", .name = "Ulgrax the Devourer", .success = false}},
    {"test from the chat command", R"(slash("/glimmerlink test hello there"))",
     GameEvent{.kind = "test", .text = "hello there"}},
};

// Feeds every capture of a run to one tracker; returns the events it reported.
std::vector<GameEvent> trackedEvents(const LuaRun& r)
{
    Tracker tracker;
    std::vector<GameEvent> events;
    for (const Capture& c : r.captures) {
        const painter::Image image = c.render();
        for (const Tracker::Output& out : tracker.feed(image.frame()))
            if (const auto* e = std::get_if<GameEvent>(&out)) events.push_back(*e);
    }
    return events;
}

class AddonEvents : public testing::TestWithParam<const char*> {};

TEST_P(AddonEvents, EveryKindReachesTheTracker)
{
    for (const EventCase& c : eventCases) {
        if (c.retailOnly && QByteArray(GetParam()) != "retail") continue;
        SCOPED_TRACE(c.name);
        const LuaRun r = play(prelude(GetParam()) + "capture(\"before\")\n" + c.lua +
                          "\nadvance(1)\ncapture(\"after\")\n");
        ASSERT_EQ(r.captures.size(), 2u);
        const std::vector<GameEvent> events = trackedEvents(r);
        if (c.expected)
            EXPECT_EQ(events, std::vector<GameEvent>{*c.expected});
        else
            EXPECT_TRUE(events.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, AddonEvents, testing::ValuesIn(flavours));

// A quest done while its acceptance still waits for the title is told in order: accepted, then
// turned in, each once.
TEST(AddonEvents, QuestDoneWhileItsTitleLoadsIsToldInOrder)
{
    const LuaRun r = play(prelude("retail") + R"(
        capture("before")
        game.questLog[179] = ""; fire("QUEST_ACCEPTED", 179); advance(0.1)
        fire("QUEST_TURNED_IN", 179, 0, 0)
        for _ = 1, 10 do advance(0.15); capture() end
        fire("QUEST_DATA_LOAD_RESULT", 179, true); advance(1); capture("after")
    )");
    EXPECT_EQ(trackedEvents(r), (std::vector<GameEvent>{withTitle(event("quest_accepted"), ""),
                                                        withTitle(event("quest_turned_in"), "")}));
}

// Chat lines are outside text: whatever arrives, the add-on must neither raise nor stop painting.
// Random bytes, the loot formats with random pieces (pattern characters, broken links, stray
// counts) and lines cut short, a few thousand of each, on every flavour.
TEST(AddonLoot, ArbitraryChatLinesNeverBreakTheAddOn)
{
    for (const char* flavour : flavours) {
        SCOPED_TRACE(flavour);
        const LuaRun r = play(prelude(flavour) + R"lua(
            local x = 20261213
            local function rand(n) x = (x * 1103515245 + 12345) % 2147483648; return x % n end
            local pieces = { "%", "%s", "%d", "(", ")", "[", "]", ".", "x", "x9", "|H", "|h", "|r",
                             "|cnIQ", "|cff", "item:", "[", "]]", "\0", "é", "中", "" }
            local formats = { LOOT_ITEM_SELF, LOOT_ITEM_SELF_MULTIPLE, LOOT_ITEM_PUSHED_SELF,
                              LOOT_ITEM_CREATED_SELF_MULTIPLE, LOOT_ITEM_BONUS_ROLL_SELF,
                              LOOT_ITEM_REFUND_MULTIPLE, LOOT_ITEM }
            local function junk(n)
                local t = {}
                for i = 1, n do
                    if rand(2) == 0 then t[i] = string.char(rand(256))
                    else t[i] = pieces[rand(#pieces) + 1] end
                end
                return table.concat(t)
            end
            for i = 1, 3000 do
                local line
                local kind = rand(3)
                if kind == 0 then
                    line = junk(rand(80))
                else
                    local f = formats[rand(#formats) + 1]
                    line = f:gsub("%%s", function() return junk(rand(30)) end)
                            :gsub("%%d", function() return tostring(rand(1000)) end)
                    if kind == 2 then line = line:sub(1, rand(#line + 1)) end
                end
                fire("CHAT_MSG_LOOT", line, "", "", "", "")
                if i % 300 == 0 then advance(0.2) end
            end
            advance(15)
            game.player.level = 43; fire("PLAYER_LEVEL_UP", 43)
            advance(1); capture("after")
        )lua");
        ASSERT_EQ(r.captures.size(), 1u);
        const std::optional<Decoded> d = decode(r.captures[0]);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->state.level, 43);
    }
}

struct BurstCase {
    const char* name;
    int events;          // test events fired within one game frame
    const char* gaps;    // seconds between captures, repeated
    int firstMissed;     // missed count of the first event seen; -1: whatever the timing gives
    bool everyOneSeen;   // after the first, no event is missed
};

const BurstCase burstCases[] = {
    // Captures never come exactly on time; 10 a second on average, unevenly spaced.
    {"captured at 10 frames a second", 8, "0.05, 0.15", 0, true},
    {"captured at 1.5 frames a second", 8, "0.7", -1, false},
    // The queue keeps the newest 32; the sequence number still counts the 8 it dropped.
    {"a burst beyond the queue", 40, "0.15, 0.05", 8, true},
};

TEST(AddonEvents, BurstsAreQueuedAndCounted)
{
    for (const BurstCase& c : burstCases) {
        SCOPED_TRACE(c.name);
        const QByteArray lua = QString(R"(
            capture("before")
            for i = 1, %1 do slash("/glimmerlink test event " .. i) end
            local gaps, t, k = {%2}, 0, 0
            while t < %1 * 0.4 + 1 do
                local gap = gaps[math.fmod(k, #gaps) + 1]
                advance(gap); capture(); t, k = t + gap, k + 1
            end
        )").arg(c.events).arg(c.gaps).toUtf8();
        const std::vector<GameEvent> events =
            trackedEvents(play(prelude("retail", "screen = {800, 600}") + lua));
        ASSERT_FALSE(events.empty());

        if (c.firstMissed >= 0) {
            EXPECT_EQ(events.front().missed.value_or(0), c.firstMissed);
        }
        EXPECT_EQ(events.back().text, QString("event %1").arg(c.events));
        int accounted = 0, previous = 0;
        for (const GameEvent& e : events) {
            const int number = e.text->mid(6).toInt();
            EXPECT_EQ(number, previous + 1 + e.missed.value_or(0)) << "event " << number;
            previous = number;
            accounted += 1 + int(e.missed.value_or(0));
            if (c.everyOneSeen && &e != &events.front()) {
                EXPECT_FALSE(e.missed) << "event " << number;
            }
        }
        EXPECT_EQ(accounted, c.events);
        if (!c.everyOneSeen) {
            EXPECT_LT(events.size(), size_t(c.events));
        }
    }
}

TEST(AddonChecksum, MatchesTheDecoder)
{
    const LuaRun r = play(prelude("retail") + R"(
        local function bytes(f) local b = {} for i = 1, 222 do b[i] = f(i) end return b end
        local x = 12345
        checksum("zeros", bytes(function() return 0 end))
        checksum("all-255", bytes(function() return 255 end))
        checksum("ramp", bytes(function(i) return (i - 1) % 256 end))
        checksum("pseudo-random", bytes(function() x = (x * 75 + 74) % 65537; return x % 256 end))
    )");
    ASSERT_EQ(r.checksums.size(), 4u);
    for (const Checksum& c : r.checksums) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(payloadChecksum(c.bytes), c.value);
    }
}

struct ScreenCase {
    const char* name;
    int width, height;
    double uiScale;
    int cell;                    // cell size the player chose, in pixels
    int resizeWidth = 0;         // a window change during the session, when set
    int resizeHeight = 0;
    const char* more = "";       // further start options
    const char* then = "";       // what the player does before the capture
};

const ScreenCase screenCases[] = {
    {"1080p at a small interface scale", 1920, 1080, 0.64, 4},
    {"1440p, the interface hidden", 2560, 1440, 1.0, 4, 0, 0, "", "UIParent:Hide()"},
    {"1080p, the add-on loaded after login", 1920, 1080, 1.0, 5, 0, 0, ", late = true"},
    {"4K at a large interface scale, 6-pixel cells", 3840, 2160, 1.15, 6},
    {"768 lines, 2-pixel cells", 1366, 768, 0.9, 2},
    {"720p, 3-pixel cells", 1280, 720, 1.0, 3},
    {"window resized from 1080p to 1440p", 1920, 1080, 0.71, 4, 2560, 1440},
};

bool whole(double v)
{
    return std::abs(v - std::round(v)) < 1e-6;
}

TEST(AddonGeometry, CellsSitOnWholePixelsAtEveryScale)
{
    for (const ScreenCase& c : screenCases) {
        SCOPED_TRACE(c.name);
        const QByteArray options = QString("screen = {%1, %2}, uiScale = %3, saved = {cell = %4}%5")
                                       .arg(c.width).arg(c.height).arg(c.uiScale).arg(c.cell)
                                       .arg(c.more)
                                       .toUtf8();
        // Full bars, so that their ends must sit on whole pixels too.
        QByteArray lua = R"(
            game.player.health = game.player.healthMax
            game.target = { name = "Dummy", health = 9, healthMax = 9, level = 1 }
            fire("PLAYER_TARGET_CHANGED")
        )";
        if (c.resizeWidth)
            lua += QString("advance(1)\nresize(%1, %2)\n").arg(c.resizeWidth).arg(c.resizeHeight).toUtf8();
        lua += QByteArray(c.then) + "\nadvance(1)\ncapture()\n";
        const LuaRun r = play(prelude("retail", options.constData()) + lua);
        ASSERT_EQ(r.captures.size(), 1u);
        const Capture& capture = r.captures[0];

        for (const Rect& rect : capture.rects)
            ASSERT_TRUE(whole(rect.left) && whole(rect.top) && whole(rect.right) && whole(rect.bottom))
                << rect.left << " " << rect.top << " " << rect.right << " " << rect.bottom;

        const std::optional<Decoded> d = decode(capture);
        ASSERT_TRUE(d);
        EXPECT_DOUBLE_EQ(d->lock.cellPixels(), c.cell);
        EXPECT_EQ(d->cells.bars, (Bars{1.0, 1.0}));
    }
}

int nibbleChanges(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += ((a[i] ^ b[i]) & 0xF0 ? 1 : 0) + ((a[i] ^ b[i]) & 0x0F ? 1 : 0);
    return n;
}

int seq(const Capture& c)
{
    return c.payload[2] << 8 | c.payload[3];
}

TEST(AddonPainting, RepaintsOnlyWhatChangedAndOnlyWhenItChanges)
{
    const LuaRun r = play(prelude("retail") + R"(
        advance(1); capture("settled")
        game.player.health = 1234; fire("UNIT_HEALTH", "player")
        advance(0.3); capture("changed")
        advance(10); capture("idle")
        for i = 1, 30 do
            game.player.health = 1000 + i; fire("UNIT_HEALTH", "player"); advance(1 / 60)
        end
        capture("busy")
    )");
    ASSERT_EQ(r.captures.size(), 4u);
    const Capture &settled = r.captures[0], &changed = r.captures[1], &idle = r.captures[2],
                  &busy = r.captures[3];

    EXPECT_EQ(changed.paints, nibbleChanges(settled.payload, changed.payload));
    EXPECT_GT(changed.paints, 0);
    EXPECT_EQ(seq(changed), seq(settled) + 1);

    // Ten idle seconds: no cell painted, no bar touched, not even an OnUpdate handler running.
    EXPECT_EQ(idle.paints, 0);
    EXPECT_EQ(idle.barSets, 0);
    EXPECT_EQ(idle.updates, 0);
    EXPECT_EQ(idle.payload, changed.payload);

    // Thirty health changes in half a second are published at most ten times a second.
    EXPECT_LE(seq(busy) - seq(idle), 6);
    EXPECT_GT(seq(busy), seq(idle));
}

struct SessionCase {
    const char* name;
    const char* options;
    int session;
};

const SessionCase sessionCases[] = {
    {"after session 7", "saved = {session = 7, cell = 6}", 8},
    {"after the last number", "saved = {session = 255, cell = 6}", 1},
    // Saved variables arrive just before ADDON_LOADED, also when the add-on loads late.
    {"loaded after login, after session 7", "saved = {session = 7, cell = 6}, late = true", 8},
};

// A new session number per load tells the companion that event numbers start over; it and the
// cell size survive every way of loading.
TEST(AddonSession, AdvancesWithEveryLoadAndKeepsTheSavedSettings)
{
    for (const char* flavour : flavours) {
        for (const SessionCase& c : sessionCases) {
            SCOPED_TRACE(std::string(flavour) + ": " + c.name);
            const LuaRun r = play(prelude(flavour, c.options) + "capture()\nsaved()\n");
            ASSERT_EQ(r.captures.size(), 1u);
            EXPECT_EQ(r.captures[0].payload.at(1), c.session);
            EXPECT_EQ(r.saved.value("session"), QString::number(c.session));
            EXPECT_EQ(r.saved.value("cell"), "6");
            const std::optional<Decoded> d = decode(r.captures[0]);
            ASSERT_TRUE(d);
            EXPECT_DOUBLE_EQ(d->lock.cellPixels(), 6);
        }
    }
}

} // namespace

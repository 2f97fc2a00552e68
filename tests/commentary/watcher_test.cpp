// The watcher driven step by step on a simulated clock: each case is a short play session,
// each step one tracker output (or a tick, or a spoken line) at a given second, with the
// moments it must give.

#include "GlimmerlinkKit/commentary/gate.h"
#include "GlimmerlinkKit/commentary/watcher.h"
#include "tests/commentary/printing.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

namespace glimmerlink {
namespace {

constexpr double silence = 480;

struct Tick {};
struct Spoke {
    QString line;
};
using Input = std::variant<Tracker::Status, GameState, GameEvent, Tick, Spoke>;

struct Step {
    double at;
    Input input;
    std::vector<Moment> expect;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Out of combat, healthy, alone, halfway through level 20.
GameState calm(const std::function<void(GameState&)>& edit = {})
{
    GameState s;
    s.level = 20;
    s.hp = 1.0;
    s.xp = 0.5;
    s.group = "solo";
    s.zone = "Goldmeadow";
    s.subzone = "Northshire";
    if (edit)
        edit(s);
    return s;
}

GameState fighting(double hp)
{
    return calm([hp](GameState& s) {
        s.combat = true;
        s.hp = hp;
    });
}

Target creature(const QString& name, const char* classification, const char* reaction = "hostile")
{
    Target t;
    t.name = name;
    t.hp = 1.0;
    t.classification = QString::fromLatin1(classification);
    if (reaction)
        t.reaction = QString::fromLatin1(reaction);
    return t;
}

Target player(const QString& name, const char* reaction = "hostile")
{
    Target t = creature(name, "normal", reaction);
    t.isPlayer = true;
    return t;
}

Target dead(Target t)
{
    t.dead = true;
    t.hp = 0.0;
    return t;
}

GameState targeting(const std::optional<Target>& target, bool inInstance = false)
{
    return calm([&](GameState& s) {
        s.target = target;
        s.inInstance = inInstance;
    });
}

GameEvent event(const char* kind, const std::function<void(GameEvent&)>& edit = {})
{
    GameEvent e;
    e.kind = QString::fromLatin1(kind);
    if (edit)
        edit(e);
    return e;
}

Moment bare(const char* kind) { return Moment{.kind = kind}; }
Moment named(const char* kind, const char* name) { return Moment{.kind = kind, .name = name}; }

const Tracker::Status locked = Tracker::Status::locked(12);

std::vector<Moment> run(Watcher& watcher, const Input& input)
{
    return std::visit(
        [&](const auto& value) -> std::vector<Moment> {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, Tick>)
                return watcher.tick();
            else if constexpr (std::is_same_v<V, Spoke>) {
                watcher.spoke(value.line);
                return {};
            } else
                return watcher.feed(Tracker::Output{value});
        },
        input);
}

class WatcherSession : public testing::TestWithParam<Case> {};

TEST_P(WatcherSession, givesTheExpectedMomentsAtEachStep)
{
    double clock = 0;
    Watcher watcher([&] { return Date{Seconds{clock}}; }, [](Silence) { return silence; });
    const auto& steps = GetParam().steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        clock = steps[i].at;
        EXPECT_EQ(run(watcher, steps[i].input), steps[i].expect)
            << "step " << i << " at " << steps[i].at << " s";
    }
}

const std::vector<Case> sessions = {
    {"firstStateIsOnlyRemembered",
     {{0, calm([](GameState& s) {
           s.combat = true;
           s.hp = 0.05;
           s.inInstance = true;
           s.target = creature("Gorefang", "rare");
       }),
       {}}}},
    {"linkedOnFirstLockOnly",
     {{0, Tracker::Status::searching(), {}},
      {1, Tracker::Status::waiting(), {}},
      {2, locked, {bare("linked")}},
      {3, Tracker::Status::searching(), {}},
      {4, Tracker::Status::locked(20), {}},
      {5, Tracker::Status::waiting(), {}},
      {6, locked, {}}}},
    {"deathsJustInsideTheWindowAreRepeats",
     {{0, event("player_dead"), {bare("player_dead")}},
      {899, event("player_dead"), {bare("player_dead_again")}}}},
    {"deathsAWholeWindowApartAreNot",
     {{0, event("player_dead"), {bare("player_dead")}},
      {900, event("player_dead"), {bare("player_dead")}},
      {1700, event("player_dead"), {bare("player_dead_again")}}}},
    {"enteringAnInstanceIsNotAlsoAZoneChange",
     {{0, calm(), {}},
      {1, calm([](GameState& s) {
           s.inInstance = true;
           s.zone = "Hollow Crypt";
       }),
       {Moment{.kind = "instance_enter", .zone = "Hollow Crypt"}}},
      {2, calm([](GameState& s) { s.zone = "Ironpeak"; }),
       {Moment{.kind = "zone", .zone = "Ironpeak"}}}}},
    {"zoneChangesFromOrToNoNameAreIgnored",
     {{0, calm(), {}},
      {1, calm([](GameState& s) { s.zone = ""; }), {}},
      {2, calm([](GameState& s) { s.zone = "Ironpeak"; }), {}},
      {3, calm([](GameState& s) { s.zone = "Goldmeadow"; }),
       {Moment{.kind = "zone", .zone = "Goldmeadow"}}}}},
    {"revivedFromDeathOrGhost",
     {{0, calm([](GameState& s) { s.dead = true; }), {}},
      {1, calm([](GameState& s) { s.ghost = true; }), {}},
      {2, calm(), {bare("revived")}},
      {3, calm([](GameState& s) { s.ghost = true; }), {}},
      {4, calm(), {bare("revived")}}}},
    {"closeCallWhenAFightEndsAliveBelowFifteenPercent",
     {{0, calm(), {}},
      {1, fighting(0.5), {}},
      {2, fighting(0.1), {bare("low_hp")}},
      {3, fighting(0.4), {}},
      {4, calm([](GameState& s) { s.hp = 0.4; }), {bare("close_call")}}}},
    {"noCloseCallWhenTheFightEndsInDeath",
     {{0, calm(), {}},
      {1, fighting(0.1), {bare("low_hp")}},
      {2, calm([](GameState& s) {
           s.dead = true;
           s.hp = 0.0;
       }),
       {}}}},
    {"fifteenPercentExactlyIsNotClose",
     {{0, calm(), {}},
      {1, fighting(0.15), {bare("low_hp")}},
      {2, calm([](GameState& s) { s.hp = 0.15; }), {}}}},
    {"aNewFightStartsItsOwnLow",
     {{0, calm(), {}},
      {1, fighting(0.1), {bare("low_hp")}},
      {2, calm([](GameState& s) { s.hp = 0.1; }), {bare("close_call")}},
      {3, calm(), {}},
      {4, fighting(0.9), {}},
      {5, calm([](GameState& s) { s.hp = 0.9; }), {}}}},
    {"groupFlightAndAway",
     {{0, calm([](GameState& s) { s.afk = true; }), {}},
      {1, calm(), {bare("back_from_afk")}},
      {2, calm([](GameState& s) { s.group = "party"; }), {bare("group_join")}},
      {3, calm([](GameState& s) { s.group = "raid"; }), {}},
      {4, calm([](GameState& s) { s.onTaxi = true; }), {bare("taxi")}},
      {5, calm([](GameState& s) { s.onTaxi = true; }), {}}}},
    {"restingAreaAtMostOncePerFifteenMinutes",
     {{0, calm(), {}},
      {10, calm([](GameState& s) { s.resting = true; }), {bare("rest_area")}},
      {20, calm(), {}},
      {910, calm([](GameState& s) { s.resting = true; }), {}},
      {911, calm(), {}},
      {911, calm([](GameState& s) { s.resting = true; }), {bare("rest_area")}}}},
    {"restingInsideAnInstanceIsNotRemarked",
     {{0, calm([](GameState& s) { s.inInstance = true; }), {}},
      {1, calm([](GameState& s) {
           s.inInstance = true;
           s.resting = true;
       }),
       {}}}},
    {"levelCloseOncePerLevel",
     {{0, calm(), {}},
      {1, calm([](GameState& s) {
           s.xp = 0.9;
           s.combat = true;
       }),
       {}},
      {2, calm([](GameState& s) { s.xp = 0.9; }), {Moment{.kind = "level_close", .level = 20}}},
      {3, calm([](GameState& s) { s.xp = 0.95; }), {}},
      {4, calm([](GameState& s) {
           s.level = 21;
           s.xp = 0.1;
       }),
       {}},
      {5, calm([](GameState& s) {
           s.level = 21;
           s.xp = 0.92;
       }),
       {Moment{.kind = "level_close", .level = 21}}}}},
    {"hostilePlayerRemarkedAtMostEveryTwoMinutes",
     {{0, targeting(std::nullopt), {}},
      {100, targeting(player("Vexa")), {named("pvp_target", "Vexa")}},
      {110, targeting(std::nullopt), {}},
      {220, targeting(player("Vexa")), {}},
      {221, targeting(std::nullopt), {}},
      {221, targeting(player("Vexa")), {named("pvp_target", "Vexa")}},
      {400, targeting(player("Orrin")), {named("pvp_target", "Orrin")}},
      {999, targeting([] {
           Target t = player("Orrin");
           t.hp = 0.5;
           return t;
       }()),
       {}}}},
    {"aHostilePlayerWithoutANameIsNotRemarked",
     {{0, targeting(std::nullopt), {}},
      {1, targeting(player("")), {}},
      {2, targeting(std::nullopt), {}},
      {3, targeting(player("")), {}},
      {4, targeting(player("Vexa")), {named("pvp_target", "Vexa")}}}},
    {"friendlyOrDeadPlayersAreNotRemarked",
     {{0, calm(), {}},
      {1, targeting(player("Vexa", "friendly")), {}},
      {2, targeting(dead(player("Orrin"))), {}}}},
    {"rareKillsCountInsideInstancesEliteKillsOnlyOutside",
     {{0, targeting(creature("Gorefang", "rareelite"), true), {}},
      {1, targeting(dead(creature("Gorefang", "rareelite")), true), {named("rare_kill", "Gorefang")}},
      {2, targeting(creature("Brute", "elite"), true), {}},
      {3, targeting(dead(creature("Brute", "elite")), true), {}},
      {4, targeting(creature("Kazrek", "worldboss")), {named("elite_target", "Kazrek")}},
      {5, targeting(dead(creature("Kazrek", "worldboss"))), {named("elite_kill", "Kazrek")}},
      {6, targeting(creature("Rat", "normal")), {}},
      {7, targeting(dead(creature("Rat", "normal"))), {}},
      {8, targeting(creature("Gem", "rare", "neutral")), {}},
      {9, targeting(dead(creature("Gem", "rare", "neutral"))), {}},
      {10, targeting(creature("Mossback", "rare")), {named("rare_target", "Mossback")}},
      {11, targeting(dead(creature("Ashmane", "rare"))), {}}}},
    {"lowHealthOncePerDipAndRearmsAboveSixty",
     {{0, calm(), {}},
      {1, fighting(0.29), {bare("low_hp")}},
      {2, calm([](GameState& s) {
           s.combat = true;
           s.hp = 0.29;
           s.power = 0.5;
       }),
       {}},
      {3, fighting(0.6), {}},
      {4, fighting(0.2), {}},
      {5, fighting(0.61), {}},
      {6, fighting(0.2), {bare("low_hp")}}}},
    {"lowHealthNeedsAFightAndALivingPlayer",
     {{0, calm(), {}},
      {1, calm([](GameState& s) { s.hp = 0.1; }), {}},
      {2, calm([](GameState& s) {
           s.combat = true;
           s.dead = true;
           s.hp = 0.0;
       }),
       {}},
      {3, fighting(0.2), {bare("revived"), bare("low_hp")}}}},
    {"newHostileTargets",
     {{0, calm(), {}},
      {1, targeting(creature("Mossback", "rare")), {named("rare_target", "Mossback")}},
      {2, targeting(creature("Mossback", "rare")), {}},
      {3, targeting(creature("Gorefang", "rareelite")), {named("rare_target", "Gorefang")}},
      {4, targeting(creature("Brute", "elite")), {named("elite_target", "Brute")}},
      {5, targeting(creature("Ogre", "elite"), true),
       {Moment{.kind = "instance_enter", .zone = "Goldmeadow"}}},
      {6, targeting(creature("Gem", "rare", "neutral")), {}},
      {7, targeting(creature("", "rare")), {}},
      {8, targeting(dead(creature("Husk", "rare"))), {}},
      {9, targeting(creature("Stray", "rare", nullptr)), {}},
      {10, targeting(creature("Mote", "minus")), {}}}},
    {"severalRulesFireInTheirOrder",
     {{0, calm([](GameState& s) {
           s.dead = true;
           s.group = "solo";
       }),
       {}},
      {1, calm([](GameState& s) {
           s.zone = "Ironpeak";
           s.group = "party";
           s.xp = 0.9;
           s.target = creature("Mossback", "rare");
       }),
       {Moment{.kind = "zone", .zone = "Ironpeak"}, bare("revived"), bare("group_join"),
        Moment{.kind = "level_close", .level = 20}, named("rare_target", "Mossback")}}}},
    {"idleOnlyOnceLinkedAndAfterTheWholeSilence",
     {{0, Tick{}, {}},
      {1, calm(), {}},
      {600, Tick{}, {}},
      {600, locked, {bare("linked")}},
      {601, Tick{}, {bare("idle")}},
      {700, Tick{}, {}},
      {1080, Tick{}, {}},
      {1081, Tick{}, {bare("idle")}}}},
    {"idleWaitsForACalmPlayer",
     {{0, locked, {bare("linked")}},
      {1, calm([](GameState& s) { s.combat = true; }), {}},
      {500, Tick{}, {}},
      {501, calm([](GameState& s) { s.dead = true; }), {}},
      {502, Tick{}, {}},
      {503, calm([](GameState& s) { s.ghost = true; }), {}},
      {504, Tick{}, {}},
      {505, calm([](GameState& s) { s.afk = true; }), {bare("revived")}},
      {506, Tick{}, {}},
      {507, calm(), {bare("back_from_afk")}},
      {508, Tick{}, {bare("idle")}}}},
    {"aSpokenLineRestartsTheSilence",
     {{0, locked, {bare("linked")}},
      {0, calm(), {}},
      {400, Spoke{"This is Ironpeak."}, {}},
      {480, Tick{}, {}},
      {879, Tick{}, {}},
      {880, Tick{}, {bare("idle")}}}},
    {"anEveningOfEvents",
     {{0, locked, {bare("linked")}},
      {0, calm(), {}},
      {5, event("loot", [](GameEvent& e) {
           e.name = "Moonsteel Band";
           e.quality = "epic";
       }),
       {named("loot_epic", "Moonsteel Band")}},
      {10, event("loot", [](GameEvent& e) {
           e.name = "Murk-Eye's Fin";
           e.quality = "rare";
       }),
       {named("loot_rare", "Murk-Eye's Fin")}},
      {15, event("encounter_start", [](GameEvent& e) { e.name = "Grand Warden"; }),
       {named("encounter_start", "Grand Warden")}},
      {20, event("encounter_end", [](GameEvent& e) {
           e.name = "Grand Warden";
           e.success = true;
       }),
       {named("encounter_kill", "Grand Warden")}},
      {25, event("quest_accepted", [](GameEvent& e) { e.title = "Lost Lamb"; }),
       {Moment{.kind = "quest_accepted", .title = "Lost Lamb"}}},
      {30, event("quest_turned_in"), {bare("quest_turned_in_untitled")}},
      {35, event("level_up", [](GameEvent& e) { e.level = 21; }), {Moment{.kind = "level_up", .level = 21}}},
      {40, event("test", [](GameEvent& e) { e.text = "one two"; }), {Moment{.kind = "test", .text = "one two"}}},
      {45, targeting(creature("Mossback", "rare")), {named("rare_target", "Mossback")}},
      {50, targeting(std::nullopt), {}},
      // Twelve seconds after the first: a repeat only a chatty companion speaks.
      {57, targeting(creature("Mossback", "rare")), {named("rare_target", "Mossback")}},
      {60, event("player_dead"), {bare("player_dead")}},
      {80, event("player_dead"), {bare("player_dead_again")}},
      {110, event("player_dead"), {bare("player_dead_again")}}}},
};

std::vector<std::pair<GameEvent, std::vector<Moment>>> eventCases()
{
    auto quality = [](const char* q) {
        return event("loot", [q](GameEvent& e) {
            e.name = "Moonsteel Band";
            if (q)
                e.quality = QString::fromLatin1(q);
        });
    };
    auto ended = [](std::optional<bool> success) {
        return event("encounter_end", [success](GameEvent& e) {
            e.name = "Grand Warden";
            e.success = success;
        });
    };
    auto quest = [](const char* kind, std::optional<QString> title) {
        return event(kind, [title](GameEvent& e) { e.title = title; });
    };
    return {
        {quality("rare"), {named("loot_rare", "Moonsteel Band")}},
        {quality("epic"), {named("loot_epic", "Moonsteel Band")}},
        {quality("legendary"), {named("loot_epic", "Moonsteel Band")}},
        {quality("uncommon"), {}},
        {quality(nullptr), {}},
        {event("encounter_start", [](GameEvent& e) { e.name = "Grand Warden"; }),
         {named("encounter_start", "Grand Warden")}},
        {ended(true), {named("encounter_kill", "Grand Warden")}},
        {ended(false), {named("encounter_wipe", "Grand Warden")}},
        {ended(std::nullopt), {named("encounter_wipe", "Grand Warden")}},
        {quest("quest_accepted", "Goldmeadow Mine"), {Moment{.kind = "quest_accepted", .title = "Goldmeadow Mine"}}},
        {quest("quest_accepted", ""), {bare("quest_accepted_untitled")}},
        {quest("quest_turned_in", std::nullopt), {bare("quest_turned_in_untitled")}},
        {quest("quest_turned_in", "Lost Lamb"), {Moment{.kind = "quest_turned_in", .title = "Lost Lamb"}}},
        {event("level_up", [](GameEvent& e) { e.level = 12; }), {Moment{.kind = "level_up", .level = 12}}},
        {event("level_up"), {bare("level_up")}},
        {event("test", [](GameEvent& e) { e.text = "one two"; }), {Moment{.kind = "test", .text = "one two"}}},
        {event("unknown_42"), {}},
    };
}

TEST(Watcher, mapsEveryEventKindAndLeavesTheStateAlone)
{
    Watcher watcher([] { return Date{}; }, [](Silence) { return silence; });
    watcher.feed(calm());
    for (const auto& [e, expect] : eventCases()) {
        EXPECT_EQ(watcher.feed(e), expect) << e.kind.toStdString();
        EXPECT_EQ(watcher.state(), calm());
    }
}

TEST(Watcher, drawsANewSilenceAfterEverySpokenLineAndIdleRemark)
{
    double clock = 0;
    std::deque<double> draws = {100, 300, 50, 1000};
    Watcher watcher([&] { return Date{Seconds{clock}}; }, [&](Silence) {
        const double d = draws.front();
        draws.pop_front();
        return d;
    });
    watcher.feed(locked);
    watcher.feed(calm());

    clock = 100;
    EXPECT_EQ(watcher.tick().size(), 1u);  // the first draw, 100 s
    clock = 399;
    EXPECT_TRUE(watcher.tick().empty());   // now 300 s from the idle remark
    watcher.spoke("Back again.");          // restarts at 399, 50 s
    clock = 449;
    EXPECT_EQ(watcher.tick().size(), 1u);
    EXPECT_TRUE(draws.empty());
}

TEST(Watcher, sessionCountsWholeMinutesDeathsAndTheLastFourLines)
{
    double clock = 1000;
    Watcher watcher([&] { return Date{Seconds{clock}}; }, [](Silence) { return silence; });
    EXPECT_EQ(watcher.session(), Session{});

    for (int i = 1; i <= 7; ++i)
        watcher.spoke(QString::number(i));
    watcher.feed(event("player_dead"));
    clock = 1000 + 119.9;
    EXPECT_EQ(watcher.session(), (Session{.minutes = 1, .deaths = 1, .said = {"4", "5", "6", "7"}}));

    clock = 1000 + 120;
    watcher.feed(event("player_dead"));
    EXPECT_EQ(watcher.session().minutes, 2);
    EXPECT_EQ(watcher.session().deaths, 2);
}

TEST(Watcher, sessionHoldsAllLinesWhenFewerThanFour)
{
    Watcher watcher([] { return Date{}; }, [](Silence) { return silence; });
    watcher.spoke("one");
    watcher.spoke("two");
    EXPECT_EQ(watcher.session().said, (QStringList{"one", "two"}));
}

TEST(Watcher, silencesSpreadOverTheirWholeRange)
{
    // Normal: 6 to 10 minutes; chatty: 3 to 5.
    for (const Silence range : {Silence{360, 600}, Silence{180, 300}}) {
        double shortest = 1e9, longest = 0;
        for (int i = 0; i < 2000; ++i) {
            const double quiet = Watcher::randomQuiet(range);
            shortest = std::min(shortest, quiet);
            longest = std::max(longest, quiet);
        }
        EXPECT_GE(shortest, range.shortest);
        EXPECT_LE(longest, range.longest);
        EXPECT_LT(shortest, range.shortest + 20) << "draws should spread over the whole range";
        EXPECT_GT(longest, range.longest - 20);
    }
}

struct IdleCase {
    const char* name;
    TalkPreferences preferences;
    std::optional<Silence> drawnFrom;  // nullopt: never an idle remark
};

// The silence is drawn from the talkativeness's range; a quiet companion, or one with idle
// remarks muted, never offers one however long the silence.
TEST(Watcher, idleTimingFollowsThePreferences)
{
    const IdleCase cases[] = {
        {"normal", {}, Silence{360, 600}},
        {"chatty", {.talkativeness = Talkativeness::chatty}, Silence{180, 300}},
        {"quiet", {.talkativeness = Talkativeness::quiet}, std::nullopt},
        {"idleMuted", {.mutedTopics = {"idle"}}, std::nullopt},
        {"chattyIdleMuted", {.talkativeness = Talkativeness::chatty, .mutedTopics = {"idle"}}, std::nullopt},
        {"otherTopicMuted", {.mutedTopics = {"travel", "loot"}}, Silence{360, 600}},
    };
    for (const IdleCase& c : cases) {
        double clock = 0;
        std::vector<Silence> asked;
        Watcher watcher([&] { return Date{Seconds{clock}}; },
                        [&](Silence range) {
                            asked.push_back(range);
                            return range.shortest;
                        },
                        c.preferences);
        watcher.feed(locked);
        watcher.feed(calm());
        clock = 3600 * 24;
        const std::vector<Moment> idle = watcher.tick();
        if (c.drawnFrom) {
            EXPECT_EQ(idle, std::vector<Moment>{bare("idle")}) << c.name;
            ASSERT_FALSE(asked.empty()) << c.name;
            EXPECT_EQ(asked.back(), *c.drawnFrom) << c.name;
        } else {
            EXPECT_TRUE(idle.empty()) << c.name;
            EXPECT_TRUE(asked.empty()) << c.name << ": a silence drawn for no idle remark";
        }
    }
}

// Turned chatty seven minutes into a normal ten-minute silence, she speaks at once: the new
// silence is drawn from the new range and counted from the last spoken line.
TEST(Watcher, aNewTalkativenessDrawsTheRunningSilenceAnew)
{
    double clock = 0;
    Watcher watcher([&] { return Date{Seconds{clock}}; }, [](Silence range) { return range.longest; });
    watcher.feed(locked);
    watcher.feed(calm());
    clock = 420;
    EXPECT_TRUE(watcher.tick().empty());
    watcher.setPreferences({.talkativeness = Talkativeness::chatty});
    EXPECT_EQ(watcher.tick(), std::vector<Moment>{bare("idle")});

    // Quiet: none at all; back to normal: the full silence again.
    watcher.setPreferences({.talkativeness = Talkativeness::quiet});
    clock = 5000;
    EXPECT_TRUE(watcher.tick().empty());
    watcher.setPreferences({});
    EXPECT_EQ(watcher.tick(), std::vector<Moment>{bare("idle")});
    clock = 5000 + 599;
    EXPECT_TRUE(watcher.tick().empty());
    // Muting another topic keeps the silence drawn.
    watcher.setPreferences({.mutedTopics = {"loot"}});
    EXPECT_TRUE(watcher.tick().empty());
    clock = 5000 + 600;
    EXPECT_EQ(watcher.tick(), std::vector<Moment>{bare("idle")});
}

// The named sessions as the player's choices let them be spoken: the watcher and the gate
// made with the same preferences, as the model makes them. What each row expects is worked
// out from the session's own moments (those a plain normal watcher gives) with the row's
// kinds and a plain repeat window, so every session checks every row.
const std::set<QString> quietKinds = {"linked", "player_dead", "player_dead_again", "close_call", "rare_kill",
                                      "elite_kill", "encounter_kill", "loot_epic", "level_up", "test"};
const std::map<QString, std::set<QString>> topicKinds = {
    {"travel", {"zone", "instance_enter", "taxi", "rest_area"}},
    {"combat", {"low_hp", "close_call", "player_dead", "player_dead_again", "revived", "encounter_start",
                "encounter_kill", "encounter_wipe"}},
    {"targets", {"rare_target", "elite_target", "pvp_target", "rare_kill", "elite_kill"}},
    {"loot", {"loot_rare", "loot_epic"}},
    {"quests", {"quest_accepted", "quest_accepted_untitled", "quest_turned_in", "quest_turned_in_untitled"}},
    {"progress", {"level_up", "level_close"}},
    {"company", {"group_join", "back_from_afk"}},
    {"idle", {"idle"}},
};

struct Choice {
    std::string name;
    TalkPreferences preferences;
    std::function<bool(const QString& kind)> speaks;
    double window;
};

std::vector<Choice> choices()
{
    const auto all = [](const QString&) { return true; };
    std::vector<Choice> rows = {
        {"normal", {}, all, 20},
        {"quiet", {.talkativeness = Talkativeness::quiet}, [](const QString& k) { return quietKinds.count(k) > 0; }, 60},
        {"chatty", {.talkativeness = Talkativeness::chatty}, all, 10},
        {"quietWithCombatMuted",
         {.talkativeness = Talkativeness::quiet, .mutedTopics = {"combat"}},
         [](const QString& k) { return quietKinds.count(k) > 0 && topicKinds.at("combat").count(k) == 0; }, 60},
        {"chattyWithEveryTopicMuted",
         {.talkativeness = Talkativeness::chatty, .mutedTopics = {"travel", "combat", "targets", "loot", "quests",
                                                                  "progress", "company", "idle"}},
         [](const QString& k) { return k == "linked" || k == "test"; }, 10},
    };
    for (const auto& [topic, kinds] : topicKinds) {
        rows.push_back({"muted_" + topic.toStdString(), {.mutedTopics = {topic}},
                        [kinds = kinds](const QString& k) { return kinds.count(k) == 0; }, 20});
    }
    return rows;
}

struct Said {
    double at;
    Moment moment;
    bool operator==(const Said&) const = default;
};

void PrintTo(const Said& said, std::ostream* os)
{
    *os << said.at << " s ";
    PrintTo(said.moment, os);
}

std::vector<Said> spokenWith(const Case& c, const TalkPreferences& preferences)
{
    double clock = 0;
    Watcher watcher([&] { return Date{Seconds{clock}}; }, [](Silence) { return silence; }, preferences);
    Gate gate(preferences);
    std::vector<Said> said;
    for (const Step& step : c.steps) {
        clock = step.at;
        for (const Moment& moment : run(watcher, step.input))
            if (gate.allow(moment, Date{Seconds{clock}}))
                said.push_back({step.at, moment});
    }
    return said;
}

std::vector<Said> expectedWith(const Case& c, const Choice& choice)
{
    std::map<QString, double> lastSaid;
    std::vector<Said> said;
    for (const Step& step : c.steps) {
        for (const Moment& moment : step.expect) {
            if (!choice.speaks(moment.kind))
                continue;
            const QString subject = moment.name ? *moment.name : moment.title ? *moment.title : moment.zone.value_or("");
            const QString key = moment.kind + ':' + subject;
            if (const auto last = lastSaid.find(key); last != lastSaid.end() && step.at - last->second < choice.window)
                continue;
            lastSaid[key] = step.at;
            said.push_back({step.at, moment});
        }
    }
    return said;
}

TEST(TalkChoices, everyNamedSessionSpeaksWhatEachChoiceLetsThrough)
{
    for (const Choice& choice : choices())
        for (const Case& session : sessions)
            EXPECT_EQ(spokenWith(session, choice.preferences), expectedWith(session, choice))
                << choice.name << " over " << session.name;
}

TEST(TalkChoices, chattyRepeatsARemarkNormalHoldsBack)
{
    const Case& evening = *std::find_if(sessions.begin(), sessions.end(),
                                        [](const Case& c) { return c.name == "anEveningOfEvents"; });
    const auto rares = [](const std::vector<Said>& said) {
        return std::count_if(said.begin(), said.end(), [](const Said& s) { return s.moment.kind == "rare_target"; });
    };
    EXPECT_EQ(rares(spokenWith(evening, {})), 1);
    EXPECT_EQ(rares(spokenWith(evening, {.talkativeness = Talkativeness::chatty})), 2);
}

INSTANTIATE_TEST_SUITE_P(Watcher, WatcherSession, testing::ValuesIn(sessions),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace glimmerlink

// Scripts of the simulated game window: what a good one sets, and how a bad one is refused.

#include "GlimmerlinkKit/decoding/game_state.h"
#include "tools/painter/painter.h"
#include "tools/sim/script.h"

#include <gtest/gtest.h>

using namespace glimmerlink;

namespace {

sim::Scene play(const QString& text)
{
    auto parsed = sim::parseScript(text);
    EXPECT_TRUE(std::holds_alternative<sim::Script>(parsed)) << std::get<sim::ScriptError>(parsed).message.toStdString();
    sim::Scene scene;
    if (auto* script = std::get_if<sim::Script>(&parsed)) {
        for (const sim::Step& step : script->steps)
            EXPECT_FALSE(sim::apply(step, scene).has_value());
    }
    return scene;
}

TEST(SimScript, setsTheGameStateTheCompanionReads)
{
    const sim::Scene scene = play(QStringLiteral(R"(
# a comment, then a blank line

set level=12 hp=0.85 power=unknown zone="Elwynn Forest" subzone="Goldshire" mapId=1429   # trailing comment
set party=1 combat=1 target=1 targetName="Hogger" targetLevel=255 targetHp=0.5 targetClass=elite targetReaction=hostile
wait 1.5
)"));
    const GameState state = toState(parsePayload(painter::encode(scene.fields)), scene.bars);
    EXPECT_EQ(state.level, 12);
    EXPECT_EQ(state.hp, 0.85);
    EXPECT_EQ(state.power, std::nullopt);
    EXPECT_EQ(state.zone, "Elwynn Forest");
    EXPECT_EQ(state.subzone, "Goldshire");
    EXPECT_EQ(state.mapId, 1429);
    EXPECT_EQ(state.group, "party");
    EXPECT_TRUE(state.combat);
    ASSERT_TRUE(state.target);
    EXPECT_EQ(state.target->name, "Hogger");
    EXPECT_EQ(state.target->level, -1);
    EXPECT_EQ(state.target->hp, 0.5);
    EXPECT_EQ(state.target->classification, "elite");
    EXPECT_EQ(state.target->reaction, "hostile");
}

TEST(SimScript, eventsCountUpAndCarryTheirArguments)
{
    struct Case {
        const char* script;
        GameEvent event;
        int64_t eventSeq;
    };
    const std::vector<Case> cases{
        {"event level_up level=13", {.kind = "level_up", .level = 13}, 1},
        {"event loot name=\"Linen Cloth\" quality=epic", {.kind = "loot", .name = "Linen Cloth", .quality = "epic"}, 1},
        {"event encounter_end name=Hogger success=1", {.kind = "encounter_end", .name = "Hogger", .success = true}, 1},
        {"event player_dead\nevent quest_accepted title=\"A\"\nevent test text=hi", {.kind = "test", .text = "hi"}, 3},
        {"event 42", {.kind = "unknown_42"}, 1},
        // An event after `clear` still counts up, so the companion sees it as new.
        {"event player_dead\nclear\nevent level_up level=2", {.kind = "level_up", .level = 2}, 2},
    };
    for (const Case& c : cases) {
        const sim::Scene scene = play(QString::fromUtf8(c.script));
        EXPECT_EQ(scene.fields.eventSeq, c.eventSeq) << c.script;
        EXPECT_EQ(toEvent(parsePayload(painter::encode(scene.fields))), c.event) << c.script;
    }
}

TEST(SimScript, refusesBadScriptsWithTheLine)
{
    struct Case {
        const char* script;
        int line;
        const char* message;
    };
    const std::vector<Case> cases{
        {"set level=12\njump 3", 2, "unknown command: jump 3"},
        {"set levle=12", 1, "unknown key levle"},
        {"set hp=1.5", 1, "bad value \"1.5\" for hp"},
        {"set level=256", 1, "bad value \"256\" for level"},
        {"set combat=yes", 1, "bad value \"yes\" for combat"},
        {"set targetClass=boss", 1, "bad value \"boss\" for targetClass"},
        {"\n\nset zone=\"Elwynn", 3, "unclosed quote"},
        {"set level", 1, "expected key=value, got level"},
        {"wait", 1, "unknown command: wait"},
        {"wait -1", 1, "wait needs seconds, 0 to 86400"},
        {"wait soon", 1, "wait needs seconds, 0 to 86400"},
        {"event dance", 1, "unknown event dance"},
        {"event loot quality=shiny", 1, "bad value \"shiny\" for quality"},
        {"event level_up colour=red", 1, "unknown key colour"},
    };
    for (const Case& c : cases) {
        const auto parsed = sim::parseScript(QString::fromUtf8(c.script));
        const auto* error = std::get_if<sim::ScriptError>(&parsed);
        ASSERT_NE(error, nullptr) << c.script;
        EXPECT_EQ(error->line, c.line) << c.script;
        EXPECT_EQ(error->message.toStdString(), c.message) << c.script;
    }
}

TEST(SimScript, builtInSessionPlays)
{
    const sim::Scene scene = play(sim::builtInScript());
    EXPECT_EQ(scene.fields.level, 13);
    EXPECT_EQ(scene.fields.zone, "Elwynn Forest");
}

}  // namespace

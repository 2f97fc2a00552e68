// The talk request body: which keys appear when, how turns are chosen and cut.
#include "GlimmerlinkKit/decoding/game_state.h"
#include "GlimmerlinkKit/service/orvanne_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <functional>

namespace glimmerlink {
namespace {

using OrvanneAPI::Turn;

QJsonObject parse(const char* json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    EXPECT_TRUE(doc.isObject()) << json;
    return doc.object();
}

GameState baseState()
{
    GameState s;
    s.level = 12;
    return s;
}

struct GameCase {
    const char* name;
    std::function<void(GameState&)> setUp;
    const char* game;  // the expected "game" object
};

class TalkBodyGame : public ::testing::TestWithParam<GameCase> {};

TEST_P(TalkBodyGame, SendsOnlyWhatIsKnown)
{
    GameState state = baseState();
    GetParam().setUp(state);
    const QJsonObject body = OrvanneAPI::talkBody(QStringLiteral("hi"), QStringLiteral("en"), state, {});
    EXPECT_EQ(body.value(QStringLiteral("game")).toObject(), parse(GetParam().game))
        << QJsonDocument(body).toJson().toStdString();
}

Target target(QString name, std::optional<QString> reaction)
{
    Target t;
    t.name = std::move(name);
    t.reaction = std::move(reaction);
    t.hp = 0.5;
    t.isPlayer = true;
    return t;
}

INSTANTIATE_TEST_SUITE_P(Table, TalkBodyGame, ::testing::Values(
    GameCase{"bare", [](GameState&) {}, R"({"level":12,"combat":false,"dead":false})"},
    GameCase{"sameZoneAndSubzone", [](GameState& s) { s.zone = s.subzone = "Elwynn Forest"; },
             R"({"level":12,"combat":false,"dead":false,"zone":"Elwynn Forest"})"},
    GameCase{"subzoneOnly", [](GameState& s) { s.subzone = "Goldshire"; },
             R"({"level":12,"combat":false,"dead":false,"subzone":"Goldshire"})"},
    GameCase{"zoneAndSubzone", [](GameState& s) { s.zone = "Elwynn Forest"; s.subzone = "Goldshire"; },
             R"({"level":12,"combat":false,"dead":false,"zone":"Elwynn Forest","subzone":"Goldshire"})"},
    GameCase{"healthAboveOne", [](GameState& s) { s.hp = 1.3; },
             R"({"level":12,"combat":false,"dead":false,"health":1})"},
    GameCase{"healthBelowZero", [](GameState& s) { s.hp = -0.2; },
             R"({"level":12,"combat":false,"dead":false,"health":0})"},
    GameCase{"healthInside", [](GameState& s) { s.hp = 0.25; },
             R"({"level":12,"combat":false,"dead":false,"health":0.25})"},
    GameCase{"ghostIsDead", [](GameState& s) { s.ghost = true; s.combat = true; },
             R"({"level":12,"combat":true,"dead":true})"},
    GameCase{"targetWithoutName", [](GameState& s) { s.target = target("", QStringLiteral("hostile")); },
             R"({"level":12,"combat":false,"dead":false})"},
    GameCase{"hostileTarget", [](GameState& s) {
                 s.target = target("Hogger", QStringLiteral("hostile"));
                 s.target->level = 11;
                 s.target->classification = QStringLiteral("elite");
             },
             R"({"level":12,"combat":false,"dead":false,"target":{"name":"Hogger","hostile":true,"level":11,"classification":"elite"}})"},
    GameCase{"neutralTarget", [](GameState& s) { s.target = target("Bear", QStringLiteral("neutral")); },
             R"({"level":12,"combat":false,"dead":false,"target":{"name":"Bear","hostile":false}})"},
    GameCase{"targetWithoutReaction", [](GameState& s) { s.target = target("Bear", std::nullopt); },
             R"({"level":12,"combat":false,"dead":false,"target":{"name":"Bear","hostile":false}})"}),
    [](const auto& info) { return info.param.name; });

TEST(TalkBody, WithoutStateOrTurnsOnlyTextAndLanguage)
{
    EXPECT_EQ(OrvanneAPI::talkBody(QStringLiteral("hi"), QStringLiteral("ja"), std::nullopt, {}),
              parse(R"({"text":"hi","language":"ja"})"));
}

TEST(TalkBody, KeepsTheLastTwelveTurnsOldestFirst)
{
    std::vector<Turn> turns;
    for (int i = 0; i < 20; ++i)
        turns.push_back({i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), QString::number(i)});
    const QJsonArray recent =
        OrvanneAPI::talkBody(QStringLiteral("hi"), QStringLiteral("en"), std::nullopt, turns)
            .value(QStringLiteral("recent")).toArray();
    ASSERT_EQ(recent.size(), 12);
    EXPECT_EQ(recent.first().toObject(), parse(R"({"role":"user","text":"8"})"));
    EXPECT_EQ(recent.last().toObject(), parse(R"({"role":"assistant","text":"19"})"));
}

struct CutCase {
    const char* name;
    QString unit;  // one user-perceived character
    int count;
    int expected;
};

class TalkBodyCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(TalkBodyCut, TurnsAreCutToSixHundredCharacters)
{
    QString text;
    for (int i = 0; i < GetParam().count; ++i)
        text += GetParam().unit;
    const QJsonArray recent = OrvanneAPI::talkBody(QStringLiteral("hi"), QStringLiteral("en"), std::nullopt,
                                                   {{QStringLiteral("user"), text}})
                                  .value(QStringLiteral("recent")).toArray();
    ASSERT_EQ(recent.size(), 1);
    const QString sent = recent[0].toObject().value(QStringLiteral("text")).toString();
    QString expected;
    for (int i = 0; i < GetParam().expected; ++i)
        expected += GetParam().unit;
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TalkBodyCut, ::testing::Values(
    CutCase{"longAscii", QStringLiteral("a"), 1000, 600},
    CutCase{"exactlySixHundred", QStringLiteral("a"), 600, 600},
    CutCase{"short", QStringLiteral("a"), 5, 5},
    // Surrogate pairs and joined sequences count once each: never split into broken text.
    CutCase{"dragonEmoji", QStringLiteral("🐉"), 700, 600},
    CutCase{"familyEmoji", QStringLiteral("👨‍👩‍👧"), 650, 600},
    CutCase{"combiningAccent", QStringLiteral("e\u0301"), 601, 600},
    CutCase{"hangul", QStringLiteral("\u1100\u1161\u11A8"), 900, 600}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace glimmerlink

// The object sent with each moment to the service: compared with the JSON the service reads.

#include "GlimmerlinkKit/commentary/moment.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace glimmerlink {
namespace {

GameState at(const char* zone, const char* subzone)
{
    GameState s;
    s.zone = zone;
    s.subzone = subzone;
    return s;
}

struct BodyCase {
    const char* name;
    Moment moment;
    std::optional<GameState> where;
    std::optional<Session> session;
    const char* json;
};

const BodyCase bodyCases[] = {
    {"kindOnly", Moment{.kind = "idle"}, {}, {}, R"({"kind":"idle"})"},
    {"levelZeroIsStillALevel", Moment{.kind = "level_up", .level = 0}, {}, {},
     R"({"kind":"level_up","level":0})"},
    {"emptyNameLeftOut", Moment{.kind = "rare_target", .name = ""}, {}, {}, R"({"kind":"rare_target"})"},
    {"everyTextField",
     Moment{.kind = "test", .title = "Lost Lamb", .name = "Vexa", .zone = "Ironpeak", .text = "hi"},
     {}, {}, R"({"kind":"test","title":"Lost Lamb","name":"Vexa","zone":"Ironpeak","text":"hi"})"},
    {"whereWithZoneAndSubzone", Moment{.kind = "idle"}, at("Goldmeadow", "Northshire"), {},
     R"({"kind":"idle","where":{"zone":"Goldmeadow","subzone":"Northshire"}})"},
    {"whereWithSubzoneOnly", Moment{.kind = "idle"}, at("", "Northshire"), {},
     R"({"kind":"idle","where":{"subzone":"Northshire"}})"},
    {"noWhereWithoutPlaceNames", Moment{.kind = "idle"}, at("", ""), {}, R"({"kind":"idle"})"},
    {"session", Moment{.kind = "idle"}, {}, Session{.minutes = 42, .deaths = 2, .said = {"a/b", "c"}},
     R"({"kind":"idle","session":{"minutes":42,"deaths":2,"said":["a/b","c"]}})"},
    {"emptySessionStillSent", Moment{.kind = "idle"}, {}, Session{},
     R"({"kind":"idle","session":{"minutes":0,"deaths":0,"said":[]}})"},
};

TEST(MomentBody, matchesWhatTheServiceReads)
{
    for (const auto& c : bodyCases) {
        const QJsonObject expected = QJsonDocument::fromJson(c.json).object();
        ASSERT_FALSE(expected.isEmpty()) << c.name;
        EXPECT_EQ(c.moment.body(c.where, c.session), expected)
            << c.name << ": " << QJsonDocument(c.moment.body(c.where, c.session)).toJson().toStdString();
    }
}

TEST(MomentBody, integersStayIntegers)
{
    const QJsonObject body = Moment{.kind = "level_close", .level = 61}.body(
        std::nullopt, Session{.minutes = 3, .deaths = 1, .said = {}});
    EXPECT_EQ(QJsonDocument(body).toJson(QJsonDocument::Compact),
              R"({"kind":"level_close","level":61,"session":{"deaths":1,"minutes":3,"said":[]}})");
}

} // namespace
} // namespace glimmerlink

// The player's choices in the model: talkativeness, muted topics and volume kept in the
// settings across a restart and applied where a moment enters speaking (a muted remark never
// reaches the service) and to the voice heard on the null sink; and the lines she said, kept
// newest first with their times.

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/voice/audio_output.h"
#include "tests/model/model_fixture.h"

#include <cmath>

using namespace orvanne;
using namespace orvanne::testing;

namespace {

QSettings stored()
{
    return glimmerlink::settings();
}

class TalkChoices : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        forget();
    }
    void TearDown() override
    {
        ModelTest::TearDown();
        forget();
        setOutputVolume(100);
    }
    static void forget()
    {
        for (const char* key : {CompanionModel::talkativenessKey, CompanionModel::mutedTopicsKey, CompanionModel::volumeKey})
            stored().remove(QLatin1String(key));
    }

    // Waits until `count` lines have been said and the last one has played out.
    bool waitForSaid(qsizetype count)
    {
        const bool said = waitUntil([&] { return model->said().size() >= count; });
        waitUntil([&] { return !model->queue().running(); });
        heard->settle();
        return said;
    }

    QString saidLine(qsizetype index) const { return model->said().at(index).toMap().value("line").toString(); }
};

TEST_F(TalkChoices, choicesSurviveARestart)
{
    start();
    EXPECT_EQ(model->talkativenessName(), QStringLiteral("normal"));
    EXPECT_EQ(model->mutedTopics(), QStringList());
    EXPECT_EQ(model->volume(), 100);

    model->setTalkativenessName(QStringLiteral("chatty"));
    model->setTopicMuted(QStringLiteral("loot"), true);
    model->setTopicMuted(QStringLiteral("travel"), true);
    model->setTopicMuted(QStringLiteral("idle"), true);
    model->setTopicMuted(QStringLiteral("idle"), false);
    model->setVolume(30);
    model.reset();
    setOutputVolume(100);

    start();
    EXPECT_EQ(model->talkativenessName(), QStringLiteral("chatty"));
    EXPECT_EQ(model->mutedTopics(), QStringList({"travel", "loot"}));  // in the panel's order
    EXPECT_EQ(model->volume(), 30);
    EXPECT_EQ(outputVolume(), 30) << "the stored volume is not what plays";
}

struct StoredCase {
    const char* name;
    QVariant talkativeness, mutedTopics, volume;  // invalid: not stored
    QString readTalkativeness;
    QStringList readTopics;
    int readVolume;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredChoices : public TalkChoices, public ::testing::WithParamInterface<StoredCase> {};

// Whatever a hand-edited or older settings file holds, the model reads something it can use.
TEST_P(StoredChoices, readAsTheyWereStoredOrTheDefault)
{
    const StoredCase& c = GetParam();
    const std::pair<const char*, QVariant> values[] = {{CompanionModel::talkativenessKey, c.talkativeness},
                                                       {CompanionModel::mutedTopicsKey, c.mutedTopics},
                                                       {CompanionModel::volumeKey, c.volume}};
    for (const auto& [key, value] : values)
        if (value.isValid())
            stored().setValue(QLatin1String(key), value);
    start();
    EXPECT_EQ(model->talkativenessName(), c.readTalkativeness);
    EXPECT_EQ(model->mutedTopics(), c.readTopics);
    EXPECT_EQ(model->volume(), c.readVolume);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredChoices,
    ::testing::Values(StoredCase{"nothingStored", {}, {}, {}, "normal", {}, 100},
                      StoredCase{"quietOneTopic", "quiet", "combat", 0, "quiet", {"combat"}, 0},
                      StoredCase{"unknownValues", "loud", QStringList{"weather", "quests", "quests"}, "half", "normal",
                                 {"quests"}, 100},
                      StoredCase{"volumeOutOfRange", "chatty", QStringList{}, 250, "chatty", {}, 100},
                      StoredCase{"negativeVolume", {}, {}, -3, "normal", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A muted topic's remark is dropped before the service is asked for its line: it costs the
// player nothing. Unmuted, the next one is fetched and heard.
TEST_F(TalkChoices, aMutedTopicIsNeitherFetchedNorHeard)
{
    link();
    start();
    enterGame(QStringLiteral("Elwynn Forest"));
    const int fetched = service.requestCount(momentPath);
    ASSERT_GE(fetched, 1) << "the greeting was not fetched";

    model->setTopicMuted(QStringLiteral("travel"), true);
    const auto since = MonitorRecorder::Clock::now();
    game.show(calmFields(QStringLiteral("Goldmeadow")));
    settle(1500ms);
    EXPECT_EQ(service.requestCount(momentPath), fetched);
    EXPECT_EQ(model->said().size(), 1);
    EXPECT_FALSE(heard->firstAudible(since).has_value());

    model->setTopicMuted(QStringLiteral("travel"), false);
    game.show(calmFields(QStringLiteral("Westfall")));
    ASSERT_TRUE(waitForSaid(2));
    EXPECT_EQ(service.requestCount(momentPath), fetched + 1);
    EXPECT_TRUE(heard->firstAudible(since).has_value());
}

// The same line at 100 and at 30: the level on the sink's monitor falls to 0.3.
TEST_F(TalkChoices, volumeAppliesToHerLines)
{
    unlink();
    start();
    enterGame(QStringLiteral("Elwynn Forest"));
    const glimmerlink::Moment goldmeadow{.kind = QStringLiteral("zone"), .zone = QStringLiteral("Goldmeadow")};

    const auto loud = MonitorRecorder::Clock::now();
    model->enqueue(goldmeadow);
    ASSERT_TRUE(waitForSaid(2));
    const auto between = MonitorRecorder::Clock::now();

    model->setVolume(30);
    clock.advance(30);  // past the repeat window
    model->enqueue(goldmeadow);
    ASSERT_TRUE(waitForSaid(3));
    EXPECT_EQ(saidLine(0), saidLine(1));

    const double full = heard->energy(loud, between);
    ASSERT_GT(full, 0);
    EXPECT_NEAR(std::sqrt(heard->energy(between) / full), 0.3, 0.03);
}

TEST_F(TalkChoices, whatSheSaidIsKeptNewestFirstWithItsTime)
{
    unlink();
    start();
    enterGame(QStringLiteral("Elwynn Forest"));
    clock.advance(3600);
    const QDateTime zoneTime = QDateTime::currentDateTime().addSecs(3600);
    game.show(calmFields(QStringLiteral("Goldmeadow")));
    ASSERT_TRUE(waitForSaid(2));

    const QVariantList said = model->said();
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0].toMap().value("line"), QStringLiteral("This is Goldmeadow."));
    EXPECT_EQ(said[1].toMap().value("line"), english::greeting);
    // Stamped by the model's clock, an hour ahead of the wall.
    EXPECT_LE(std::abs(said[0].toMap().value("time").toDateTime().secsTo(zoneTime)), 5);
    EXPECT_LE(std::abs(said[1].toMap().value("time").toDateTime().secsTo(QDateTime::currentDateTime())), 30);
    EXPECT_FALSE(said[0].toMap().value("answer").toBool());

    // It keeps the last 20.
    for (int i = 0; i < 30; ++i)
        model->noteSaid(QString::number(i), false);
    EXPECT_EQ(model->said().size(), CompanionModel::saidKept);
    EXPECT_EQ(saidLine(0), QStringLiteral("29"));
    EXPECT_EQ(saidLine(CompanionModel::saidKept - 1), QStringLiteral("10"));
}

} // namespace

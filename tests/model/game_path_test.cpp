// Painted frames through the real capture loop, tracker, watcher, gate and speech queue, to
// the voice heard on the null sink: the game status, its log lines, and which voice says a
// remark with and without a link to the stand-in service.

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/common/preview.h"
#include "tests/model/model_fixture.h"

#include <QFile>
#include <QScopeGuard>

#include <atomic>

using namespace orvanne;
using namespace orvanne::testing;
using orvanne::devservice::Fault;
using GameStatus = CompanionModel::GameStatus;

namespace {

// The log lines written since the test began.
class LogTail {
public:
    LogTail() : m_from(QFile(Log::path()).size()) { Log::flush(); m_from = QFile(Log::path()).size(); }
    QStringList lines() const
    {
        Log::flush();
        QFile file(Log::path());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_from))
            return {};
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // "2025-03-01T18:04:05Z message": the message after the stamp.
            if (const qsizetype space = line.indexOf(' '); space > 0)
                lines << QString::fromUtf8(line.mid(space + 1));
        }
        return lines;
    }

private:
    qint64 m_from;
};

using GamePath = ModelTest;

TEST_F(GamePath, statusFollowsTheWindowAndIsLogged)
{
    LogTail log;
    start();
    EXPECT_EQ(model->game(), GameStatus::waiting);

    game.show(calmFields(QStringLiteral("Elwynn Forest")));
    ASSERT_TRUE(waitUntil([&] { return model->game() == GameStatus::watching; }));
    ASSERT_TRUE(waitForLine(english::greeting));

    game.setPresent(false);
    ASSERT_TRUE(waitUntil([&] { return model->game() == GameStatus::waiting; }));
    game.setPresent(true);
    ASSERT_TRUE(waitUntil([&] { return model->game() == GameStatus::watching; }));
    settle();

    // A painter pitch of 4 pixels; the greeting is said once per run, not per window.
    EXPECT_EQ(log.lines().filter(QStringLiteral("game: ")),
              QStringList({"game: locked(cellPixels: 4.0)", "game: waiting", "game: locked(cellPixels: 4.0)"}));
    EXPECT_EQ(log.lines().filter(QStringLiteral("say: ")), QStringList({"say: " + english::greeting}));
    EXPECT_EQ(spoken, std::vector<QString>({english::greeting}));
}

TEST_F(GamePath, refusedCaptureAsksForPermissionUntilGranted)
{
    game.setPermitted(false);
    start();
    ASSERT_TRUE(waitUntil([&] { return model->game() == GameStatus::needsPermission; }));

    game.setPermitted(true);
    ASSERT_TRUE(waitUntil([&] { return model->game() == GameStatus::waiting; }));

    // Every later check grants again; none of them may undo the lock.
    enterGame(QStringLiteral("Elwynn Forest"));
    settle(500ms);
    EXPECT_EQ(model->game(), GameStatus::watching);
}

TEST_F(GamePath, idleRemarkComesFromTheTick)
{
    start(QStringLiteral("en"), [](CompanionOptions& options) { options.tick = 200ms; });
    enterGame(QStringLiteral("Elwynn Forest"));

    settle(600ms);
    EXPECT_EQ(spoken.size(), 1u) << "an idle remark before the silence was long enough";
    clock.advance(11 * 60);  // past the longest silence the watcher draws
    ASSERT_TRUE(waitUntil([&] { return spoken.size() == 2; }));
    EXPECT_FALSE(spoken.back().isEmpty());
}

TEST_F(GamePath, screenshotModeWiresNothing)
{
    link();
    Preview::on = true;
    const auto restore = qScopeGuard([] { Preview::on = false; });
    auto sources = std::make_shared<std::atomic<int>>(0);
    start(QStringLiteral("en"), [sources](CompanionOptions& options) {
        options.windowSource = [sources, inner = options.windowSource] {
            ++*sources;
            return inner();
        };
    });
    game.show(calmFields(QStringLiteral("Elwynn Forest")));
    settle(800ms);

    EXPECT_EQ(*sources, 0) << "the capture started";
    EXPECT_EQ(model->game(), GameStatus::waiting);
    EXPECT_FALSE(model->linked()) << "the keyring was read in screenshot mode";
    EXPECT_TRUE(spoken.empty());
}

TEST_F(GamePath, aKindWithoutABuiltInLineIsSkipped)
{
    unlink();
    start();
    model->enqueue({.kind = QStringLiteral("no_such_kind")});
    model->enqueue({.kind = QStringLiteral("zone"), .zone = QStringLiteral("Goldmeadow")});
    ASSERT_TRUE(waitForLine(QStringLiteral("This is Goldmeadow.")));
    EXPECT_EQ(spoken, std::vector<QString>({QStringLiteral("This is Goldmeadow.")}));
}

struct LocalCase {
    const char* name;
    QString language;
    QString greeting;
    QString line;
};

void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.name; }

class LocalRemark : public ModelTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalRemark, withoutALinkKeyTheBuiltInLineIsSynthesised)
{
    const LocalCase& c = GetParam();
    unlink();
    start(c.language);
    enterGame(QStringLiteral("Elwynn Forest"));
    EXPECT_EQ(spoken, std::vector<QString>({c.greeting}));

    const auto since = MonitorRecorder::Clock::now();
    game.show(calmFields(QStringLiteral("Goldmeadow")));
    ASSERT_TRUE(waitForLine(c.line));
    EXPECT_TRUE(heard->firstAudible(since).has_value()) << "the line was not heard";
    EXPECT_EQ(model->notice(), std::nullopt);
    EXPECT_EQ(service.requestCount(momentPath), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LocalRemark,
    ::testing::Values(LocalCase{"english", "en", english::greeting, "This is Goldmeadow."},
                      LocalCase{"simplifiedChinese", "zh", "我在，看着呢。", "到Goldmeadow了。"},
                      // Japanese has no table of its own: the English lines, in the Japanese voice.
                      LocalCase{"japanese", "ja", english::greeting, "This is Goldmeadow."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServiceCase {
    const char* name;
    std::function<void(devservice::DevService&)> arrange;
    QString line;
    std::optional<QString> notice;
    bool linked;
    // How long the service's clip is heard, when a clip is what plays.
    std::optional<std::chrono::milliseconds> clip;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class LinkedRemark : public ModelTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(LinkedRemark, theServiceVoiceOrTheFallbackAndItsNotice)
{
    const ServiceCase& c = GetParam();
    link();
    // The greeting meets a spent allowance: it is said locally and leaves a notice behind.
    service.failNext(momentPath, Fault::withStatus(429));
    start();
    enterGame(QStringLiteral("Elwynn Forest"));
    ASSERT_EQ(spoken, std::vector<QString>({english::greeting}));
    ASSERT_EQ(model->notice(), english::allowance);

    c.arrange(service);
    const auto since = MonitorRecorder::Clock::now();
    game.show(calmFields(QStringLiteral("Goldmeadow")));
    ASSERT_TRUE(waitForLine(c.line));

    EXPECT_EQ(model->notice(), c.notice);
    EXPECT_EQ(model->linked(), c.linked);
    EXPECT_GE(service.requestCount(momentPath), 2) << "the zone remark never asked the service";
    const auto first = heard->firstAudible(since);
    ASSERT_TRUE(first.has_value()) << "the line was not heard";
    if (c.clip) {
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(*heard->lastAudible() - *first);
        EXPECT_NEAR(double(span.count()), double(c.clip->count()), 120.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LinkedRemark,
    ::testing::Values(
        ServiceCase{"clipPlays", [](auto&) {}, "Noted: zone.", std::nullopt, true, 1200ms},
        ServiceCase{"serviceLineWithoutAudioIsSynthesised", [](auto& s) { s.setMomentAudio(false); }, "Noted: zone.",
                    std::nullopt, true, std::nullopt},
        ServiceCase{"allowanceSpent", [](auto& s) { s.failNext(momentPath, Fault::withStatus(429)); },
                    "This is Goldmeadow.", english::allowance, true, std::nullopt},
        ServiceCase{"keyRejected", [](auto& s) { s.revokeLinkKeys(); }, "This is Goldmeadow.", english::unlinked, false,
                    std::nullopt},
        // Twice: Qt sends a request again once when a kept-alive connection closes under it.
        ServiceCase{"connectionDropped", [](auto& s) { s.failNext(momentPath, Fault::drop(), 2); }, "This is Goldmeadow.",
                    english::offline, true, std::nullopt},
        ServiceCase{"serverError", [](auto& s) { s.failNext(momentPath, Fault::withStatus(503)); },
                    "This is Goldmeadow.", english::offline, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GamePath, mutedRemarksAreDroppedButStillCountAsSaid)
{
    unlink();
    start();
    enterGame(QStringLiteral("Elwynn Forest"));

    model->setMuted(true);
    const auto since = MonitorRecorder::Clock::now();
    game.show(calmFields(QStringLiteral("Goldmeadow")));
    settle(1500ms);
    EXPECT_EQ(spoken.size(), 1u);
    EXPECT_FALSE(heard->firstAudible(since).has_value());

    // Unmuted within 20 seconds: back and forth, only the zone not just refused is spoken.
    model->setMuted(false);
    game.show(calmFields(QStringLiteral("Elwynn Forest")));
    ASSERT_TRUE(waitForLine(QStringLiteral("This is Elwynn Forest.")));
    game.show(calmFields(QStringLiteral("Goldmeadow")));
    settle(1500ms);
    EXPECT_EQ(spoken.back(), QStringLiteral("This is Elwynn Forest."));
}

} // namespace

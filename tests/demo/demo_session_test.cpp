// The demo session (tools/sim/demo/demo.sim) as the companion hears it: the script played the
// way glimmerlink-sim plays it, painted into frames, written as a PXCF recording and replayed
// by the real glimmerlink-replay, which runs tracker, watcher and repeat gate on a simulated
// clock. A change to the script or to the watcher's rules that silences a remark, reorders
// them or crowds two together shows here.

#include "tools/painter/painter.h"
#include "tools/sim/script.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace glimmerlink {
namespace {

// One frame a simulated second: every wait in the demo is whole seconds, and a recording of
// two passes (about 27 minutes) stays near 30 MB.
constexpr int64_t frameMs = 1000;

QString demoScript()
{
    QFile file(QStringLiteral(DEMO_SCRIPT));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << DEMO_SCRIPT;
    return QString::fromUtf8(file.readAll());
}

// Plays the script `passes` times as glimmerlink-sim --loop does (every step up to a wait, then
// the scene shown for the wait) and appends one frame per simulated second to `path`.
// Returns the length of one pass in seconds.
int64_t record(const QString& text, int passes, const QString& path)
{
    auto parsed = sim::parseScript(text);
    if (const auto* error = std::get_if<sim::ScriptError>(&parsed)) {
        ADD_FAILURE() << "line " << error->line << ": " << error->message.toStdString();
        return 0;
    }
    const sim::Script script = std::get<sim::Script>(std::move(parsed));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));

    sim::Scene scene;
    int64_t passMs = 0;
    for (int pass = 0; pass < passes; ++pass) {
        passMs = 0;
        for (const sim::Step& step : script.steps) {
            if (step.kind != sim::Step::Kind::wait) {
                EXPECT_FALSE(sim::apply(step, scene).has_value());
                continue;
            }
            const auto ms = std::llround(step.seconds * 1000);
            EXPECT_EQ(ms % frameMs, 0) << "a wait of " << step.seconds << " s falls between frames";
            scene.fields.seq = (scene.fields.seq + 1) % 0x10000;  // a new scene, as the sim shows it
            // Just the grid on a strip of scenery: small frames keep the recording small.
            auto image = painter::Image::blank(150, 34, painter::Background::scene, 7);
            painter::paint(image, painter::encode(scene.fields), scene.bars, {.originX = 4, .originY = 4, .pitch = 2});
            const QByteArray record = painter::pxcfRecord(image.frame());
            for (int64_t t = 0; t < ms; t += frameMs)
                out.write(record);
            passMs += ms;
        }
    }
    return passMs / 1000;
}

struct Remark {
    double t;
    std::string kind;
    std::string line;
};

std::vector<Remark> replay(const QString& path, double quietSeconds)
{
    QProcess process;
    process.start(QStringLiteral(REPLAY_PATH),
                  {path, "--interval-ms", QString::number(frameMs), "--quiet-s", QString::number(quietSeconds)});
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::vector<Remark> remarks;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        remarks.push_back({o["t"].toDouble(), o["kind"].toString().toStdString(), o["line"].toString().toStdString()});
    }
    return remarks;
}

using Said = std::vector<std::pair<std::string, std::string>>;  // kind and line, in order

// What she says over one pass. Played again, the session opens back in the forest; the deaths
// of the pass before are less than 15 minutes old, so both count as repeats; and "almost a
// level" was said for level 12 already.
Said pass(bool first)
{
    const std::pair<std::string, std::string> down{"player_dead", "Down... it's fine, I'll walk back with you."};
    const std::pair<std::string, std::string> downAgain{"player_dead_again", "Down again... it's fine, I'm still here."};
    Said said;
    said.emplace_back(first ? std::pair{"linked", "I'm here. Watching."} : std::pair{"zone", "This is Elwynn Forest."});
    said.insert(said.end(), {
        {"zone", "This is Westfall."},
        {"low_hp", "You're low. Careful!"},
        {"rare_target", "A rare! Old Murk-Eye."},
        {"rare_kill", "The rare Old Murk-Eye, down."},
        {"loot_rare", "Murk-Eye's Fin. A blue."},
        first ? down : downAgain,
        {"revived", "Back again."},
        downAgain,
        {"revived", "Back again."},
        {"quest_accepted", "New quest: The Defias Brotherhood."},
        {"quest_turned_in", "The Defias Brotherhood, done."},
    });
    if (first)
        said.emplace_back("level_close", "Almost a level.");
    said.insert(said.end(), {{"level_up", "Level 13."}, {"idle", "I'm here."}});
    return said;
}

// A line read by the speech synthesiser takes 2 to 3 seconds: each remark gets this long
// before the next one comes due.
constexpr double roomForSpeech = 5;

struct SilenceCase {
    const char* name;
    double quietSeconds;  // the silence the companion waits before an idle remark
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class DemoSession : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(DemoSession, SaysEveryRemarkInOrderWithRoomBetweenThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("demo.pxcf");
    const int64_t passSeconds = record(demoScript(), 2, path);
    ASSERT_GT(passSeconds, 0);

    const std::vector<Remark> remarks = replay(path, GetParam().quietSeconds);
    Said said[2];
    for (const Remark& remark : remarks)
        said[remark.t < double(passSeconds) ? 0 : 1].emplace_back(remark.kind, remark.line);
    EXPECT_EQ(said[0], pass(true));
    EXPECT_EQ(said[1], pass(false));

    for (size_t i = 1; i < remarks.size(); ++i) {
        EXPECT_GE(remarks[i].t - remarks[i - 1].t, roomForSpeech)
            << remarks[i - 1].kind << " at " << remarks[i - 1].t << " s, then " << remarks[i].kind << " at "
            << remarks[i].t << " s";
    }
}

// The companion draws each silence anew between 6 and 10 minutes; the quiet stretch at the
// end of the session must bring the idle remark whatever it draws, and only one.
INSTANTIATE_TEST_SUITE_P(Silences, DemoSession,
                         ::testing::Values(SilenceCase{"shortest", 360}, SilenceCase{"longest", 600}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glimmerlink

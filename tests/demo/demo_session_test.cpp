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

#include <algorithm>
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

std::vector<Remark> replay(const QString& path, double quietSeconds, const QStringList& choices = {})
{
    QProcess process;
    process.start(QStringLiteral(REPLAY_PATH),
                  QStringList{path, "--interval-ms", QString::number(frameMs), "--quiet-s", QString::number(quietSeconds)}
                      + choices);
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

// The player's choices over the same session: which of the remarks above she still makes.
struct ChoiceCase {
    const char* name;
    QStringList options;
    Said expected;  // both passes, in order
    // The expected remarks must all be said, in order, but others may come between them.
    bool atLeast = false;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

Said bothPasses()
{
    Said said = pass(true);
    const Said second = pass(false);
    said.insert(said.end(), second.begin(), second.end());
    return said;
}

// Both passes without the remarks of the given kinds.
Said without(std::initializer_list<const char*> kinds)
{
    Said said;
    for (const auto& remark : bothPasses())
        if (std::none_of(kinds.begin(), kinds.end(), [&](const char* k) { return remark.first == k; }))
            said.push_back(remark);
    return said;
}

const std::pair<std::string, std::string> greeted{"linked", "I'm here. Watching."};
const std::pair<std::string, std::string> rareKill{"rare_kill", "The rare Old Murk-Eye, down."};
const std::pair<std::string, std::string> died{"player_dead", "Down... it's fine, I'll walk back with you."};
const std::pair<std::string, std::string> diedAgain{"player_dead_again", "Down again... it's fine, I'm still here."};
const std::pair<std::string, std::string> levelUp{"level_up", "Level 13."};

class DemoSessionChoices : public ::testing::TestWithParam<ChoiceCase> {
protected:
    // One recording for every row: it takes a while to paint.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        passSeconds = record(demoScript(), 2, dir->filePath("demo.pxcf"));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static inline QTemporaryDir* dir = nullptr;
    static inline int64_t passSeconds = 0;
};

TEST_P(DemoSessionChoices, SaysExactlyWhatTheChoiceLetsThrough)
{
    ASSERT_GT(passSeconds, 0);
    const std::vector<Remark> remarks = replay(dir->filePath("demo.pxcf"), 480, GetParam().options);
    Said said;
    for (const Remark& remark : remarks)
        said.emplace_back(remark.kind, remark.line);
    if (!GetParam().atLeast) {
        EXPECT_EQ(said, GetParam().expected);
        return;
    }
    auto next = said.begin();
    for (const auto& remark : GetParam().expected) {
        next = std::find(next, said.end(), remark);
        ASSERT_NE(next, said.end()) << "missing or out of order: " << remark.first << " \"" << remark.second << '"';
        ++next;
    }
    EXPECT_GT(said.size(), GetParam().expected.size()) << "no more idle remarks in a shorter silence";
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DemoSessionChoices,
    ::testing::Values(
        ChoiceCase{"normal", {"--talkativeness", "normal"}, bothPasses()},
        // The two deaths of the second pass are both repeats, 30 s apart: inside the quiet
        // companion's one-minute window, so only the first is said.
        ChoiceCase{"quiet",
                   {"--talkativeness", "quiet"},
                   {greeted, rareKill, died, diedAgain, levelUp, rareKill, diedAgain, levelUp}},
        // A chatty companion drops nothing of the above; her shorter silences (3 to 5
        // minutes) bring more than one idle remark into each quiet stretch.
        ChoiceCase{"chattyShortestSilence", {"--talkativeness", "chatty", "--quiet-s", "180"}, bothPasses(), true},
        ChoiceCase{"chattyLongestSilence", {"--talkativeness", "chatty", "--quiet-s", "300"}, bothPasses(), true},
        ChoiceCase{"mutedTravel", {"--mute", "travel"}, without({"zone", "instance_enter", "taxi", "rest_area"})},
        ChoiceCase{"mutedCombat",
                   {"--mute", "combat"},
                   without({"low_hp", "close_call", "player_dead", "player_dead_again", "revived", "encounter_start",
                            "encounter_kill", "encounter_wipe"})},
        ChoiceCase{"mutedTargets",
                   {"--mute", "targets"},
                   without({"rare_target", "elite_target", "pvp_target", "rare_kill", "elite_kill"})},
        ChoiceCase{"mutedLoot", {"--mute", "loot"}, without({"loot_rare", "loot_epic"})},
        ChoiceCase{"mutedQuests",
                   {"--mute", "quests"},
                   without({"quest_accepted", "quest_accepted_untitled", "quest_turned_in", "quest_turned_in_untitled"})},
        ChoiceCase{"mutedProgress", {"--mute", "progress"}, without({"level_up", "level_close"})},
        ChoiceCase{"mutedCompany", {"--mute", "company"}, without({"group_join", "back_from_afk"})},
        ChoiceCase{"mutedIdle", {"--mute", "idle"}, without({"idle"})},
        ChoiceCase{"quietWithProgressMuted",
                   {"--talkativeness", "quiet", "--mute", "progress"},
                   {greeted, rareKill, died, diedAgain, rareKill, diedAgain}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glimmerlink

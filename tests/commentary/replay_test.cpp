// glimmerlink-replay end to end: a short session painted as the add-on paints it, written as
// a PXCF recording, replayed by the real program.

#include "GlimmerlinkKit/decoding/payload.h"
#include "tools/painter/painter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace glimmerlink {
namespace {

namespace flag {
constexpr int64_t target = 1 << 3;
}

// Level 20, full health, halfway through the level, in Goldmeadow, alone.
Fields calm()
{
    Fields f;
    f.session = 7;
    f.level = 20;
    f.hp = 1000;
    f.power = 65535;
    f.xp = 500;
    f.money = 1234;
    f.mapId = 1429;
    f.zone = "Goldmeadow";
    f.subzone = "Northshire";
    // The add-on still shows the last event from before the companion started: never replayed.
    f.eventType = 2;
    f.eventSeq = 1;
    f.eventText = "Old Business";
    return f;
}

Fields withRare(Fields f)
{
    f.flags |= flag::target;
    f.targetName = "Mossback";
    f.targetHp = 1000;
    f.targetLevel = 22;
    f.targetClass = 2;     // rare
    f.targetReaction = 1;  // hostile
    return f;
}

Fields withEvent(Fields f, int64_t type, int64_t seq, int64_t small, const char* text)
{
    f.eventType = type;
    f.eventSeq = seq;
    f.eventSmall = small;
    f.eventText = text;
    return f;
}

// One frame every 5 simulated seconds (run with --interval-ms 5000).
std::vector<Fields> shortSession()
{
    Fields f = calm();
    std::vector<Fields> frames{f};           // 0 s: the grid is found
    f.zone = "Ironpeak/Vale";
    frames.push_back(f);                     // 5 s: a new zone
    frames.push_back(withRare(f));           // 10 s: a rare targeted
    frames.push_back(f);                     // 15 s: target dropped
    frames.push_back(withRare(f));           // 20 s: the same rare again, held back by the gate
    f = withEvent(f, 4, 2, 4, "Moonsteel Band");
    frames.push_back(f);                     // 25 s: epic loot
    f = withEvent(f, 1, 3, 21, "");
    frames.push_back(f);                     // 30 s: level up
    while (frames.size() < 19)               // until 90 s: quiet, so an idle remark comes due
        frames.push_back(f);
    return frames;
}

QString paintRecording(const QTemporaryDir& dir, const std::vector<Fields>& session)
{
    const painter::Style style{.pitch = 3};
    std::vector<painter::Image> images;
    for (const Fields& fields : session) {
        auto image = painter::Image::blank(240, 60, painter::Background::scene);
        painter::paint(image, painter::encode(fields), {.player = 1.0, .target = 1.0}, style);
        images.push_back(std::move(image));
    }
    std::vector<Frame> frames;
    for (const auto& image : images)
        frames.push_back(image.frame());
    const QString path = dir.filePath("session.pxcf");
    EXPECT_TRUE(painter::writePxcf(path, frames));
    return path;
}

struct Outcome {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

Outcome replay(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(REPLAY_PATH), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

struct ReplayCase {
    const char* name;
    QStringList options;
    std::string expected;
};

// What is said over the first 30 s at 5 s a frame; the rare targeted again at 20 s is held
// back by the gate, and the event shown before the first frame is never replayed.
const std::string firstHalfMinute =
    R"({"kind":"linked","line":"I'm here. Watching.","t":0}
{"kind":"zone","line":"This is Ironpeak/Vale.","t":5,"zone":"Ironpeak/Vale"}
{"kind":"rare_target","line":"A rare! Mossback.","name":"Mossback","t":10}
{"kind":"loot_epic","line":"Moonsteel Band. An epic.","name":"Moonsteel Band","t":25}
{"kind":"level_up","level":21,"line":"Level 21.","t":30}
)";

const ReplayCase replayCases[] = {
    // The last line was spoken at 30 s; ticks come at 60 s and 90 s.
    {"idleOnceTheSilenceHasLasted",
     {"--interval-ms", "5000", "--quiet-s", "60"},
     firstHalfMinute + R"({"kind":"idle","line":"I'm here.","t":90}
)"},
    {"idleAgainAfterEachSilence",
     {"--interval-ms", "5000", "--quiet-s", "30"},
     firstHalfMinute + R"({"kind":"idle","line":"I'm here.","t":60}
{"kind":"idle","line":"I'm here.","t":90}
)"},
    {"noIdleBeforeTheSilenceIsOver", {"--interval-ms", "5000", "--quiet-s", "61"}, firstHalfMinute},
    {"normalIsTheDefault",
     {"--interval-ms", "5000", "--quiet-s", "60", "--talkativeness", "normal"},
     firstHalfMinute + R"({"kind":"idle","line":"I'm here.","t":90}
)"},
    // Only what matters most, and no idle remark however long the silence.
    {"quiet",
     {"--interval-ms", "5000", "--quiet-s", "30", "--talkativeness", "quiet"},
     R"({"kind":"linked","line":"I'm here. Watching.","t":0}
{"kind":"loot_epic","line":"Moonsteel Band. An epic.","name":"Moonsteel Band","t":25}
{"kind":"level_up","level":21,"line":"Level 21.","t":30}
)"},
    // The rare targeted again ten seconds later is said again.
    {"chatty",
     {"--interval-ms", "5000", "--quiet-s", "60", "--talkativeness", "chatty"},
     R"({"kind":"linked","line":"I'm here. Watching.","t":0}
{"kind":"zone","line":"This is Ironpeak/Vale.","t":5,"zone":"Ironpeak/Vale"}
{"kind":"rare_target","line":"A rare! Mossback.","name":"Mossback","t":10}
{"kind":"rare_target","line":"A rare! Mossback.","name":"Mossback","t":20}
{"kind":"loot_epic","line":"Moonsteel Band. An epic.","name":"Moonsteel Band","t":25}
{"kind":"level_up","level":21,"line":"Level 21.","t":30}
{"kind":"idle","line":"I'm here.","t":90}
)"},
    // Without --quiet-s a chatty silence lasts 240 s, past the end of the recording.
    {"chattyDefaultSilence",
     {"--interval-ms", "5000", "--talkativeness", "chatty", "--mute", "targets"},
     R"({"kind":"linked","line":"I'm here. Watching.","t":0}
{"kind":"zone","line":"This is Ironpeak/Vale.","t":5,"zone":"Ironpeak/Vale"}
{"kind":"loot_epic","line":"Moonsteel Band. An epic.","name":"Moonsteel Band","t":25}
{"kind":"level_up","level":21,"line":"Level 21.","t":30}
)"},
    {"twoTopicsMuted",
     {"--interval-ms", "5000", "--quiet-s", "60", "--mute", "travel", "--mute", "loot"},
     R"({"kind":"linked","line":"I'm here. Watching.","t":0}
{"kind":"rare_target","line":"A rare! Mossback.","name":"Mossback","t":10}
{"kind":"level_up","level":21,"line":"Level 21.","t":30}
{"kind":"idle","line":"I'm here.","t":90}
)"},
    {"chinese",
     {"--lang", "zh", "--interval-ms", "5000", "--quiet-s", "60"},
     R"({"kind":"linked","line":"我在，看着呢。","t":0}
{"kind":"zone","line":"到Ironpeak/Vale了。","t":5,"zone":"Ironpeak/Vale"}
{"kind":"rare_target","line":"稀有！Mossback。","name":"Mossback","t":10}
{"kind":"loot_epic","line":"Moonsteel Band。紫色的。","name":"Moonsteel Band","t":25}
{"kind":"level_up","level":21,"line":"21级了。","t":30}
{"kind":"idle","line":"我在呢。","t":90}
)"},
    // At the default 100 ms a frame the session lasts 1.8 s: no tick comes due, and the rare
    // targeted again 0.2 s later is still within the gate's 20 s.
    {"defaults",
     {},
     R"({"kind":"linked","line":"I'm here. Watching.","t":0}
{"kind":"zone","line":"This is Ironpeak/Vale.","t":0.1,"zone":"Ironpeak/Vale"}
{"kind":"rare_target","line":"A rare! Mossback.","name":"Mossback","t":0.2}
{"kind":"loot_epic","line":"Moonsteel Band. An epic.","name":"Moonsteel Band","t":0.5}
{"kind":"level_up","level":21,"line":"Level 21.","t":0.6}
)"},
};

class ReplayTool : public testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(ReplayTool, printsWhatTheCompanionWouldSay)
{
    const QString path = paintRecording(dir, shortSession());
    for (const auto& c : replayCases) {
        const Outcome run = replay(QStringList{path} + c.options);
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(run.out.toStdString(), c.expected) << c.name;
    }
}

TEST_F(ReplayTool, aCutOffRecordingKeepsWhatCameBefore)
{
    const QString path = paintRecording(dir, shortSession());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 record = file.size() / 19;
    ASSERT_TRUE(file.resize(record * 3 + record / 2));  // the fourth frame is cut in half
    file.close();

    const Outcome run = replay({path, "--interval-ms", "5000"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.count('\n'), 3) << run.out.toStdString();  // linked, zone, rare_target
}

struct UsageCase {
    const char* name;
    QStringList arguments;  // "FILE" stands for a readable recording
    int exitCode;
    const char* error;
};

const UsageCase usageCases[] = {
    {"missingFile", {"/nonexistent/session.pxcf"}, 1, "cannot read /nonexistent/session.pxcf"},
    {"noFile", {}, 2, "expected exactly one FILE"},
    {"twoFiles", {"FILE", "FILE"}, 2, "expected exactly one FILE"},
    {"unknownLanguage", {"FILE", "--lang", "fr"}, 2, "--lang must be en or zh"},
    {"zeroInterval", {"FILE", "--interval-ms", "0"}, 2, "--interval-ms must be"},
    {"wordInterval", {"FILE", "--interval-ms", "fast"}, 2, "--interval-ms must be"},
    {"negativeQuiet", {"FILE", "--quiet-s", "-5"}, 2, "--quiet-s must be"},
    {"unknownOption", {"FILE", "--loud"}, 2, "Unknown option"},
    {"unknownTalkativeness", {"FILE", "--talkativeness", "loud"}, 2, "--talkativeness must be quiet, normal or chatty"},
    {"unknownTopic", {"FILE", "--mute", "travel", "--mute", "weather"}, 2, "--mute takes one of travel, combat"},
    {"muteWithoutTopic", {"FILE", "--mute"}, 2, "Missing value after '--mute'"},
};

TEST_F(ReplayTool, refusesBadArgumentsWithAClearMessage)
{
    const QString path = paintRecording(dir, {calm()});
    for (const auto& c : usageCases) {
        QStringList arguments = c.arguments;
        arguments.replaceInStrings("FILE", path);
        const Outcome run = replay(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
        EXPECT_TRUE(run.err.contains(c.error)) << c.name << ": " << run.err.toStdString();
    }
}

} // namespace
} // namespace glimmerlink

// The companion's --decode mode, run as a process over a recording of painted frames.

#include "tools/painter/painter.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace glimmerlink;

namespace {

struct Finished {
    int code;
    QByteArray out, err;
};

Finished companion(const QStringList& arguments)
{
    QProcess process;
    process.start(COMPANION_BINARY, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

Fields westfall()
{
    Fields f;
    f.session = 1;
    f.seq = 1;
    f.flags = 0b1001;  // combat, target
    f.hp = 800;
    f.power = 65535;
    f.level = 42;
    f.xp = 65535;
    f.money = 1050;
    f.targetHp = 65535;
    f.targetLevel = 255;
    f.targetClass = 1;
    f.targetReaction = 2;
    f.targetName = "Defias Bandit";
    f.eventType = 4;
    f.eventSeq = 10;
    f.eventSmall = 4;
    f.eventText = "Sword";
    f.zone = "Westfall";
    f.subzone = "Sentinel Hill";
    return f;
}

// The same player a level later, out of combat with no target, after a second loot, with
// health hidden by the game (the bar shows it).
Fields looted()
{
    Fields f = westfall();
    f.level = 43;
    f.flags = 1 << 14;
    f.hp = 65535;
    f.mapId = 1436;
    f.eventSeq = 12;
    f.eventText = "Thunderfury, Blessed Blade";
    return f;
}

painter::Image painted(const Fields& f, int64_t width, int64_t height, painter::Style style)
{
    auto image = painter::Image::blank(width, height, painter::Background::scene, 5);
    painter::paint(image, painter::encode(f), {0.5, 0.25}, style);
    return image;
}

TEST(DecodeCommand, PrintsEveryChangeOfARecording)
{
    const painter::Style small{.originX = 8, .originY = 6, .pitch = 4};
    const painter::Style large{.originX = 30.3, .originY = 20.6, .pitch = 2.7};
    Fields sameAtHalf = looted();
    sameAtHalf.hp = 500;  // what the bar measured, so the state is unchanged
    Fields tram = sameAtHalf;
    tram.zone = "Deeprun/Tram";

    const std::vector<painter::Image> images{
        painter::Image::blank(1280, 160, painter::Background::scene),  // nothing yet
        painted(westfall(), 1280, 160, small),                          // lock, state
        painted(westfall(), 1280, 160, small),                          // unchanged
        painted(looted(), 1280, 160, small),                            // state, event
        painter::Image::blank(1000, 160),                               // resized, no grid
        painted(sameAtHalf, 2560, 320, large),                          // lock only
        painted(tram, 2560, 320, large),                                // state
    };
    std::vector<Frame> frames;
    for (const auto& image : images)
        frames.push_back(image.frame());

    QTemporaryDir dir;
    const QString path = dir.filePath("session.pxcf");
    ASSERT_TRUE(painter::writePxcf(path, frames));
    {
        // A recording cut off in the middle of a record.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(painter::pxcfRecord(frames[1]).chopped(100));
    }

    const Finished run = companion({"--decode", path});
    EXPECT_EQ(run.code, 0);
    const QList<QByteArray> expected{
        R"({"cell_px":4,"status":"locked","type":"status"})",
        R"({"combat":true,"hp":0.8,"level":42,"map_id":null,"money":1050,"secret_restrictions":false,"subzone":"Sentinel Hill","target":{"classification":"elite","hp":0.25,"level":-1,"name":"Defias Bandit","reaction":"neutral"},"type":"state","xp":null,"zone":"Westfall"})",
        R"({"combat":false,"hp":0.5,"level":43,"map_id":1436,"money":1050,"secret_restrictions":true,"subzone":"Sentinel Hill","type":"state","xp":null,"zone":"Westfall"})",
        R"({"event":"loot","missed":1,"name":"Thunderfury, Blessed Blade","quality":"epic","type":"event"})",
        R"({"status":"searching","type":"status"})",
        R"({"cell_px":2.7,"status":"locked","type":"status"})",
        R"({"combat":false,"hp":0.5,"level":43,"map_id":1436,"money":1050,"secret_restrictions":true,"subzone":"Sentinel Hill","type":"state","xp":null,"zone":"Deeprun\/Tram"})",
    };
    const QList<QByteArray> lines = run.out.split('\n');
    ASSERT_EQ(lines.size(), expected.size() + 1) << run.out.toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;
    EXPECT_EQ(lines.last(), "");
}

// The decode pass takes the first --decode followed by a path, wherever it stands. (Arguments
// without one fall through to the other modes and the application, which are not this test's.)
TEST(DecodeCommand, TheFirstDecodeSwitchWithAPathPicksTheMode)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.pxcf");
    ASSERT_TRUE(painter::writePxcf(empty, {}));
    const struct {
        const char* name;
        QStringList arguments;
        int code;
    } cases[] = {
        {"after_other_arguments", {"--verbose", "--decode", empty}, 0},
        {"first_of_two", {"--decode", empty, "--decode", dir.filePath("missing.pxcf")}, 0},
        {"unreadable_file", {"--decode", dir.filePath("missing.pxcf")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = companion(c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, "");
    }
}

} // namespace

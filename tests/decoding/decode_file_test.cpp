#include "GlimmerlinkKit/decoding/decode_file.h"
#include "tests/decoding/fixtures.h"
#include "tests/decoding/trickle_device.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace glimmerlink;
using glimmerlink::testing::paintedFrame;
using glimmerlink::testing::sampleFields;
using glimmerlink::testing::TrickleDevice;

namespace {

struct JsonCase {
    const char* name;
    Tracker::Output output;
    const char* line;
};

GameState plainState()
{
    GameState s;
    s.level = 12;
    s.hp = 0.5;
    s.money = 42;
    s.zone = "Dun Morogh";
    s.subzone = "";
    return s;
}

class Json : public ::testing::TestWithParam<JsonCase> {};

TEST_P(Json, WritesOneCompactSortedLine)
{
    EXPECT_EQ(DecodeFile::json(GetParam().output).toStdString(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Json,
    ::testing::Values(
        JsonCase{"waiting", Tracker::Status::waiting(), R"({"status":"waiting","type":"status"})"},
        JsonCase{"searching", Tracker::Status::searching(), R"({"status":"searching","type":"status"})"},
        JsonCase{"locked_rounds_cell_px", Tracker::Status::locked(12.3456), R"({"cell_px":12.35,"status":"locked","type":"status"})"},
        JsonCase{"locked_rounds_half_up", Tracker::Status::locked(2.125), R"({"cell_px":2.13,"status":"locked","type":"status"})"},
        JsonCase{"locked_whole", Tracker::Status::locked(4.0), R"({"cell_px":4,"status":"locked","type":"status"})"},
        JsonCase{"state_without_target_or_map", plainState(),
                 R"({"combat":false,"hp":0.5,"level":12,"map_id":null,"money":42,"secret_restrictions":false,"subzone":"","type":"state","xp":null,"zone":"Dun Morogh"})"},
        JsonCase{"state_with_target_and_slash", [] {
                     GameState s = plainState();
                     s.zone = "Ahn'Qiraj/Gates";
                     s.mapId = 1429;
                     s.xp = 0.125;
                     s.combat = true;
                     s.target = Target{"Rag \"the\" Firelord", -1, 1.0, "worldboss", std::nullopt, false, false};
                     return Tracker::Output(s);
                 }(),
                 R"({"combat":true,"hp":0.5,"level":12,"map_id":1429,"money":42,"secret_restrictions":false,"subzone":"","target":{"classification":"worldboss","hp":1,"level":-1,"name":"Rag \"the\" Firelord","reaction":null},"type":"state","xp":0.125,"zone":"Ahn'Qiraj\/Gates"})"},
        JsonCase{"event_missed", [] {
                     GameEvent e;
                     e.kind = "loot";
                     e.name = "Hearthstone";
                     e.quality = "common";
                     e.missed = 3;
                     return Tracker::Output(e);
                 }(),
                 R"({"event":"loot","missed":3,"name":"Hearthstone","quality":"common","type":"event"})"},
        JsonCase{"event_bare", [] {
                     GameEvent e;
                     e.kind = "player_dead";
                     return Tracker::Output(e);
                 }(),
                 R"({"event":"player_dead","missed":null,"name":null,"quality":null,"type":"event"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the decode command over the bytes and returns its exit code and what it printed.
std::pair<int, std::string> decode(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("frames.pxcf");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    FILE* out = std::tmpfile();
    const int code = DecodeFile::run(path, out);
    std::rewind(out);
    std::string printed;
    for (int c; (c = std::fgetc(out)) != EOF;)
        printed += char(c);
    std::fclose(out);
    return {code, printed};
}

class DecodeRun : public ::testing::Test {
protected:
    painter::Image image = paintedFrame(painter::encode(sampleFields()));
    QByteArray record = painter::pxcfRecord(image.frame());
    std::string firstLines = [this] {
        Tracker tracker;
        std::string lines;
        for (const auto& o : tracker.feed(image.frame()))
            lines += DecodeFile::json(o).toStdString() + "\n";
        return lines;
    }();

    // A record header for the given geometry, with no pixels after it.
    static QByteArray header(uint32_t width, uint32_t height, uint32_t bytesPerRow)
    {
        QByteArray h("PXCF");
        for (uint32_t v : {width, height, bytesPerRow})
            for (int i = 0; i < 4; ++i)
                h.append(char(v >> (8 * i)));
        return h;
    }
};

TEST_F(DecodeRun, OneFramePrintsLockAndStateOnly)
{
    EXPECT_EQ(firstLines.substr(0, firstLines.find('\n')), R"({"cell_px":4,"status":"locked","type":"status"})");
    EXPECT_EQ(std::count(firstLines.begin(), firstLines.end(), '\n'), 2);
    EXPECT_EQ(decode(record), std::pair(0, firstLines));
}

TEST_F(DecodeRun, StopsQuietlyAtWhatIsNotARecord)
{
    QByteArray wrongMagic = record;
    wrongMagic[3] = 'G';
    const struct {
        const char* name;
        QByteArray bytes;
        std::string printed;
    } cases[] = {
        {"empty_file", {}, ""},
        {"same_frame_twice", record + record, firstLines},
        {"wrong_magic_second", record + wrongMagic + record, firstLines},
        {"wrong_magic_first", wrongMagic + record, ""},
        {"truncated_pixels", record.left(record.size() - 1), ""},
        {"short_trailing_header", record + QByteArray("PXCF\1\0\0"), firstLines},
        {"rows_narrower_than_pixels", header(100, 1, 399) + QByteArray(399, '\xff') + record, ""},
        {"rows_beyond_the_file", header(1280, 0xFFFFFFFF, 0xFFFFFFFF) + record, ""},
        {"zero_sized_frame_then_a_real_one", header(0, 0, 0) + record, firstLines},
        // 4096 × 4097 pixels: over the 64 MiB a record may hold, whatever follows.
        {"record_larger_than_any_capture", record + header(4096, 4097, 16384) + record, firstLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), std::pair(0, c.printed));
    }
}

// Whatever pieces a pipe hands the bytes out in, the same lines come out.
TEST_F(DecodeRun, ReadsRecordsSplitAnywhere)
{
    Fields later = sampleFields();
    later.level += 1;
    const QByteArray recording =
        record + painter::pxcfRecord(paintedFrame(painter::encode(later)).frame()) + record.chopped(7);
    const auto [code, whole] = decode(recording);
    ASSERT_EQ(code, 0);
    ASSERT_GT(std::count(whole.begin(), whole.end(), '\n'), 2);
    for (const qint64 step : {1, 3, 15, 16, 17, 4099}) {
        SCOPED_TRACE(step);
        TrickleDevice device(reinterpret_cast<const uint8_t*>(recording.constData()), size_t(recording.size()), step);
        FILE* out = std::tmpfile();
        EXPECT_EQ(DecodeFile::decode(device, out), Pxcf::End::finished);
        std::rewind(out);
        std::string printed;
        for (int c; (c = std::fgetc(out)) != EOF;)
            printed += char(c);
        std::fclose(out);
        EXPECT_EQ(printed, whole);
    }
}

// A full disk: the lines were lost, so the command must not report success.
TEST_F(DecodeRun, OutputThatCannotBeWrittenExitsWith1)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
        int code;
    } cases[] = {
        {"lines_to_write", record, 1},
        {"nothing_to_write", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(DecodeFile::run(path, full), c.code);
        std::fclose(full);
    }
}

TEST(DecodeFile, AnUnreadableFileExitsWith1)
{
    QTemporaryDir dir;
    FILE* out = std::tmpfile();
    EXPECT_EQ(DecodeFile::run(dir.filePath("missing.pxcf"), out), 1);
    EXPECT_EQ(DecodeFile::run(dir.path(), out), 1);  // a folder
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

} // namespace

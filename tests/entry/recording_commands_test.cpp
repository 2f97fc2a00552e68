// The two programs that read a recording, run as processes: `orvanne-companion --decode` and
// `glimmerlink-replay`. Both read record by record, so a recording from a pipe that does not end
// runs in constant memory, and both fail when their output cannot be written.

#include "tools/painter/painter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace glimmerlink;

namespace {

struct Program {
    const char* name;
    const char* binary;
    QStringList arguments;  // the recording's path follows
    QByteArray firstLine;   // what the painted game makes it print first
};

const Program programs[] = {
    {"decode", COMPANION_BINARY, {"--decode"}, R"({"cell_px":4,"status":"locked","type":"status"})"},
    {"replay", REPLAY_BINARY, {}, R"({"kind":"linked","line":"I'm here. Watching.","t":0})"},
};

// A 1280 × 160 capture with the grid in it, as one PXCF record.
QByteArray paintedRecord()
{
    Fields f;
    f.session = 3;
    f.level = 30;
    f.hp = 1000;
    f.zone = "Westfall";
    auto image = painter::Image::blank(1280, 160, painter::Background::scene, 9);
    painter::paint(image, painter::encode(f), {1.0, 0.0}, {.originX = 8, .originY = 6, .pitch = 4});
    return painter::pxcfRecord(image.frame());
}

// Peak resident memory of a running process, in bytes.
std::optional<qint64> peakResident(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return std::nullopt;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
constexpr bool addressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool addressSanitizer = false;
#endif

class RecordingCommand : public ::testing::TestWithParam<Program> {};

// 384 MiB of recording through a pipe, more than the process may hold: it must keep going, hold
// no more at the end than after the first few frames, and print what a short recording prints.
TEST_P(RecordingCommand, ReadsAnEndlessPipeInConstantMemory)
{
    constexpr qint64 streamed = qint64(384) << 20;
    constexpr qint64 warmUp = qint64(32) << 20;
    const QByteArray record = paintedRecord();

    QProcess process;
    QStringList arguments = GetParam().arguments;
    arguments << QStringLiteral("/dev/stdin");
    if (addressSanitizer) {
        // The sanitizer reserves terabytes of shadow memory up front, which no data limit admits;
        // the peak resident memory below still tells.
        process.start(QString::fromLatin1(GetParam().binary), arguments);
    } else {
        // A data limit below what is streamed, so that reading the whole input fails outright
        // instead of taking the machine's memory.
        process.start(QStringLiteral("prlimit"),
                      QStringList{QStringLiteral("--data=%1").arg(qint64(256) << 20), QStringLiteral("--"),
                                  QString::fromLatin1(GetParam().binary)} + arguments);
    }
    ASSERT_TRUE(process.waitForStarted(30000));

    std::optional<qint64> afterWarmUp;
    for (qint64 written = 0; written < streamed; written += record.size()) {
        process.write(record);
        // One record in flight at a time: the test's own memory stays flat too.
        while (process.bytesToWrite() > 0) {
            if (!process.waitForBytesWritten(60000)) {
                FAIL() << "the program stopped reading after " << written << " bytes: "
                       << process.readAllStandardError().toStdString();
            }
        }
        if (!afterWarmUp && written >= warmUp)
            afterWarmUp = peakResident(process.processId());
    }
    const std::optional<qint64> atEnd = peakResident(process.processId());
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(120000));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput().split('\n').first(), GetParam().firstLine);
    ASSERT_TRUE(afterWarmUp && atEnd);
    EXPECT_LT(*atEnd - *afterWarmUp, qint64(32) << 20)
        << "peak resident memory " << *afterWarmUp << " bytes after " << warmUp << " bytes read, "
        << *atEnd << " after " << streamed;
}

// A full disk: what was decoded is lost, so the program must say so and exit 1.
TEST_P(RecordingCommand, OutputThatCannotBeWrittenExitsWith1)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("game.pxcf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(paintedRecord());
    file.close();

    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "to /dev/full" : "to a pipe");
        QProcess process;
        if (full)
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QString::fromLatin1(GetParam().binary), GetParam().arguments + QStringList{path});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), full ? 1 : 0) << err.toStdString();
        EXPECT_EQ(err.contains("cannot write"), full) << err.toStdString();
        if (!full)
            EXPECT_EQ(process.readAllStandardOutput().split('\n').first(), GetParam().firstLine);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RecordingCommand, ::testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

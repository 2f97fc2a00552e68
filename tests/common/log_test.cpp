#include "OrvanneCompanion/common/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace orvanne;

namespace {

// The log's path is fixed at its first use, so the whole binary shares one state folder.
class StateFolder : public ::testing::Environment {
public:
    void SetUp() override { qputenv("XDG_STATE_HOME", m_dir.path().toUtf8()); }

private:
    QTemporaryDir m_dir;
};
const auto* const stateFolder = ::testing::AddGlobalTestEnvironment(new StateFolder);

QByteArray readLog()
{
    QFile file(Log::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeLogBytes(qint64 size)
{
    QDir().mkpath(QFileInfo(Log::path()).absolutePath());
    QFile file(Log::path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
}

const QRegularExpression lineShape(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.*)\n$)"),
                                   QRegularExpression::DotMatchesEverythingOption);

} // namespace

TEST(Log, LivesInTheStateFolder)
{
    EXPECT_EQ(Log::path(), qEnvironmentVariable("XDG_STATE_HOME") + "/Orvanne/Orvanne Companion.log");
}

TEST(Log, LineIsUtcSecondsTimestampSpaceMessage)
{
    QFile::remove(Log::path());
    const QString message = QStringLiteral("say: Für dich, 勇者 ✨");
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
    Log::write(message);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    Log::flush();

    const QString text = QString::fromUtf8(readLog());
    const QRegularExpressionMatch match = lineShape.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    EXPECT_EQ(match.captured(2), message);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
    EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// The file is deleted only once it has grown past the limit; the limit itself is kept.
TEST(Log, SizeRule)
{
    struct Case {
        const char* name;
        qint64 existing; // -1: no file, and no folder either
        bool keepsOldBytes;
    };
    const Case cases[] = {
        {"no file: created with the one line", -1, false},
        {"empty file: line appended", 0, true},
        {"exactly 1,000,000 bytes: line appended", 1'000'000, true},
        {"1,000,001 bytes: deleted, then only the new line", 1'000'001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing < 0)
            QDir(QFileInfo(Log::path()).absolutePath()).removeRecursively();
        else
            writeLogBytes(c.existing);

        Log::write(QStringLiteral("launched 0.1.0"));
        Log::flush();

        const QByteArray text = readLog();
        const qint64 old = c.keepsOldBytes ? c.existing : 0;
        ASSERT_GE(text.size(), old);
        EXPECT_EQ(text.left(old), QByteArray(old, 'x'));
        EXPECT_TRUE(lineShape.match(QString::fromUtf8(text.mid(old))).hasMatch()) << text.mid(old).toStdString();
        EXPECT_TRUE(text.endsWith(" launched 0.1.0\n"));
    }
}

// Callers on many threads at once: every line lands whole, once, and each thread's lines in
// the order it wrote them.
TEST(Log, ConcurrentWritersLoseAndTearNothing)
{
    QFile::remove(Log::path());
    constexpr int threads = 8;
    constexpr int perThread = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                Log::write(QStringLiteral("writer %1 line %2 %3").arg(t).arg(i).arg(QString(40, QChar(u'ß'))));
        });
    }
    for (std::thread& w : writers)
        w.join();
    Log::flush();

    const QList<QByteArray> lines = readLog().split('\n');
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    EXPECT_TRUE(lines.back().isEmpty());
    std::vector<int> next(threads, 0);
    const QRegularExpression shape(QStringLiteral(R"(^\S+Z writer (\d) line (\d+) ß{40}$)"));
    for (qsizetype n = 0; n + 1 < lines.size(); ++n) {
        const QRegularExpressionMatch m = shape.match(QString::fromUtf8(lines[n]));
        ASSERT_TRUE(m.hasMatch()) << lines[n].toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++) << "writer " << t << " out of order";
    }
}

TEST(Log, FileWorkRunsOnTheNamedWriterThread)
{
    Log::write(QStringLiteral("hello"));
    Log::flush();
    bool found = false;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "tarsel.companio")
            found = true;
    }
    EXPECT_TRUE(found);
}

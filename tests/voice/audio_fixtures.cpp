#include "tests/voice/audio_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace orvanne::testing {
namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString makeTone(double seconds, const QString& extension)
{
    const QString path = folder().filePath(QStringLiteral("tone-%1.%2").arg(seconds).arg(extension));
    if (!QFile::exists(path))
        run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                    QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                    QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                                    QStringLiteral("0.5")});
    return path;
}

} // namespace

QByteArray toneMp3(double seconds, int kbps)
{
    const QString mp3 = folder().filePath(QStringLiteral("tone-%1-%2.mp3").arg(seconds).arg(kbps));
    if (!QFile::exists(mp3))
        run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("--cbr"), QStringLiteral("-b"), QString::number(kbps),
                                     makeTone(seconds, QStringLiteral("wav")), mp3});
    return readAll(mp3);
}

QByteArray toneFile(double seconds, const QString& extension)
{
    return readAll(makeTone(seconds, extension));
}

QString writeTemporary(const QString& name, const QByteArray& bytes)
{
    const QString path = folder().filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

} // namespace orvanne::testing

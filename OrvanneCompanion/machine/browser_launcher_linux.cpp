#include "OrvanneCompanion/machine/browser_launcher.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

namespace orvanne::BrowserLauncher {

std::optional<QString> find()
{
    if (qEnvironmentVariableIsSet("ORVANNE_CHROME")) {
        const QFileInfo chosen(qEnvironmentVariable("ORVANNE_CHROME"));
        if (chosen.isFile() && chosen.isExecutable())
            return chosen.absoluteFilePath();
        return std::nullopt;
    }
    for (const char* name : {"google-chrome-stable", "google-chrome", "chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return std::nullopt;
}

std::variant<qint64, QString> launch(const QString& program, const QStringList& arguments, bool activate)
{
    // Chrome's own sandbox refuses to run as root (as CI does); only then is it switched off.
    QStringList all = arguments;
    if (::geteuid() == 0)
        all.prepend(QStringLiteral("--no-sandbox"));
    // A second launch on the same profile hands its arguments to the running instance, which
    // opens a window in front; a first launch comes to the front by itself. There is no
    // separate activation step on X11.
    Q_UNUSED(activate);
    QProcess process;
    process.setProgram(program);
    process.setArguments(all);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return QStringLiteral("could not start %1").arg(program);
    return pid;
}

bool ended(qint64 pid)
{
    if (pid <= 0)
        return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    // A detached process is reparented; until its new parent reaps it, it lingers as a zombie.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

} // namespace orvanne::BrowserLauncher

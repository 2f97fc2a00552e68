// The XDG autostart entry: a desktop file in the user's own autostart folder, written when the
// player turns the choice on and removed when it is turned off. Nothing is installed for every
// user: the choice is the player's alone.

#include "OrvanneCompanion/model/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace orvanne {

namespace {

// A path in an Exec key is quoted, with the characters the desktop entry format reserves inside
// quotes escaped, so a program in a folder with spaces still starts.
QString quotedForExec(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The whole value is a desktop-entry string too: its backslashes are escaped once more.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

QString Autostart::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/orvanne-companion.desktop");
}

bool Autostart::enabled()
{
    // A desktop's own settings may switch an entry off by marking it hidden rather than
    // deleting it.
    const QString path = entryPath();
    if (!QFileInfo::exists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(4096).trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

bool Autostart::setEnabled(bool on, const QString& program)
{
    const QString path = entryPath();
    if (!on)
        return !QFileInfo::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const QString exec = quotedForExec(program);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // TryExec: once the program is uninstalled, the session skips the entry instead of
    // failing to start it at every login.
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Orvanne Companion\n"
                              "Comment=Starts the companion in the tray when you log in\n"
                              "Exec=%1 --background\n"
                              "TryExec=%2\n"
                              "Icon=orvanne-companion\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(exec, program);
    file.write(entry.toUtf8());
    return file.commit();
}

}  // namespace orvanne

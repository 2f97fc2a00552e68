// The process entry point: a command-line mode when the arguments ask for one, else the
// application.

#include "GlimmerlinkKit/decoding/decode_file.h"
#include "GlimmerlinkKit/service/http_exchange.h"
#include "OrvanneCompanion/entry/app_delegate.h"
#include "OrvanneCompanion/common/owned_wait.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/entry/single_instance.h"
#include "OrvanneCompanion/entry/termination.h"
#include "OrvanneCompanion/ui/panel_host.h"
#include "OrvanneCompanion/ui/preview_shots.h"
#include "OrvanneCompanion/voice/play_file.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QString>

#include <cstdio>
#include <cstring>
#include <optional>

namespace orvanne {

namespace {

// A command-line mode: its switch, and what runs it with the argument after the switch. The
// result is the process's exit code.
struct Mode {
    const char* flag;
    int (*run)(int argc, char** argv, const QString& value);
};

int decode(int, char**, const QString& path)
{
    return glimmerlink::DecodeFile::run(path);
}

// Playing runs on an event loop: the pauses between chunks and the end of playback come
// through it. No application object beyond that.
int play(int argc, char** argv, const QString& path)
{
    QCoreApplication app(argc, argv);
    return QCoro::waitFor(PlayFile::run(path));
}

// Who we are to the desktop: the window class matches the .desktop file, and the version
// shown in the panel's footer is the build's.
void identify()
{
    QCoreApplication::setApplicationName(QStringLiteral("orvanne-companion"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANNE_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvanne"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanne-companion"));
}

// Screenshots of the panel. The flag goes up before anything else exists, so no store,
// capture, key monitor or network loop is ever started in this mode.
int previewShots(int argc, char** argv, const QString& dir)
{
    Preview::on = true;
    // Rendered by the CPU: a screenshot needs no display or graphics driver.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    identify();
    return QCoro::waitFor(Preview::shots(dir));
}

// Checked in this order; each mode owns its whole process run.
constexpr Mode modes[] = {
    {"--decode", decode},
    {"--play", play},
    {"--preview-shots", previewShots},
};

// Whether `flag` is among the arguments.
bool given(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    return false;
}

// The application: tray icon and panel, running until quit from the panel or by the session.
// Started with --background (as the session starts it at login) it comes up in the tray only.
int application(int argc, char** argv)
{
    const bool background = given(argc, argv, "--background");
    const QByteArray token = SingleInstance::activationToken();
    // The tray icon is a widgets class, so the application object is the widgets one.
    QApplication app(argc, argv);
    identify();
    SingleInstance instance;
    if (!instance.claim(!background, token))
        return 0;
    // Closing the panel leaves the companion running in the tray.
    app.setQuitOnLastWindowClosed(false);
    PanelHost::prepare();

    int result = 0;
    {
        AppDelegate delegate;
        QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::showPanel);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::terminate);
        onTermination([] { QCoreApplication::quit(); });
        delegate.launch(!background);
        result = app.exec();
    }
    settleBeforeExit();
    // A remark or an answer asked for just before the quit is still on its way.
    glimmerlink::service::windDown();
    return result;
}

// The argument after the first one equal to `flag`; absent when the flag is missing or last.
std::optional<QString> valueOf(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return i + 1 < argc ? std::optional(QFile::decodeName(argv[i + 1])) : std::nullopt;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    for (const Mode& mode : modes)
        if (const auto value = valueOf(argc, argv, mode.flag))
            return mode.run(argc, argv, *value);
    return application(argc, argv);
}

} // namespace orvanne

int main(int argc, char** argv)
{
    return orvanne::main(argc, argv);
}

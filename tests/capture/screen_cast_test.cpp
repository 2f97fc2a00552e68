// The desktop's screen sharing through the real portal front end (xdg-desktop-portal) on the
// test session bus, with a stand-in desktop back end (portal_standin.py) in place of the
// desktop's chooser, and the stand-in video node as what the user shares: the whole client path
// (D-Bus requests, the restore token, a cancelled chooser, the PipeWire remote and its node) runs
// for real.

#include "OrvanneCompanion/capture/game_capture.h"
#include "OrvanneCompanion/capture/screen_cast_portal.h"
#include "OrvanneCompanion/capture/source_chain.h"
#include "tests/capture/observed_capture.h"
#include "tests/capture/pipewire_stack.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using orvanne::CaptureOrigin;
using orvanne::GameCapture;
using namespace orvanne::test;
using namespace orvanne::ScreenCastPortal;
using namespace std::chrono_literals;

namespace {

constexpr auto steadyState = "set session=3 level=42 hp=0.5 zone=\"Shared Zone\"\nwait 3600\n";
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

bool registered(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}

// The portal front end with our stand-in desktop behind it, sharing `node` when the user picks.
class PortalDesktop {
public:
    PortalDesktop(const PipeWireStack& stack, uint32_t node)
    {
        const QString backendName = QStringLiteral("org.freedesktop.impl.portal.desktop.orvannetest");
        QFile portal(m_dir.filePath(QStringLiteral("orvannetest.portal")));
        portal.open(QIODevice::WriteOnly);
        portal.write("[portal]\nDBusName=" + backendName.toUtf8()
                     + "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;\nUseIn=orvannetest\n");
        portal.close();
        choose("pick");

        QProcessEnvironment environment = stack.environment();
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_dir.path());
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("orvannetest"));
        // The back end first: a front end that starts without it remembers it as missing.
        m_backend.setProcessEnvironment(environment);
        m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_backend.start(QStringLiteral(ORVANNE_PORTAL_STANDIN_PATH),
                        {"--name", backendName, "--node", QString::number(node), "--choice", choicePath(), "--log",
                         logPath()});
        EXPECT_TRUE(m_backend.waitForReadyRead(10000)) << "the stand-in portal back end did not start";
        m_frontend.setProcessEnvironment(environment);
        m_frontend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_frontend.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("--replace")});
        EXPECT_TRUE(waitUntil([] { return registered(portalService); }, 15s)) << "xdg-desktop-portal did not start";
    }
    ~PortalDesktop()
    {
        for (QProcess* process : {&m_frontend, &m_backend}) {
            process->terminate();
            process->waitForFinished(5000);
        }
        waitUntil([] { return !registered(portalService); }, 5s);
    }

    void choose(const char* what)
    {
        QFile file(choicePath());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(what);
    }

    QStringList asked() const
    {
        QFile file(logPath());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString choicePath() const { return m_dir.filePath(QStringLiteral("choice")); }
    QString logPath() const { return m_dir.filePath(QStringLiteral("log")); }

    QTemporaryDir m_dir;
    QProcess m_backend;
    QProcess m_frontend;
};

std::variant<Cast, Failure> startCast(const QString& restoreToken)
{
    return QCoro::waitFor(start(restoreToken));
}

TEST(ScreenCast, capturesWhatTheUserShared)
{
    PipeWireStack stack;
    VideoNode shared(stack, {"--name", "screen"}, steadyState);
    PortalDesktop desktop(stack, shared.id());

    auto result = startCast({});
    ASSERT_TRUE(std::holds_alternative<Cast>(result)) << "failure " << int(std::get<Failure>(result));
    Cast cast = std::get<Cast>(result);
    EXPECT_EQ(cast.node, shared.id());
    EXPECT_FALSE(cast.restoreToken.isEmpty());

    GameCapture capture(&orvanne::x11WindowSource, {.check = 300ms, .frame = 100ms});
    Observed observed(capture);
    capture.addSource(source(cast));
    capture.start();
    ASSERT_TRUE(observed.waitFor([](const Observed& o) { return o.m_frames.size() >= 3; }));
    EXPECT_TRUE(stateIs(observed.lastState(), 42, "Shared Zone"));
    observed.read([](const Observed& o) {
        EXPECT_EQ(o.m_origins.front(), (CaptureOrigin{CaptureOrigin::Kind::screenShare, QStringLiteral("screen")}));
        return 0;
    });
}

TEST(ScreenCast, restoreTokenSkipsTheChooser)
{
    PipeWireStack stack;
    VideoNode shared(stack, {"--name", "screen"}, steadyState);
    PortalDesktop desktop(stack, shared.id());
    auto first = startCast({});
    ASSERT_TRUE(std::holds_alternative<Cast>(first));
    const Cast cast = std::get<Cast>(first);
    ::close(cast.fd);
    close(cast.session);

    // Had the desktop asked again, the user would have said no this time.
    desktop.choose("cancel");
    auto second = startCast(cast.restoreToken);
    ASSERT_TRUE(std::holds_alternative<Cast>(second));
    ::close(std::get<Cast>(second).fd);
    close(std::get<Cast>(second).session);
    EXPECT_EQ(desktop.asked(), (QStringList{"select asked", "select restored"}));
}

TEST(ScreenCast, dismissedChooserIsCancelled)
{
    PipeWireStack stack;
    VideoNode shared(stack, {"--name", "screen"}, steadyState);
    PortalDesktop desktop(stack, shared.id());
    desktop.choose("cancel");
    auto result = startCast({});
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    EXPECT_EQ(std::get<Failure>(result), Failure::cancelled);
}

}  // namespace

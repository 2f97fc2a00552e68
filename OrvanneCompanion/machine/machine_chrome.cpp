#include "OrvanneCompanion/machine/machine_chrome.h"

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/machine/browser_launcher.h"
#include "OrvanneCompanion/machine/port_owner.h"
#include "OrvanneCompanion/machine/relay_socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace std::chrono_literals;

namespace orvanne::MachineChrome {

namespace {

constexpr auto healthTimeout = 2s;
constexpr int startChecks = 60;
constexpr int shutdownChecks = 40;
constexpr auto checkInterval = 250ms;
constexpr auto afterShutdown = 1500ms;

QString failureText(Failure failure)
{
    switch (failure) {
    case Failure::missing: return QStringLiteral("Chrome is not installed");
    case Failure::didNotStart: return QStringLiteral("Chrome did not open its debugging endpoint");
    }
    return {};
}

// DevTools lives on the loopback address only; a proxy from the environment must never see it.
QNetworkAccessManager& loopbackSession()
{
    static QNetworkAccessManager* session = [] {
        auto* s = new QNetworkAccessManager(QCoreApplication::instance());
        s->setProxy(QNetworkProxy::NoProxy);
        return s;
    }();
    return *session;
}

// The profile holds the sites' cookies and the debugging port file: the user's alone, made
// so whatever the umask, and tightened when an earlier version left it open.
void makeProfile()
{
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString path = profile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QDir().mkdir(path, ownerOnly))
        QFile::setPermissions(path, ownerOnly);
}

QStringList commonArguments()
{
    return {QStringLiteral("--user-data-dir=") + profile()};
}

std::variant<qint64, QString> launch(const QStringList& arguments, bool activate)
{
    const auto program = appURL();
    if (!program)
        throw Error(Failure::missing);
    return BrowserLauncher::launch(*program, arguments, activate);
}

} // namespace

Error::Error(Failure f) : std::runtime_error(failureText(f).toStdString()), failure(f) { }
Error::Error(const QString& launchError) : std::runtime_error(launchError.toStdString()) { }

bool RunningBrowser::terminated() const
{
    return BrowserLauncher::ended(m_pid);
}

void RunningBrowser::activate() const
{
    if (const auto program = appURL())
        (void)BrowserLauncher::launch(*program, commonArguments(), true);
}


std::optional<QString> appURL()
{
    return BrowserLauncher::find();
}

QString profile()
{
    static const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Orvanne/Browser");
    return path;
}

QString endpointFile()
{
    return profile() + QStringLiteral("/DevToolsActivePort");
}

std::optional<Endpoint> endpoint()
{
    QFile file(endpointFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto found = parseEndpoint(file.readAll());
    // A file left by a browser that has gone names a port anyone on this computer may have
    // taken since; only a listener of our own user is the agent's browser.
    if (found && !PortOwner::heldByThisUser(found->port)) {
        Log::write(QStringLiteral("machine browser: port %1 is not held by this user; not used").arg(found->port));
        return std::nullopt;
    }
    return found;
}

QCoro::Task<bool> alive(int port)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/json/version").arg(port)));
    request.setTransferTimeout(std::chrono::milliseconds(healthTimeout).count());
    std::unique_ptr<QNetworkReply> reply(loopbackSession().get(request));
    co_await reply.get();
    co_return reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

QCoro::Task<QUrl> ensure(bool activate)
{
    if (!activate) {
        if (const auto found = endpoint(); found && co_await alive(found->port))
            co_return found->webSocketUrl();
    }
    if (!appURL())
        throw Error(Failure::missing);
    makeProfile();
    const auto before = endpoint();
    const bool running = before && co_await alive(before->port);
    // A file left by an earlier run must not pass for the instance about to start.
    if (!running)
        QFile::remove(endpointFile());
    const auto launched = launch(debuggingArguments(), activate);
    if (const auto* error = std::get_if<QString>(&launched))
        throw Error(*error);
    for (int check = 0; check < startChecks; ++check) {
        if (const auto found = endpoint(); found && co_await alive(found->port))
            co_return found->webSocketUrl();
        co_await QCoro::sleepFor(checkInterval);
    }
    throw Error(Failure::didNotStart);
}

QCoro::Task<> closeDebugging()
{
    const auto found = endpoint();
    if (!found || !co_await alive(found->port))
        co_return;
    RelaySocket socket(QNetworkRequest(found->webSocketUrl()), true);
    socket.resume();
    (void)co_await socket.send({QStringLiteral(R"({"id":1,"method":"Browser.close"})"), {}, false});
    for (int check = 0; check < shutdownChecks; ++check) {
        if (!co_await alive(found->port))
            break;
        co_await QCoro::sleepFor(checkInterval);
    }
    socket.close();
    co_await QCoro::sleepFor(afterShutdown);
}

QCoro::Task<RunningBrowser> openForSignIn()
{
    if (!appURL())
        throw Error(Failure::missing);
    co_await closeDebugging();
    makeProfile();
    QFile::remove(endpointFile());
    const auto launched = launch(signInArguments(), true);
    if (const auto* error = std::get_if<QString>(&launched))
        throw Error(*error);
    co_return RunningBrowser(std::get<qint64>(launched));
}

QStringList debuggingArguments()
{
    return commonArguments() + QStringList{
        QStringLiteral("--remote-debugging-port=0"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--window-size=1280,900"),
    };
}

QStringList signInArguments()
{
    return commonArguments() + QStringList{
        QStringLiteral("--no-first-run"),
        QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--window-size=1280,900"),
        QString::fromLatin1(signInPage),
    };
}

} // namespace orvanne::MachineChrome

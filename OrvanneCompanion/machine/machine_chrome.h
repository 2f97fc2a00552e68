#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace orvanne {

// The agent's own Chrome: a profile of its own (never the user's everyday one), remote
// debugging on a port Chrome picks, and that port learnt from the DevToolsActivePort file
// Chrome writes into the profile. Every DevTools address is 127.0.0.1.
namespace MachineChrome {

enum class Failure {
    missing,     // no Chrome on this computer
    didNotStart, // Chrome was started but its debugging endpoint never answered
};

// What ensure() and openForSignIn() throw: a Failure, or the platform's launch error (then
// failure is empty and what() says why).
class Error : public std::runtime_error {
public:
    explicit Error(Failure failure);
    explicit Error(const QString& launchError);
    std::optional<Failure> failure;
};

// The browser opened for signing in, without remote debugging.
class RunningBrowser {
public:
    explicit RunningBrowser(qint64 pid = 0) : m_pid(pid) { }
    [[nodiscard]] qint64 pid() const { return m_pid; }
    // True once that process has ended (or never started).
    [[nodiscard]] bool terminated() const;
    // Brings the profile's browser to the front.
    void activate() const;

private:
    qint64 m_pid;
};

struct Endpoint {
    int port = 0;
    QString path; // carries its own leading slash
    [[nodiscard]] QUrl webSocketUrl() const;
};

// The browser program: ORVANNE_CHROME when set (nothing when that is not an executable file),
// else the first of google-chrome-stable, google-chrome, chromium, chromium-browser on the
// PATH. Looked up on every use, so an uninstalled browser is noticed.
[[nodiscard]] std::optional<QString> appURL();

// $XDG_DATA_HOME/Orvanne/Browser (default ~/.local/share/Orvanne/Browser), fixed at first use.
[[nodiscard]] QString profile();

// The endpoint file inside profile().
[[nodiscard]] QString endpointFile();

// The debugging endpoint read from the endpoint file; nothing when the file is absent,
// has fewer than two non-empty lines, or its first line is not a port.
[[nodiscard]] std::optional<Endpoint> endpoint();
[[nodiscard]] std::optional<Endpoint> parseEndpoint(const QByteArray& fileContents);

// Whether GET /json/version on 127.0.0.1:port answers 200 within 2 s.
[[nodiscard]] QCoro::Task<bool> alive(int port);

// The DevTools WebSocket URL of the running agent browser, launching it when needed.
// activate brings its window to the front (and so always launches). Throws Error.
[[nodiscard]] QCoro::Task<QUrl> ensure(bool activate);

// Shuts any debugging instance down, then opens the profile without remote debugging at
// the accounts sign-in page. Throws Error.
[[nodiscard]] QCoro::Task<RunningBrowser> openForSignIn();

// Asks a running debugging instance to close and waits (about 10 s at most) for it to go.
[[nodiscard]] QCoro::Task<> closeDebugging();

// The argument lists, exactly as launched (before any sandbox switch the platform needs).
[[nodiscard]] QStringList debuggingArguments();
[[nodiscard]] QStringList signInArguments();

inline constexpr const char* signInPage = "https://accounts.google.com/";

} // namespace MachineChrome
} // namespace orvanne

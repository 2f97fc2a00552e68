#pragma once

#include <QLocalServer>
#include <QObject>
#include <QByteArray>
#include <QString>

#include <optional>

namespace orvanne {

// One companion per user session. The first process listens on a local socket; a later one
// finds it there, asks it to show its panel (handing over the desktop's activation token, so
// the panel may take the focus the launch gave) and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // "$XDG_RUNTIME_DIR/orvanne-companion.socket", or in the temporary folder with the user
    // id in the name when the session has no runtime folder.
    [[nodiscard]] static QString socketPath();

    // True when this process is now the one instance. False when another one answered (it
    // has been asked to show its panel with `token`, unless `raise` is false) or the socket
    // could not be made.
    [[nodiscard]] bool claim(bool raise = true, const QByteArray& token = {});

    // The token the desktop gave this launch: XDG_ACTIVATION_TOKEN (Wayland) or else
    // DESKTOP_STARTUP_ID (X11 startup notification); empty when there is none or it is not
    // one a desktop would make. Read it before the application object exists: Qt takes
    // DESKTOP_STARTUP_ID out of the environment as it connects to the X server.
    [[nodiscard]] static QByteArray activationToken();
    // What a second launch writes, and what the first makes of one line of it: the token
    // (maybe empty) of a request to show the panel; absent for anything else.
    [[nodiscard]] static QByteArray showRequest(const QByteArray& token);
    [[nodiscard]] static std::optional<QByteArray> parseShowRequest(const QByteArray& line);

Q_SIGNALS:
    // Someone started the companion again; `token` is their activation token, maybe empty.
    void showRequested(const QByteArray& token);

private:
    bool askRunningInstance(bool raise, const QByteArray& token);

    QLocalServer m_server;
};

} // namespace orvanne

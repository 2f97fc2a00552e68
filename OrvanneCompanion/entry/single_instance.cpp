#include "OrvanneCompanion/entry/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace orvanne {

namespace {

// What a second launch says to the first: "show", or "show " and its activation token, and a
// newline. Anything else on the socket is ignored.
constexpr char showWord[] = "show";
constexpr int answerMs = 2000;
// Tokens are short printable words (a startup id is "<launcher>-<pid>-<host>-…_TIME<time>", an
// xdg-activation token is opaque); anything longer or stranger is not passed on to the desktop.
constexpr qsizetype longestToken = 256;

bool plausibleToken(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > longestToken)
        return false;
    for (const char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                if (const auto token = parseShowRequest(peer->readLine(longestToken + 16)))
                    emit showRequested(*token);
                peer->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/orvanne-companion.socket");
    return QDir::tempPath() + QStringLiteral("/orvanne-companion-%1.socket").arg(::getuid());
}

QByteArray SingleInstance::activationToken()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QByteArray token = qgetenv(name);
        if (plausibleToken(token))
            return token;
    }
    return {};
}

QByteArray SingleInstance::showRequest(const QByteArray& token)
{
    QByteArray request(showWord);
    if (plausibleToken(token))
        request += ' ' + token;
    return request + '\n';
}

std::optional<QByteArray> SingleInstance::parseShowRequest(const QByteArray& line)
{
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QByteArray request = line.chopped(1);
    if (request == showWord)
        return QByteArray();
    const QByteArray prefix = QByteArray(showWord) + ' ';
    if (!request.startsWith(prefix))
        return std::nullopt;
    // A token we would not have sent still raises the panel, only without it.
    const QByteArray token = request.mid(prefix.size());
    return plausibleToken(token) ? token : QByteArray();
}

bool SingleInstance::askRunningInstance(bool raise, const QByteArray& token)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(answerMs))
        return false;
    if (!raise)
        return true;
    socket.write(showRequest(token));
    socket.waitForBytesWritten(answerMs);
    // The running instance hangs up once it has read the request.
    socket.waitForDisconnected(answerMs);
    return true;
}

bool SingleInstance::claim(bool raise, const QByteArray& token)
{
    // Only the owner may ask us to raise the panel.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (askRunningInstance(raise, token))
            return false;
        if (m_server.listen(socketPath()))
            return true;
        // Nobody answered but the socket file is there: left over from a companion that
        // crashed. Another one starting at this very moment wins the second round.
        if (m_server.serverError() == QAbstractSocket::AddressInUseError)
            QLocalServer::removeServer(socketPath());
    }
    return false;
}

} // namespace orvanne

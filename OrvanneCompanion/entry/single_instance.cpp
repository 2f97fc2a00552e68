#include "OrvanneCompanion/entry/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace orvanne {

namespace {

// What a second launch says to the first. Anything else on the socket is ignored.
constexpr char showMessage[] = "show\n";
constexpr int answerMs = 2000;

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine(64) == showMessage)
                    emit showRequested();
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

bool SingleInstance::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(answerMs))
        return false;
    socket.write(showMessage);
    socket.waitForBytesWritten(answerMs);
    // The running instance hangs up once it has read the request.
    socket.waitForDisconnected(answerMs);
    return true;
}

bool SingleInstance::claim()
{
    // Only the owner may ask us to raise the panel.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (askRunningInstance())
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

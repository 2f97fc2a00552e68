// The pure half of the browser controller: the endpoint file's text into an address. Free of
// networking and coroutines, so the fuzz build can take this file alone.
#include "OrvanneCompanion/machine/machine_chrome.h"

namespace orvanne::MachineChrome {

QUrl Endpoint::webSocketUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path));
}

std::optional<Endpoint> parseEndpoint(const QByteArray& fileContents)
{
    const QStringList lines = QString::fromUtf8(fileContents).split(u'\n', Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return std::nullopt;
    bool ok = false;
    const int port = lines[0].toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    Endpoint found{port, lines[1]};
    // The path goes straight after the port; whatever does not make a valid address there
    // means Chrome is not (yet) reachable.
    const QUrl url = found.webSocketUrl();
    if (!url.isValid() || url.host() != QStringLiteral("127.0.0.1") || url.port() != port)
        return std::nullopt;
    return found;
}

} // namespace orvanne::MachineChrome

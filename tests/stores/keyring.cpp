#include "tests/stores/keyring.h"

#include <QProcess>

namespace orvanne::testing {

QList<KeyringItem> keyringItems(const QString& service)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service,
                QStringLiteral("account"), QStringLiteral("default")});
    tool.waitForFinished(30'000);
    // One block per item: "[/path]", then "label = …", "secret = …", dates.
    QList<KeyringItem> items;
    for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
        if (line.startsWith('['))
            items.append(KeyringItem{});
        else if (!items.isEmpty() && line.startsWith("label = "))
            items.last().label = QString::fromUtf8(line.mid(8));
        else if (!items.isEmpty() && line.startsWith("secret = "))
            items.last().secret = line.mid(9);
    }
    return items;
}

bool storeWithSecretTool(const QString& service, const QByteArray& secret)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=stored elsewhere"), QStringLiteral("service"),
                service, QStringLiteral("account"), QStringLiteral("default")});
    tool.write(secret);
    tool.closeWriteChannel();
    return tool.waitForFinished(30'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace orvanne::testing

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the keyring daemon itself holds, read with secret-tool rather than through the code
// under test.
namespace orvanne::testing {

struct KeyringItem {
    QString label;
    QByteArray secret;
};

// Every item (locked or not) whose attributes are this service and account "default".
QList<KeyringItem> keyringItems(const QString& service);

// Stores an item the way another program would.
bool storeWithSecretTool(const QString& service, const QByteArray& secret);

} // namespace orvanne::testing

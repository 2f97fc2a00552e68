// Reading the stored credentials back, apart from the store itself so that it can be fuzzed alone.
#include "OrvanneCompanion/machine/machine_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanne::MachineStore {

std::optional<Credentials> decode(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonValue id = document.object().value(QLatin1String("deviceId"));
    const QJsonValue token = document.object().value(QLatin1String("deviceToken"));
    if (!document.isObject() || !id.isString() || !token.isString())
        return std::nullopt;
    return Credentials{id.toString(), token.toString()};
}

} // namespace orvanne::MachineStore

#include "OrvanneCompanion/machine/machine_store.h"

#include "OrvanneCompanion/stores/secret_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanne::MachineStore {

namespace {

const SecretItem& item()
{
    static const SecretItem base{QStringLiteral("tarsel.companion.machine"), QStringLiteral("default"),
                                 QStringLiteral("Orvanne Companion machine")};
    return base;
}

} // namespace

std::optional<Credentials> load()
{
    const auto data = SecretStore::load(item());
    if (!data)
        return std::nullopt;
    return decode(*data);
}

std::optional<Credentials> decode(const QByteArray& data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonValue id = document.object().value(QLatin1String("deviceId"));
    const QJsonValue token = document.object().value(QLatin1String("deviceToken"));
    if (!document.isObject() || !id.isString() || !token.isString())
        return std::nullopt;
    return Credentials{id.toString(), token.toString()};
}

bool save(const Credentials& credentials)
{
    const QJsonObject object{{QStringLiteral("deviceId"), credentials.deviceId},
                             {QStringLiteral("deviceToken"), credentials.deviceToken}};
    return SecretStore::save(item(), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void clear()
{
    SecretStore::remove(item());
}

} // namespace orvanne::MachineStore

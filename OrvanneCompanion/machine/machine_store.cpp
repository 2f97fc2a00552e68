#include "OrvanneCompanion/machine/machine_store.h"

#include "OrvanneCompanion/stores/secret_cache.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanne::MachineStore {

const SecretItem& item()
{
    static const SecretItem base{QStringLiteral("tarsel.companion.machine"), QStringLiteral("default"),
                                 QStringLiteral("Orvanne Companion machine")};
    return base;
}

std::optional<Credentials> load()
{
    const auto data = SecretStore::load(item());
    if (!data)
        return std::nullopt;
    return decode(*data);
}

std::optional<Credentials> cached()
{
    const auto data = SecretCache::shared().value(item());
    if (!data)
        return std::nullopt;
    return decode(*data);
}

bool save(const Credentials& credentials)
{
    const QJsonObject object{{QStringLiteral("deviceId"), credentials.deviceId},
                             {QStringLiteral("deviceToken"), credentials.deviceToken}};
    return SecretCache::shared().save(item(), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void clear()
{
    SecretCache::shared().remove(item());
}

} // namespace orvanne::MachineStore

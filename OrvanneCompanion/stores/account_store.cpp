#include "OrvanneCompanion/stores/account_store.h"

#include "OrvanneCompanion/stores/secret_cache.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanne::AccountStore {
namespace {

QByteArray encode(const Session& session)
{
    if (!session.expiresAt.isValid())
        return {};
    const double expiresAt = double(session.expiresAt.toMSecsSinceEpoch() - referenceDateMs) / 1000.0;
    const QJsonObject object{
        {QStringLiteral("idToken"), session.idToken},
        {QStringLiteral("refreshToken"), session.refreshToken},
        {QStringLiteral("expiresAt"), expiresAt},
        {QStringLiteral("email"), session.email},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

const SecretItem& item()
{
    static const SecretItem account{QStringLiteral("tarsel.companion.account"), QStringLiteral("default"),
                                    QStringLiteral("Orvanne Companion account")};
    return account;
}

std::optional<Session> load()
{
    const std::optional<QByteArray> data = SecretStore::load(item());
    if (!data)
        return std::nullopt;
    return decode(*data);
}

std::optional<Session> cached()
{
    const std::optional<QByteArray> data = SecretCache::shared().value(item());
    if (!data)
        return std::nullopt;
    return decode(*data);
}

void save(const Session& session)
{
    SecretCache::shared().save(item(), encode(session));
}

void clear()
{
    SecretCache::shared().remove(item());
}

} // namespace orvanne::AccountStore

#include "OrvanneCompanion/stores/account_store.h"

#include "OrvanneCompanion/stores/secret_cache.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace orvanne::AccountStore {
namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 referenceDateMs = 978'307'200'000;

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

std::optional<Session> decode(const QByteArray& data)
{
    const QJsonObject object = QJsonDocument::fromJson(data).object();
    const QJsonValue idToken = object.value(QLatin1String("idToken"));
    const QJsonValue refreshToken = object.value(QLatin1String("refreshToken"));
    const QJsonValue expiresAt = object.value(QLatin1String("expiresAt"));
    const QJsonValue email = object.value(QLatin1String("email"));
    if (!idToken.isString() || !refreshToken.isString() || !expiresAt.isDouble() || !email.isString())
        return std::nullopt;
    const double ms = std::round(expiresAt.toDouble() * 1000.0);
    // Beyond ±2^53 ms a double no longer holds whole milliseconds; no real expiry is near it.
    if (!(std::abs(ms) < 9.0e15))
        return std::nullopt;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(ms) + referenceDateMs, Qt::UTC);
    if (!when.isValid())
        return std::nullopt;
    return Session{idToken.toString(), refreshToken.toString(), when, email.toString()};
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

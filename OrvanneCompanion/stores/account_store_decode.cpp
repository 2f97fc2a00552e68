// Reading the stored session back, apart from the store itself so that it can be fuzzed alone.
#include "OrvanneCompanion/stores/account_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace orvanne::AccountStore {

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

} // namespace orvanne::AccountStore

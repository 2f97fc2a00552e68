#pragma once
// The JSON request that redeem and moment share; internal to the service library.

#include <QJsonObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace glimmerlink::OrvanneAPI {

// POSTs a JSON object under the base URL (15 s transfer time-out) and returns the 200
// reply's object, or an empty one when the reply is not a JSON object. 400 is badCode here.
QCoro::Task<QJsonObject> post(const QString& path, const QJsonObject& body,
                              const std::optional<QString>& key = std::nullopt);

} // namespace glimmerlink::OrvanneAPI

#include "OrvanneCompanion/machine/control_message.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanne {

std::optional<OpenStream> parseControlMessage(const QByteArray& utf8)
{
    const QJsonDocument document = QJsonDocument::fromJson(utf8);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject message = document.object();
    if (message.value(QLatin1String("type")) != QLatin1String("open"))
        return std::nullopt;
    const QJsonValue streamId = message.value(QLatin1String("streamId"));
    const QJsonValue kind = message.value(QLatin1String("kind"));
    const QJsonValue ticket = message.value(QLatin1String("ticket"));
    if (!streamId.isString() || !kind.isString() || !ticket.isString())
        return std::nullopt;
    return OpenStream{streamId.toString(), kind.toString(), ticket.toString()};
}

} // namespace orvanne

#include "OrvanneCompanion/machine/machine_replies.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orvanne {

PairingReply readPairingReply(int status, const QByteArray& body)
{
    if (status == 403)
        return {PairingReply::Kind::badCode, {}, {}};
    if (status != 200)
        return {};
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue id = answer.value(QLatin1String("deviceId"));
    const QJsonValue token = answer.value(QLatin1String("deviceToken"));
    if (!id.isString() || !token.isString())
        return {};
    return {PairingReply::Kind::paired, id.toString(), token.toString()};
}

TicketReply readTicketReply(int status, const QByteArray& body)
{
    TicketReply reply;
    if (status == 401) {
        reply.kind = TicketReply::Kind::revoked;
        return reply;
    }
    if (status != 200) {
        reply.failure = QStringLiteral("the ticket request answered %1").arg(status);
        return reply;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue url = answer.value(QLatin1String("url"));
    const QJsonValue ticket = answer.value(QLatin1String("ticket"));
    const QUrl relay(url.toString(), QUrl::StrictMode);
    if (!url.isString() || !ticket.isString() || !relay.isValid() || relay.isRelative()) {
        reply.failure = QStringLiteral("the ticket answer is malformed");
        return reply;
    }
    reply.kind = TicketReply::Kind::ticket;
    reply.url = relay;
    reply.ticket = ticket.toString();
    return reply;
}

} // namespace orvanne

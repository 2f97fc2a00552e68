#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace orvanne {

// What the service's answers to the agent's two requests mean, from their HTTP status and body
// bytes alone. Plain functions over values: the bytes come from the network, and these are the
// only code that reads them.

struct PairingReply {
    enum class Kind {
        paired,
        // 403: the code is wrong, used or expired.
        badCode,
        // Any other status, or a 200 whose body is not the promised object.
        failed,
    };
    Kind kind = Kind::failed;
    QString deviceId;
    QString deviceToken;
};

// A 200 must carry {"deviceId":"…","deviceToken":"…"} (strings; other members ignored).
[[nodiscard]] PairingReply readPairingReply(int status, const QByteArray& body);

struct TicketReply {
    enum class Kind {
        ticket,
        // 401: the device was removed in the phone app, or its token is no longer valid.
        revoked,
        // Any other status, or a 200 whose body is not the promised object; failure says which.
        failed,
    };
    Kind kind = Kind::failed;
    QUrl url;
    QString ticket;
    QString failure;
};

// A 200 must carry {"url":"…","ticket":"…"} with an absolute URL (other members ignored).
[[nodiscard]] TicketReply readTicketReply(int status, const QByteArray& body);

} // namespace orvanne

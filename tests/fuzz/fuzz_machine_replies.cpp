// The service's answers to pairing and ticket requests are bytes from the network: any body,
// under any status, must give one of the promised outcomes without crashing, and a ticket only
// with an absolute URL.
#include "OrvanneCompanion/machine/machine_replies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int status : {200, 401, 403, 500}) {
        const orvanne::PairingReply pairing = orvanne::readPairingReply(status, body);
        volatile qsizetype total = pairing.deviceId.size() + pairing.deviceToken.size();
        (void)total;
        const orvanne::TicketReply ticket = orvanne::readTicketReply(status, body);
        if (ticket.kind == orvanne::TicketReply::Kind::ticket && (!ticket.url.isValid() || ticket.url.isRelative()))
            std::abort();
        total = ticket.ticket.size() + ticket.failure.size() + ticket.url.toString().size();
    }
    return 0;
}

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvanne {

// The one message the relay sends on the control socket that the agent acts on:
// {"type":"open","streamId":"…","kind":"cdp","ticket":"…"}. Other members are ignored.
struct OpenStream {
    QString streamId;
    QString kind;
    QString ticket;
};

// The open request in a text frame's bytes; nothing for anything else (not JSON, not an
// object, another type, a member missing or not a string).
[[nodiscard]] std::optional<OpenStream> parseControlMessage(const QByteArray& utf8);

} // namespace orvanne

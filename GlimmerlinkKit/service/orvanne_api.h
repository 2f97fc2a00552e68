#pragma once
// The client of the Orvanne service's own HTTP API: where the service lives, link codes and
// their redemption, and the two voice requests (talk, moment) authorised by a link key.
// Every operation runs on the main thread's event loop; failures are thrown as
// OrvanneAPI::Failure and every transport problem is the one case `offline`.

#include "GlimmerlinkKit/service/reply_stream.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerlink {

struct GameState;

namespace OrvanneAPI {

struct Failure : std::exception {
    enum class Kind { server, unlinked, allowance, badCode, offline };
    Kind kind = Kind::server;
    int status = 0;  // only for `server`: the HTTP status, 0 when the reply was not HTTP

    static Failure server(int status) { return {Kind::server, status}; }
    static Failure unlinked() { return {Kind::unlinked, 0}; }
    static Failure allowance() { return {Kind::allowance, 0}; }
    static Failure badCode() { return {Kind::badCode, 0}; }
    static Failure offline() { return {Kind::offline, 0}; }

    Failure(Kind k, int s) : kind(k), status(s) {}
    bool operator==(const Failure& o) const { return kind == o.kind && status == o.status; }
    const char* what() const noexcept override;
};

// The service base URL as configured, read afresh on every call: ORVANNE_API (even when
// empty), else the stored setting "apiBase", else the production address.
QUrl configuredBase();
// The configured base when it may carry credentials (https, or plain http to this computer);
// else an empty URL, after a notice, so every request fails as offline.
QUrl base();

// A fresh link code: ten characters of Crockford's Base32 from the system's secure random
// source, as "XXXXX-XXXXX".
QString makeLinkCode();
// The text of the scan-to-link QR code for a link code.
QString scanLink(const QString& code);

// Trades a link code for the link key that authorises this computer's voice requests.
QCoro::Task<QString> redeem(const QString& code);

// One turn of the recent conversation, oldest first.
struct Turn {
    QString role;
    QString text;
};

// The body of a talk request: what the player said, the game as far as it is known, and at
// most the last 12 turns, each cut to 600 user-perceived characters.
QJsonObject talkBody(const QString& text, const QString& language,
                     const std::optional<GameState>& state, const std::vector<Turn>& recent);

struct TalkReply {
    QString line;
    // The answer's MP3 bytes as they arrive; empty for a text-only answer.
    std::unique_ptr<ReplyStream> audio;
};
// Returns as soon as the headers of an audio answer are in; the caller reads the stream.
QCoro::Task<TalkReply> talk(const QJsonObject& body, const QString& key);

struct MomentReply {
    QString line;
    std::optional<QByteArray> audio;  // a complete MP3 clip
};
QCoro::Task<MomentReply> moment(const QJsonObject& body, const QString& key);

} // namespace OrvanneAPI
} // namespace glimmerlink

#pragma once
// What every request of this library shares: the one HTTP session of the main thread, the
// transfer time-out, reading a reply's status, and the JSON reply bodies. Internal to the
// service library (and its tests), but for readCapped, which the machine agent's own requests
// share so that every reply the service sends is read under one cap.

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace glimmerlink::service {

QNetworkAccessManager& session();

// For a program about to end, once the owners of its requests are gone and while an event
// loop can still run: ends what is still in flight as a broken transfer and lets Qt's network
// thread take that in before it stops. Waits only when something was in flight.
void windDown();

// Every time-out is a transfer time-out: it runs out after that long without any progress,
// like an idle connection, not after a fixed total. Tests swap the wait for a short one and
// see the configured value through the hook.
using WaitHook = std::function<std::chrono::milliseconds(std::chrono::seconds configured)>;
void setWaitHook(WaitHook hook);  // an empty hook restores the configured waits
QNetworkRequest request(const QUrl& url, std::chrono::seconds timeout);

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const;
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Waits until the reply's status and headers are in, or it has ended without them.
QCoro::Task<void> headersIn(QNetworkReply* reply);
// Waits until body bytes can be read or the reply has ended.
QCoro::Task<void> bytesOrEnd(QNetworkReply* reply);

// How a request ended: the transport failed, the answer was not HTTP, or an HTTP status.
struct Outcome {
    enum class Kind { transport, notHttp, http } kind = Kind::transport;
    int status = 0;
};
Outcome outcomeOf(const QNetworkReply& reply);

// The most a reply body read whole may hold: room for a moment's clip of ten minutes at
// MP3's highest bit rate in Base64, far beyond any real answer, so that an endless or
// bloated reply ends as a failure instead of filling memory.
inline constexpr qsizetype maxReplyBytes = 32'000'000;

// Reads a reply's body to its end; nothing (after a notice, the reply aborted) once it
// grows past maxReplyBytes.
QCoro::Task<std::optional<QByteArray>> readCapped(QNetworkReply* reply);

// A whole exchange: send, wait for the end, read the body. A body over the cap counts as an
// answer that is not HTTP.
struct Exchange {
    Outcome outcome;
    QByteArray body;
};
QCoro::Task<Exchange> exchange(QNetworkRequest request, QByteArray verb, QByteArray body);

// A reply body as a JSON object; anything else counts as an empty object.
QJsonObject objectOrEmpty(const QByteArray& body);
QByteArray compact(const QJsonObject& object);

// Decodes a percent-encoded header value into UTF-8 text; nothing when an escape is broken
// or the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QByteArray& value);

} // namespace glimmerlink::service

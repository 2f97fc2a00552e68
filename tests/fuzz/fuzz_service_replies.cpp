// The service's and the identity provider's reply bodies, as they come off the wire, through
// every decoder that turns them into typed results. The first byte picks an HTTP status for
// the error-reply mapping; the rest is the body.
#include "GlimmerlinkKit/service/http_exchange.h"
#include "GlimmerlinkKit/service/reply_decoding.h"

#include <cstddef>
#include <cstdint>

using namespace glimmerlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int status = 200 + data[0] * 2;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QJsonObject object = service::objectOrEmpty(body);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

    const auto attempt = [](auto decode) {
        try {
            decode();
        } catch (const OrvanneAPI::Failure&) {
        } catch (const OrvanneAccount::Failure&) {
        }
    };
    attempt([&] { OrvanneAPI::linkKey(object); });
    attempt([&] { OrvanneAPI::momentReply(object); });
    attempt([&] { OrvanneAPI::textAnswer(body); });
    attempt([&] { OrvanneAccount::sessionFrom(object, QStringLiteral("a@b.co"), now); });
    attempt([&] { OrvanneAccount::refreshed(object, {}, now); });
    (void)OrvanneAccount::failureOf(status, object);
    (void)service::percentDecoded(body);
    return 0;
}

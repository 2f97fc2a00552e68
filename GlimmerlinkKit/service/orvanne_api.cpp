#include "GlimmerlinkKit/service/orvanne_api.h"

#include "GlimmerlinkKit/common/settings.h"
#include "GlimmerlinkKit/common/url_path.h"
#include "GlimmerlinkKit/service/api_post.h"
#include "GlimmerlinkKit/service/device_name.h"
#include "GlimmerlinkKit/service/http_exchange.h"
#include "GlimmerlinkKit/service/reply_decoding.h"
#include "GlimmerlinkKit/service/transport_policy.h"

#include <QRandomGenerator>

namespace glimmerlink::OrvanneAPI {

namespace {
// The production service; ORVANNE_API or the "apiBase" setting point elsewhere.
constexpr const char* defaultBase = "https://api.orvanne.com";
constexpr std::chrono::seconds postTimeout{15};

// Crockford's Base32: no I, L, O or U, so a typed code cannot be misread.
constexpr char linkAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
static_assert(sizeof(linkAlphabet) - 1 == 32);
} // namespace


QUrl configuredBase()
{
    if (qEnvironmentVariableIsSet("ORVANNE_API"))
        return QUrl(qEnvironmentVariable("ORVANNE_API"));
    const QVariant stored = settings().value(QStringLiteral("apiBase"));
    if (stored.isValid())
        return QUrl(stored.toString());
    return QUrl(QString::fromLatin1(defaultBase));
}

QUrl base()
{
    const QUrl configured = configuredBase();
    // An empty ORVANNE_API is the documented way to run with no service at all: no notice.
    if (configured.isEmpty())
        return configured;
    return service::securedOrEmpty(configured, QStringLiteral("service address"));
}

QCoro::Task<QJsonObject> post(const QString& path, const QJsonObject& body,
                              const std::optional<QString>& key)
{
    QNetworkRequest req = service::request(appendPath(base(), path), postTimeout);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (key)
        req.setRawHeader("Authorization", "Bearer " + key->toUtf8());
    const auto reply = co_await service::exchange(req, "POST", service::compact(body));
    using K = service::Outcome::Kind;
    switch (reply.outcome.kind) {
    case K::transport: throw Failure::offline();
    case K::notHttp: throw Failure::server(0);
    case K::http: break;
    }
    switch (reply.outcome.status) {
    case 200: co_return service::objectOrEmpty(reply.body);
    case 400: throw Failure::badCode();
    case 401: throw Failure::unlinked();
    case 429: throw Failure::allowance();
    default: throw Failure::server(reply.outcome.status);
    }
}

QString makeLinkCode()
{
    QString code;
    auto* random = QRandomGenerator::system();
    for (int i = 0; i < 10; ++i) {
        if (i == 5)
            code += u'-';
        // 32 symbols are exactly the top five bits of a uniform word: no remainder, no bias.
        code += QLatin1Char(linkAlphabet[random->generate() >> 27]);
    }
    return code;
}

QString scanLink(const QString& code)
{
    return QStringLiteral("orvanne://wow-link?code=") + code;
}

QCoro::Task<QString> redeem(const QString& code)
{
    QJsonObject body;
    body.insert(QStringLiteral("code"), code);
    body.insert(QStringLiteral("deviceName"), DeviceName::current());
    const QJsonObject reply = co_await post(QStringLiteral("v1/ruzo-vorova/wow/redeem"), body);
    co_return linkKey(reply);
}



} // namespace glimmerlink::OrvanneAPI

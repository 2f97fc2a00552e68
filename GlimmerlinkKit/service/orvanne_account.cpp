#include "GlimmerlinkKit/service/orvanne_account.h"

#include "GlimmerlinkKit/common/url_path.h"
#include "GlimmerlinkKit/service/account_requests.h"
#include "GlimmerlinkKit/service/http_exchange.h"
#include "GlimmerlinkKit/service/orvanne_api.h"
#include "GlimmerlinkKit/service/reply_decoding.h"
#include "GlimmerlinkKit/service/service_config.h"

#include <QUrlQuery>

namespace glimmerlink::OrvanneAccount {

namespace {
constexpr std::chrono::seconds identityTimeout{20};
constexpr std::chrono::seconds refreshTimeout{60};
// A token this close to its end is renewed before it is used.
constexpr qint64 refreshMargin = 300;

constexpr const char* website = "https://orvanne.com";

// The provider's public REST bases, or the local emulator's when FIREBASE_AUTH_EMULATOR_HOST
// names one: plain http to that host, the public host name as the first path segment.
QUrl providerBase(const QString& host)
{
    const QString emulator = qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST");
    if (!emulator.isEmpty())
        return QUrl(QStringLiteral("http://%1/%2/v1").arg(emulator, host));
    return QUrl(QStringLiteral("https://%1/v1").arg(host));
}

QUrl withKey(QUrl url, const QString& key)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(key)));
    url.setQuery(query);
    return url;
}


QCoro::Task<QJsonObject> identity(const QString& operation, const QJsonObject& body)
{
    const auto key = identityKey();
    if (!key)
        throw Failure(Failure::Kind::unavailable);
    const QUrl url = appendPath(providerBase(QStringLiteral("identitytoolkit.googleapis.com")),
                                         operation);
    QNetworkRequest req = service::request(withKey(url, *key), identityTimeout);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    co_return co_await send(req, "POST", service::compact(body));
}

QJsonObject credentials(const QString& email, const QString& password)
{
    return {{"email", email}, {"password", password}, {"returnSecureToken", true}};
}

QJsonObject consentBody()
{
    return {{"termsVersion", termsVersion},
            {"privacyVersion", privacyVersion},
            {"source", "email"},
            {"context", "sign_up"}};
}
} // namespace

QJsonObject localeBody(const QString& language)
{
    return {{"locale", language}};
}


QUrl termsURL()
{
    return QUrl(QString::fromLatin1(website) + QStringLiteral("/terms"));
}

QUrl privacyURL()
{
    return QUrl(QString::fromLatin1(website) + QStringLiteral("/privacy"));
}

std::optional<QString> identityKey()
{
    const QString configured = QString::fromUtf8(ORVANNE_CONFIGURED_IDENTITY_KEY);
    if (!configured.isEmpty())
        return configured;
    if (qEnvironmentVariableIsSet("ORVANNE_IDENTITY_KEY"))
        return qEnvironmentVariable("ORVANNE_IDENTITY_KEY");
    return std::nullopt;
}

bool available()
{
    return identityKey().has_value();
}

QCoro::Task<QJsonObject> send(QNetworkRequest request, QByteArray verb, QByteArray body)
{
    const service::Exchange reply = co_await service::exchange(std::move(request), verb, body);
    if (reply.outcome.kind == service::Outcome::Kind::transport)
        throw Failure(Failure::Kind::offline);
    const int status = reply.outcome.status;  // 0 for an answer that is not HTTP
    const QJsonObject object = service::objectOrEmpty(reply.body);
    if (status >= 200 && status <= 299)
        co_return object;
    throw failureOf(status, object);
}


QCoro::Task<QJsonObject> api(const QString& path, const QJsonObject& body, const QString& token)
{
    QNetworkRequest req = service::request(appendPath(OrvanneAPI::base(), path), identityTimeout);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    co_return co_await send(req, "POST", service::compact(body));
}

QCoro::Task<Session> signUp(const QString& email, const QString& password, const QString& language)
{
    const QJsonObject reply =
        co_await identity(QStringLiteral("accounts:signUp"), credentials(email, password));
    const Session created = sessionFrom(reply, email, QDateTime::currentDateTimeUtc());
    try {
        co_await api(QStringLiteral("v1/auth/email-verification"), localeBody(language),
                     created.idToken);
    } catch (const Failure&) {
        // The user can ask for the e-mail again; the account exists either way.
    }
    co_await api(QStringLiteral("v1/legal-consents"), consentBody(), created.idToken);
    co_return created;
}

QCoro::Task<Session> signIn(const QString& email, const QString& password)
{
    const QJsonObject reply = co_await identity(QStringLiteral("accounts:signInWithPassword"),
                                                credentials(email, password));
    co_return sessionFrom(reply, email, QDateTime::currentDateTimeUtc());
}

QCoro::Task<Session> fresh(const Session& current, bool force, const QDateTime& now)
{
    if (!force && now.secsTo(current.expiresAt) >= refreshMargin)
        co_return current;
    const auto key = identityKey();
    if (!key)
        throw Failure(Failure::Kind::unavailable);
    const QUrl url = appendPath(providerBase(QStringLiteral("securetoken.googleapis.com")),
                                         QStringLiteral("token"));
    QNetworkRequest req = service::request(withKey(url, *key), refreshTimeout);
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Only letters and digits stay literal: "-", "_" and "." of a token are escaped too.
    const QByteArray form = "grant_type=refresh_token&refresh_token="
        + QUrl::toPercentEncoding(current.refreshToken, QByteArray(), "-._~");
    co_return refreshed(co_await send(req, "POST", form), current, now);
}

} // namespace glimmerlink::OrvanneAccount

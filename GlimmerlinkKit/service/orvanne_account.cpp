#include "GlimmerlinkKit/service/orvanne_account.h"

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
constexpr qint64 defaultLifetime = 3600;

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

qint64 lifetime(const QJsonValue& value)
{
    bool ok = false;
    const qint64 seconds = value.isString() ? value.toString().toLongLong(&ok) : 0;
    return ok ? seconds : defaultLifetime;
}

QCoro::Task<QJsonObject> identity(const QString& operation, const QJsonObject& body)
{
    const auto key = identityKey();
    if (!key)
        throw Failure(Failure::Kind::unavailable);
    const QUrl url = service::appendPath(providerBase(QStringLiteral("identitytoolkit.googleapis.com")),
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

const char* Failure::what() const noexcept
{
    switch (kind) {
    case Kind::server: return "the account service answered unexpectedly";
    case Kind::wrongPassword: return "unknown e-mail or wrong password";
    case Kind::emailTaken: return "the e-mail already has an account";
    case Kind::weakPassword: return "the password is too weak";
    case Kind::invalidEmail: return "the e-mail address is not valid";
    case Kind::tooManyAttempts: return "too many attempts";
    case Kind::underage: return "the age check was refused";
    case Kind::invalidBirthDate: return "the birth date is not valid";
    case Kind::emailNotVerified: return "the e-mail is not verified yet";
    case Kind::notOpenYet: return "the companion is not open to this account yet";
    case Kind::offline: return "the account service could not be reached";
    case Kind::unavailable: return "no identity key is configured";
    }
    return "account failure";
}

Session sessionFrom(const QJsonObject& reply, const QString& email, const QDateTime& now)
{
    const QJsonValue idToken = reply.value(QStringLiteral("idToken"));
    const QJsonValue refreshToken = reply.value(QStringLiteral("refreshToken"));
    if (!idToken.isString() || !refreshToken.isString())
        throw Failure::server(QStringLiteral("token"));
    const QJsonValue replied = reply.value(QStringLiteral("email"));
    return {idToken.toString(), refreshToken.toString(),
            now.addSecs(lifetime(reply.value(QStringLiteral("expiresIn")))),
            replied.isString() ? replied.toString() : email};
}

Session refreshed(const QJsonObject& reply, const Session& old, const QDateTime& now)
{
    const QJsonValue idToken = reply.value(QStringLiteral("id_token"));
    const QJsonValue refreshToken = reply.value(QStringLiteral("refresh_token"));
    if (!idToken.isString() || !refreshToken.isString())
        throw Failure::server(QStringLiteral("refresh"));
    return {idToken.toString(), refreshToken.toString(),
            now.addSecs(lifetime(reply.value(QStringLiteral("expires_in")))), old.email};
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

Failure failureOf(int status, const QJsonObject& reply)
{
    using K = Failure::Kind;
    const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    // The identity provider names its error by the first word of the message ("WEAK_PASSWORD
    // : Password should be ..."); the Orvanne service by a string code.
    const QString message = error.value(QStringLiteral("message")).toString();
    const qsizetype cut = message.indexOf(QStringLiteral(" : "));
    const QString head = cut < 0 ? message : message.left(cut);
    static const std::pair<const char*, K> byHead[] = {
        {"EMAIL_EXISTS", K::emailTaken},
        {"INVALID_LOGIN_CREDENTIALS", K::wrongPassword},
        {"EMAIL_NOT_FOUND", K::wrongPassword},
        {"INVALID_PASSWORD", K::wrongPassword},
        {"WEAK_PASSWORD", K::weakPassword},
        {"INVALID_EMAIL", K::invalidEmail},
        {"MISSING_EMAIL", K::invalidEmail},
        {"TOO_MANY_ATTEMPTS_TRY_LATER", K::tooManyAttempts},
    };
    for (const auto& [text, kind] : byHead)
        if (head == QLatin1String(text))
            return Failure(kind);
    if (head.startsWith(QLatin1String("WEAK_PASSWORD")))
        return Failure(K::weakPassword);

    // The provider puts a number under "code"; only a string is the service's own.
    const QJsonValue code = error.value(QStringLiteral("code"));
    static const std::pair<const char*, K> byCode[] = {
        {"UNDERAGE", K::underage},
        {"INVALID_BIRTH_DATE", K::invalidBirthDate},
        {"EMAIL_NOT_VERIFIED", K::emailNotVerified},
    };
    if (code.isString())
        for (const auto& [text, kind] : byCode)
            if (code.toString() == QLatin1String(text))
                return Failure(kind);
    return Failure::server(QString::number(status));
}

QCoro::Task<QJsonObject> api(const QString& path, const QJsonObject& body, const QString& token)
{
    QNetworkRequest req = service::request(service::appendPath(OrvanneAPI::base(), path), identityTimeout);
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
    const QUrl url = service::appendPath(providerBase(QStringLiteral("securetoken.googleapis.com")),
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

// The pure half of every request: reply bodies into typed results. Free of networking and
// coroutines, so the fuzz build can take this file alone.
#include "GlimmerlinkKit/service/reply_decoding.h"

#include "GlimmerlinkKit/service/http_exchange.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <cctype>

namespace glimmerlink {

namespace service {

QJsonObject objectOrEmpty(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject{};
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QString> percentDecoded(const QByteArray& value)
{
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && (i + 2 >= value.size() || !hex(value[i + 1]) || !hex(value[i + 2])))
            return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(value);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

} // namespace service

namespace OrvanneAPI {

const char* Failure::what() const noexcept
{
    switch (kind) {
    case Kind::server: return "the service answered with an unexpected status or body";
    case Kind::unlinked: return "the link key is no longer accepted";
    case Kind::allowance: return "the account's allowance is used up";
    case Kind::badCode: return "the link code is wrong or expired";
    case Kind::offline: return "the service could not be reached";
    }
    return "service failure";
}

QString linkKey(const QJsonObject& reply)
{
    const QJsonValue key = reply.value(QStringLiteral("key"));
    if (!key.isString())
        throw Failure::server(200);
    return key.toString();
}

QString textAnswer(const QByteArray& body)
{
    const QJsonValue line = service::objectOrEmpty(body).value(QStringLiteral("line"));
    if (!line.isString())
        throw Failure::server(200);
    return line.toString();
}

MomentReply momentReply(const QJsonObject& reply)
{
    const QJsonValue line = reply.value(QStringLiteral("line"));
    if (!line.isString())
        throw Failure::server(200);
    MomentReply result{line.toString(), std::nullopt};
    const QJsonValue encoded = reply.value(QStringLiteral("audio")).toObject().value(QStringLiteral("base64"));
    if (encoded.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(encoded.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        // An empty clip is no clip: the caller falls back to speaking the line.
        if (decoded && !decoded.decoded.isEmpty())
            result.audio = std::move(decoded.decoded);
    }
    return result;
}

} // namespace OrvanneAPI

namespace OrvanneAccount {

namespace {
// A provider reply without a usable lifetime is taken to last an hour, as its tokens do.
constexpr qint64 defaultLifetime = 3600;

qint64 lifetime(const QJsonValue& value)
{
    bool ok = false;
    const qint64 seconds = value.isString() ? value.toString().toLongLong(&ok) : 0;
    return ok ? seconds : defaultLifetime;
}
} // namespace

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

} // namespace OrvanneAccount

} // namespace glimmerlink

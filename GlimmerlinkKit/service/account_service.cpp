// The Orvanne service's account requests on a signed-in session: verification e-mail, age
// and linking this computer.
#include "GlimmerlinkKit/common/url_path.h"
#include "GlimmerlinkKit/service/account_requests.h"
#include "GlimmerlinkKit/service/http_exchange.h"
#include "GlimmerlinkKit/service/orvanne_api.h"

namespace glimmerlink::OrvanneAccount {

namespace {
constexpr std::chrono::seconds ageQueryTimeout{15};
} // namespace

QCoro::Task<void> resendVerification(const Session& session, const QString& language)
{
    co_await api(QStringLiteral("v1/auth/email-verification"), localeBody(language),
                 session.idToken);
}

QCoro::Task<bool> ageVerified(const Session& session)
{
    QNetworkRequest req = service::request(
        appendPath(OrvanneAPI::base(), QStringLiteral("v1/age-verification")),
        ageQueryTimeout);
    req.setRawHeader("Authorization", "Bearer " + session.idToken.toUtf8());
    const QJsonObject reply = co_await send(req, "GET", {});
    const QJsonValue verified = reply.value(QStringLiteral("verified"));
    co_return verified.isBool() && verified.toBool();
}

QCoro::Task<void> verifyAge(const BirthDate& birthDate, const Session& session)
{
    if (!birthDate.year || !birthDate.month || !birthDate.day)
        throw Failure(Failure::Kind::invalidBirthDate);
    QJsonObject body;
    body.insert(QStringLiteral("birthDate"),
                QString::asprintf("%04d-%02d-%02d", *birthDate.year, *birthDate.month, *birthDate.day));
    const QJsonObject reply = co_await api(QStringLiteral("v1/age-verification"), body, session.idToken);
    const QJsonValue verified = reply.value(QStringLiteral("verified"));
    if (!(verified.isBool() && verified.toBool()))
        throw Failure(Failure::Kind::underage);
}

QCoro::Task<QString> linkThisMac(const Session& session)
{
    QJsonObject reply;
    try {
        reply = co_await api(QStringLiteral("v1/ruzo-vorova/wow/link"), QJsonObject(), session.idToken);
    } catch (const Failure& failure) {
        // A bare 403 means the companion is not open to this account yet.
        if (failure == Failure::server(QStringLiteral("403")))
            throw Failure(Failure::Kind::notOpenYet);
        throw;
    }
    const QJsonValue code = reply.value(QStringLiteral("code"));
    if (!code.isString())
        throw Failure::server(QStringLiteral("link"));
    co_return co_await OrvanneAPI::redeem(code.toString());
}

} // namespace glimmerlink::OrvanneAccount

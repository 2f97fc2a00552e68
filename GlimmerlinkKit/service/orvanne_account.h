#pragma once
// E-mail accounts: sign-up and sign-in at the identity provider, the session and its token
// refresh, and the Orvanne service's account requests (verification e-mail, age, link).
// Failures are thrown as OrvanneAccount::Failure; linkThisMac's redeem step may also throw
// OrvanneAPI::Failure.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace glimmerlink::OrvanneAccount {

struct Session {
    QString idToken;       // the bearer credential of the service's account requests
    QString refreshToken;
    QDateTime expiresAt;   // when idToken stops being valid
    QString email;

    bool operator==(const Session&) const = default;
};

struct Failure : std::exception {
    enum class Kind {
        server, wrongPassword, emailTaken, weakPassword, invalidEmail, tooManyAttempts,
        underage, invalidBirthDate, emailNotVerified, notOpenYet, offline, unavailable
    };
    Kind kind = Kind::server;
    // Only for `server`: the HTTP status as decimal text, or a word naming what a success
    // reply lacked ("token", "refresh", "link").
    QString detail;

    Failure(Kind k, QString d = {}) : kind(k), detail(std::move(d)) {}
    static Failure server(QString detail) { return {Kind::server, std::move(detail)}; }
    bool operator==(const Failure& o) const { return kind == o.kind && detail == o.detail; }
    const char* what() const noexcept override;
};

// The versions of the terms and privacy policy that a sign-up accepts.
inline constexpr const char* termsVersion = "2026-08-09";
inline constexpr const char* privacyVersion = "2026-09-21";
QUrl termsURL();
QUrl privacyURL();

// The identity provider's API key: the one configured when the application was built, else
// ORVANNE_IDENTITY_KEY. Never built into the source.
std::optional<QString> identityKey();
bool available();

QCoro::Task<Session> signUp(const QString& email, const QString& password, const QString& language);
QCoro::Task<Session> signIn(const QString& email, const QString& password);
// The session itself while its token has at least five minutes left (unless forced),
// else a refreshed one that keeps the e-mail.
QCoro::Task<Session> fresh(const Session& session, bool force, const QDateTime& now);

QCoro::Task<void> resendVerification(const Session& session, const QString& language);
QCoro::Task<bool> ageVerified(const Session& session);

// A birth date as the user entered it; a part left out never reaches the service.
struct BirthDate {
    std::optional<int> year, month, day;
};
QCoro::Task<void> verifyAge(const BirthDate& birthDate, const Session& session);
// Links this computer to the account and returns its link key.
QCoro::Task<QString> linkThisMac(const Session& session);

} // namespace glimmerlink::OrvanneAccount

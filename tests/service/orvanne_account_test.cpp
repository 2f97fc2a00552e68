// OrvanneAccount: the service's account requests against the stand-in service, and sign-up,
// sign-in and token refresh against the identity provider's emulator (a real peer that
// scripts/with-services starts). Where the emulator cannot produce a reply (a stall, a reply
// without tokens), the stand-in serves the provider's paths instead.
#include "tests/service/service_fixture.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>

namespace glimmerlink::testing {
namespace {

using OrvanneAccount::BirthDate;
using OrvanneAccount::Failure;
using OrvanneAccount::Session;
using orvanne::devservice::Fault;
using K = Failure::Kind;

const QString agePath = QStringLiteral("v1/age-verification");
const QString linkPath = QStringLiteral("v1/ruzo-vorova/wow/link");
const QString redeemPath = QStringLiteral("v1/ruzo-vorova/wow/redeem");
const QString verificationPath = QStringLiteral("v1/auth/email-verification");
const QString consentsPath = QStringLiteral("v1/legal-consents");
const QString signInPath = QStringLiteral("identitytoolkit.googleapis.com/v1/accounts:signInWithPassword");
const QString tokenPath = QStringLiteral("securetoken.googleapis.com/v1/token");

Session standInSession(const QString& token)
{
    return {token, QStringLiteral("refresh-") + token,
            QDateTime::currentDateTimeUtc().addSecs(3600), QStringLiteral("ada@example.com")};
}

// The stand-in service with one registered identity.
class AccountTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        service.addIdentity(token, uid);
    }
    const QString token = QStringLiteral("id-token-ada");
    const QString uid = QStringLiteral("ada");
    const Session session = standInSession(token);
};

// ---- age -------------------------------------------------------------------------------------

struct BirthCase {
    const char* name;
    BirthDate date;
    const char* sent;  // the text on the wire; nullptr when nothing may be sent
    std::optional<K> failure;
};

class VerifyAge : public AccountTest, public ::testing::WithParamInterface<BirthCase> {};

TEST_P(VerifyAge, SendsTheDateAndMapsTheAnswer)
{
    const BirthCase& c = GetParam();
    const auto failure = failureOf<Failure>(OrvanneAccount::verifyAge(c.date, session));
    EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.failure);
    if (!c.sent) {
        EXPECT_EQ(service.requestCount(agePath), 0);
        return;
    }
    const auto sent = service.lastRequest(agePath);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->json(), (QJsonObject{{"birthDate", QLatin1String(c.sent)}}));
    EXPECT_EQ(sent->headers.value("authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(QCoro::waitFor(OrvanneAccount::ageVerified(session)), !c.failure);
}

INSTANTIATE_TEST_SUITE_P(Table, VerifyAge, ::testing::Values(
    BirthCase{"adult", {1990, 3, 5}, "1990-03-05", std::nullopt},
    BirthCase{"fourDigitYear", {987, 1, 2}, "0987-01-02", std::nullopt},
    BirthCase{"child", {2020, 6, 1}, "2020-06-01", K::underage},
    BirthCase{"noSuchDay", {1990, 2, 30}, "1990-02-30", K::invalidBirthDate},
    BirthCase{"noDay", {1990, 3, std::nullopt}, nullptr, K::invalidBirthDate},
    BirthCase{"noMonth", {1990, std::nullopt, 5}, nullptr, K::invalidBirthDate},
    BirthCase{"noYear", {std::nullopt, 3, 5}, nullptr, K::invalidBirthDate}),
    [](const auto& info) { return info.param.name; });

TEST_F(AccountTest, TheAgeCheckNeedsVerifiedTrue)
{
    const BirthDate adult{1990, 3, 5};
    service.failNext(agePath, Fault::json(200, {{"verified", false}}));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::verifyAge(adult, session)), Failure(K::underage));
    service.failNext(agePath, Fault::json(200, {}));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::verifyAge(adult, session)), Failure(K::underage));
    service.failNext(agePath, Fault::json(200, {{"verified", "true"}}));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::verifyAge(adult, session)), Failure(K::underage));
}

TEST_F(AccountTest, AgeVerifiedIsFalseUnlessTheReplySaysTrue)
{
    EXPECT_FALSE(QCoro::waitFor(OrvanneAccount::ageVerified(session)));
    service.failNext(agePath, Fault::json(200, {{"verified", "yes"}}));
    EXPECT_FALSE(QCoro::waitFor(OrvanneAccount::ageVerified(session)));
    service.failNext(agePath, Fault::notJson());
    EXPECT_FALSE(QCoro::waitFor(OrvanneAccount::ageVerified(session)));
    service.failNext(agePath, Fault::json(200, {{"verified", true}}));
    EXPECT_TRUE(QCoro::waitFor(OrvanneAccount::ageVerified(session)));

    const auto sent = service.lastRequest(agePath);
    EXPECT_EQ(sent->method, "GET");
    EXPECT_FALSE(sent->headers.contains("content-type"));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::ageVerified(standInSession(QStringLiteral("forged")))),
              Failure::server(QStringLiteral("401")));
}

// ---- linking this computer -------------------------------------------------------------------

TEST_F(AccountTest, AVerifiedAdultGetsAWorkingLinkKey)
{
    service.account(uid).emailVerified = true;
    QCoro::waitFor(OrvanneAccount::verifyAge({1990, 3, 5}, session));
    const QString key = QCoro::waitFor(OrvanneAccount::linkThisMac(session));
    EXPECT_TRUE(service.isLinkKey(key));
    EXPECT_EQ(service.lastRequest(linkPath)->json(), QJsonObject());
    EXPECT_FALSE(service.lastRequest(redeemPath)->headers.contains("authorization"));
}

TEST_F(AccountTest, LinkRefusalsMapToTheirFailures)
{
    // The account's own state, as the service sees it.
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::linkThisMac(session)), Failure(K::emailNotVerified));
    service.account(uid).emailVerified = true;
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::linkThisMac(session)), Failure(K::underage));
    service.account(uid).open = false;
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::linkThisMac(session)), Failure(K::notOpenYet));

    service.failNext(linkPath, Fault::json(200, {{"link", "ABCDE-12345"}}));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::linkThisMac(session)), Failure::server(QStringLiteral("link")));
    service.failNext(linkPath, Fault::withStatus(500));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::linkThisMac(session)), Failure::server(QStringLiteral("500")));
}

TEST_F(AccountTest, ARejectedRedeemStepIsTheApiFailure)
{
    service.failNext(linkPath, Fault::json(200, {{"code", "ABCDE-12345"}}));
    EXPECT_EQ(failureOf<OrvanneAPI::Failure>(OrvanneAccount::linkThisMac(session)),
              OrvanneAPI::Failure::badCode());
}

// ---- the reply handler -----------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    Fault fault;
    Failure expected;
};

class ErrorReplies : public AccountTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReplies, MapToFailures)
{
    service.failNext(verificationPath, GetParam().fault, 4);
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::resendVerification(session, QStringLiteral("en"))),
              GetParam().expected);
}

Fault providerError(const char* message)
{
    return Fault::json(400, {{"error", QJsonObject{{"code", 400}, {"message", QLatin1String(message)}}}});
}

Fault serviceError(int status, const char* code)
{
    return Fault::json(status, {{"error", QJsonObject{{"code", QLatin1String(code)}}}});
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorReplies, ::testing::Values(
    ErrorCase{"weakPasswordWithExplanation", providerError("WEAK_PASSWORD : Password should be at least 6 characters"), Failure(K::weakPassword)},
    ErrorCase{"weakPasswordPrefix", providerError("WEAK_PASSWORD_TOO_SHORT"), Failure(K::weakPassword)},
    ErrorCase{"emailExists", providerError("EMAIL_EXISTS"), Failure(K::emailTaken)},
    ErrorCase{"invalidLogin", providerError("INVALID_LOGIN_CREDENTIALS"), Failure(K::wrongPassword)},
    ErrorCase{"emailNotFound", providerError("EMAIL_NOT_FOUND"), Failure(K::wrongPassword)},
    ErrorCase{"invalidPassword", providerError("INVALID_PASSWORD"), Failure(K::wrongPassword)},
    ErrorCase{"invalidEmail", providerError("INVALID_EMAIL"), Failure(K::invalidEmail)},
    ErrorCase{"missingEmail", providerError("MISSING_EMAIL"), Failure(K::invalidEmail)},
    ErrorCase{"throttled", providerError("TOO_MANY_ATTEMPTS_TRY_LATER : Access disabled"), Failure(K::tooManyAttempts)},
    ErrorCase{"otherProviderError", providerError("OPERATION_NOT_ALLOWED"), Failure::server(QStringLiteral("400"))},
    ErrorCase{"underage", serviceError(403, "UNDERAGE"), Failure(K::underage)},
    ErrorCase{"invalidBirthDate", serviceError(400, "INVALID_BIRTH_DATE"), Failure(K::invalidBirthDate)},
    ErrorCase{"emailNotVerified", serviceError(403, "EMAIL_NOT_VERIFIED"), Failure(K::emailNotVerified)},
    ErrorCase{"unknownServiceCode", serviceError(409, "SOMETHING_ELSE"), Failure::server(QStringLiteral("409"))},
    ErrorCase{"status503NoBody", Fault::withStatus(503), Failure::server(QStringLiteral("503"))},
    ErrorCase{"errorNotObject", Fault::json(400, {{"error", "EMAIL_EXISTS"}}), Failure::server(QStringLiteral("400"))},
    ErrorCase{"dropped", Fault::drop(), Failure(K::offline)}),
    [](const auto& info) { return info.param.name; });

// ---- the identity provider, stood in for replies the emulator never gives ----------------------

class ProviderStandIn : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        emulatorHost.emplace("FIREBASE_AUTH_EMULATOR_HOST",
                             service.base().authority().toUtf8());
        apiKey.emplace("ORVANNE_IDENTITY_KEY", "stand-in-key");
    }
    std::optional<ScopedEnv> emulatorHost, apiKey;
};

TEST_F(ProviderStandIn, ASuccessWithoutTokensIsServerToken)
{
    service.failNext(signInPath, Fault::notJson());
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::signIn(QStringLiteral("a@b.co"), QStringLiteral("pw"))),
              Failure::server(QStringLiteral("token")));
    service.failNext(signInPath, Fault::json(200, {{"idToken", "x"}}));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::signIn(QStringLiteral("a@b.co"), QStringLiteral("pw"))),
              Failure::server(QStringLiteral("token")));
    service.failNext(tokenPath, Fault::json(200, {{"id_token", "x"}, {"refresh_token", 5}}));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::fresh(standInSession("t"), true, QDateTime::currentDateTimeUtc())),
              Failure::server(QStringLiteral("refresh")));
}

TEST_F(ProviderStandIn, LifetimeDefaultsToAnHourAndTheEmailIsKept)
{
    const auto signInWith = [&](QJsonObject reply) {
        service.failNext(signInPath, Fault::json(200, reply));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Session s = QCoro::waitFor(OrvanneAccount::signIn(QStringLiteral("typed@b.co"), QStringLiteral("pw")));
        return std::pair{s, before.secsTo(s.expiresAt)};
    };
    const QJsonObject tokens{{"idToken", "i"}, {"refreshToken", "r"}};
    for (const QJsonValue expiresIn : {QJsonValue(), QJsonValue("soon"), QJsonValue(120)}) {
        QJsonObject reply = tokens;
        if (!expiresIn.isUndefined())
            reply["expiresIn"] = expiresIn;
        const auto [session, lifetime] = signInWith(reply);
        EXPECT_NEAR(lifetime, 3600, 2) << QJsonDocument(reply).toJson().toStdString();
        EXPECT_EQ(session.email, QStringLiteral("typed@b.co"));
    }
    QJsonObject withEmail = tokens;
    withEmail["expiresIn"] = "120";
    withEmail["email"] = "canonical@b.co";
    const auto [session, lifetime] = signInWith(withEmail);
    EXPECT_NEAR(lifetime, 120, 2);
    EXPECT_EQ(session.email, QStringLiteral("canonical@b.co"));

    // A refresh keeps the old e-mail even when the reply names another.
    service.failNext(tokenPath, Fault::json(200, {{"id_token", "i2"}, {"refresh_token", "r2"}, {"email", "other@b.co"}}));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Session renewed = QCoro::waitFor(OrvanneAccount::fresh(session, true, now));
    EXPECT_EQ(renewed, (Session{"i2", "r2", now.addSecs(3600), "canonical@b.co"}));
    const auto sent = service.lastRequest(tokenPath);
    EXPECT_EQ(sent->headers.value("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent->body, "grant_type=refresh_token&refresh_token=r");
}

TEST_F(ProviderStandIn, RefreshTokensAreEscapedExceptLettersAndDigits)
{
    service.failNext(tokenPath, Fault::json(200, {{"id_token", "i"}, {"refresh_token", "r"}}));
    Session s = standInSession("t");
    s.refreshToken = QStringLiteral("AbC-1_2.3~4+/=");
    QCoro::waitFor(OrvanneAccount::fresh(s, true, QDateTime::currentDateTimeUtc()));
    EXPECT_EQ(service.lastRequest(tokenPath)->body,
              "grant_type=refresh_token&refresh_token=AbC%2D1%5F2%2E3%7E4%2B%2F%3D");
}

struct AccountTimeoutCase {
    const char* name;
    QString path;
    int configuredSeconds;
    std::function<QCoro::Task<void>()> call;
};

class AccountTimeouts : public ProviderStandIn, public ::testing::WithParamInterface<AccountTimeoutCase> {
protected:
    void SetUp() override
    {
        ProviderStandIn::SetUp();
        service.addIdentity(QStringLiteral("t"), QStringLiteral("ada"));
    }
};

TEST_P(AccountTimeouts, AStallIsOfflineAfterTheConfiguredWait)
{
    std::vector<std::chrono::seconds> configured;
    service::setWaitHook([&](std::chrono::seconds wait) {
        configured.push_back(wait);
        return std::chrono::milliseconds(300);
    });
    service.failNext(GetParam().path, Fault::stall());
    EXPECT_EQ(failureOf<Failure>(GetParam().call()), Failure(K::offline));
    EXPECT_EQ(configured, std::vector{std::chrono::seconds(GetParam().configuredSeconds)});
}

INSTANTIATE_TEST_SUITE_P(Table, AccountTimeouts, ::testing::Values(
    AccountTimeoutCase{"signIn", signInPath, 20, []() -> QCoro::Task<void> {
        co_await OrvanneAccount::signIn(QStringLiteral("a@b.co"), QStringLiteral("pw"));
    }},
    AccountTimeoutCase{"refresh", tokenPath, 60, []() -> QCoro::Task<void> {
        co_await OrvanneAccount::fresh(standInSession("t"), true, QDateTime::currentDateTimeUtc());
    }},
    AccountTimeoutCase{"ageQuery", agePath, 15, []() -> QCoro::Task<void> {
        co_await OrvanneAccount::ageVerified(standInSession("t"));
    }},
    AccountTimeoutCase{"ageCheck", agePath, 20, []() -> QCoro::Task<void> {
        co_await OrvanneAccount::verifyAge({1990, 3, 5}, standInSession("t"));
    }},
    AccountTimeoutCase{"verificationMail", verificationPath, 20, []() -> QCoro::Task<void> {
        co_await OrvanneAccount::resendVerification(standInSession("t"), QStringLiteral("en"));
    }}),
    [](const auto& info) { return info.param.name; });

TEST(IdentityKey, NoKeyMeansUnavailableBeforeAnythingIsSent)
{
    ASSERT_FALSE(qEnvironmentVariableIsSet("ORVANNE_IDENTITY_KEY"));
    EXPECT_FALSE(OrvanneAccount::available());
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::signIn(QStringLiteral("a@b.co"), QStringLiteral("pw"))),
              Failure(K::unavailable));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Session s = standInSession("t");
    s.expiresAt = now.addSecs(301);
    EXPECT_EQ(QCoro::waitFor(OrvanneAccount::fresh(s, false, now)), s);  // no request needed
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::fresh(s, true, now)), Failure(K::unavailable));

    ScopedEnv key("ORVANNE_IDENTITY_KEY", "from-the-environment");
    EXPECT_EQ(OrvanneAccount::identityKey(), QStringLiteral("from-the-environment"));
    EXPECT_TRUE(OrvanneAccount::available());
}

// ---- the identity provider's emulator --------------------------------------------------------

class Emulator : public ServiceTest {
protected:
    void SetUp() override
    {
        // A missing emulator fails these tests rather than skipping them, so a run where it
        // did not start cannot pass unnoticed; a developer without it may skip them on purpose.
        if (!qEnvironmentVariableIsSet("FIREBASE_AUTH_EMULATOR_HOST")) {
            if (qEnvironmentVariable("ORVANNE_SKIP_EMULATOR") == QLatin1String("1"))
                GTEST_SKIP() << "ORVANNE_SKIP_EMULATOR=1: the identity emulator's tests are skipped";
            FAIL() << "FIREBASE_AUTH_EMULATOR_HOST is not set: run under scripts/with-services, which starts "
                      "the identity emulator (tools/identity-emulator, installed by scripts/setup), or set "
                      "ORVANNE_SKIP_EMULATOR=1 to skip these tests";
        }
        ServiceTest::SetUp();
        apiKey.emplace("ORVANNE_IDENTITY_KEY", "emulator-accepts-any-key");
    }
    static QString freshEmail()
    {
        return QStringLiteral("player-%1@example.com").arg(QRandomGenerator::system()->generate64(), 0, 16);
    }
    std::optional<ScopedEnv> apiKey;
};

TEST_F(Emulator, SignUpCreatesTheAccountAndRecordsConsentAndVerification)
{
    const QString email = freshEmail();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Session s = QCoro::waitFor(OrvanneAccount::signUp(email, QStringLiteral("correct horse"), QStringLiteral("ja")));
    EXPECT_EQ(s.email, email);
    EXPECT_FALSE(s.idToken.isEmpty());
    EXPECT_FALSE(s.refreshToken.isEmpty());
    EXPECT_NEAR(before.secsTo(s.expiresAt), 3600, 5);

    EXPECT_EQ(service.lastRequest(verificationPath)->json(), (QJsonObject{{"locale", "ja"}}));
    EXPECT_EQ(service.lastRequest(consentsPath)->json(),
              (QJsonObject{{"termsVersion", "2026-08-09"}, {"privacyVersion", "2026-09-21"},
                           {"source", "email"}, {"context", "sign_up"}}));
    EXPECT_EQ(service.lastRequest(consentsPath)->headers.value("authorization"), "Bearer " + s.idToken.toUtf8());

    // The same e-mail and password then sign in.
    const Session again = QCoro::waitFor(OrvanneAccount::signIn(email, QStringLiteral("correct horse")));
    EXPECT_EQ(again.email, email);
}

TEST_F(Emulator, AFailedConsentFailsTheSignUpButTheAccountExists)
{
    const QString email = freshEmail();
    service.failNext(verificationPath, Fault::withStatus(500));  // ignored
    service.failNext(consentsPath, Fault::withStatus(502));
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::signUp(email, QStringLiteral("correct horse"), QStringLiteral("en"))),
              Failure::server(QStringLiteral("502")));
    EXPECT_EQ(QCoro::waitFor(OrvanneAccount::signIn(email, QStringLiteral("correct horse"))).email, email);
}

struct EmulatorCase {
    const char* name;
    bool signUp;
    const char* email;  // nullptr: the one signed up before the case
    const char* password;
    K expected;
};

class EmulatorErrors : public Emulator, public ::testing::WithParamInterface<EmulatorCase> {};

TEST_P(EmulatorErrors, TheProvidersRealRepliesMapToFailures)
{
    const QString existing = freshEmail();
    QCoro::waitFor(OrvanneAccount::signUp(existing, QStringLiteral("correct horse"), QStringLiteral("en")));
    const EmulatorCase& c = GetParam();
    const QString email = c.email ? QString::fromUtf8(c.email) : existing;
    const QString password = QString::fromUtf8(c.password);
    const auto failure = c.signUp
        ? failureOf<Failure>(OrvanneAccount::signUp(email, password, QStringLiteral("en")))
        : failureOf<Failure>(OrvanneAccount::signIn(email, password));
    EXPECT_EQ(failure, Failure(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, EmulatorErrors, ::testing::Values(
    EmulatorCase{"emailTaken", true, nullptr, "another horse", K::emailTaken},
    EmulatorCase{"weakPassword", true, "weak-password@example.com", "abc", K::weakPassword},
    EmulatorCase{"invalidEmail", true, "not-an-email", "correct horse", K::invalidEmail},
    EmulatorCase{"missingEmail", true, "", "correct horse", K::invalidEmail},
    EmulatorCase{"wrongPassword", false, nullptr, "wrong horse", K::wrongPassword},
    EmulatorCase{"unknownEmail", false, "nobody-here@example.com", "correct horse", K::wrongPassword}),
    [](const auto& info) { return info.param.name; });

TEST_F(Emulator, RefreshFollowsTheFiveMinuteRuleAndAlwaysWhenForced)
{
    const Session s = QCoro::waitFor(OrvanneAccount::signUp(freshEmail(), QStringLiteral("correct horse"), QStringLiteral("en")));
    const auto at = [&](qint64 secondsLeft) { return s.expiresAt.addSecs(-secondsLeft); };

    EXPECT_EQ(QCoro::waitFor(OrvanneAccount::fresh(s, false, at(301))), s);
    EXPECT_EQ(QCoro::waitFor(OrvanneAccount::fresh(s, false, at(300))), s);

    const QDateTime now = at(299);
    const Session renewed = QCoro::waitFor(OrvanneAccount::fresh(s, false, now));
    EXPECT_EQ(renewed.expiresAt, now.addSecs(3600));
    EXPECT_EQ(renewed.email, s.email);
    EXPECT_FALSE(renewed.refreshToken.isEmpty());
    // The renewed token is a real one: the service takes it.
    EXPECT_FALSE(QCoro::waitFor(OrvanneAccount::ageVerified(renewed)));

    const QDateTime later = at(3000);
    EXPECT_EQ(QCoro::waitFor(OrvanneAccount::fresh(s, true, later)).expiresAt, later.addSecs(3600));
}

TEST_F(Emulator, ABrokenRefreshTokenIsAServerFailure)
{
    Session s = QCoro::waitFor(OrvanneAccount::signUp(freshEmail(), QStringLiteral("correct horse"), QStringLiteral("en")));
    s.refreshToken = QStringLiteral("not-a-refresh-token");
    EXPECT_EQ(failureOf<Failure>(OrvanneAccount::fresh(s, true, QDateTime::currentDateTimeUtc())),
              Failure::server(QStringLiteral("400")));
}

TEST_F(Emulator, TheWholeAccountPathEndsInAWorkingLinkKey)
{
    const Session s = QCoro::waitFor(OrvanneAccount::signUp(freshEmail(), QStringLiteral("correct horse"), QStringLiteral("en")));
    QCoro::waitFor(OrvanneAccount::verifyAge({1990, 3, 5}, s));
    EXPECT_TRUE(QCoro::waitFor(OrvanneAccount::ageVerified(s)));
    const QString key = QCoro::waitFor(OrvanneAccount::linkThisMac(s));
    EXPECT_EQ(QCoro::waitFor(OrvanneAPI::moment({{"kind", "levelUp"}}, key)).line, QStringLiteral("Noted: levelUp."));
}

} // namespace
} // namespace glimmerlink::testing

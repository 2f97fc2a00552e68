// Where credentials may travel: no request that carries a link key, an identity token, a
// password or a refresh token follows a redirect, to this origin or another; and plain
// transports are refused except to this computer.
#include "tests/service/service_fixture.h"

#include "GlimmerlinkKit/common/settings.h"
#include "GlimmerlinkKit/common/url_path.h"
#include "GlimmerlinkKit/service/transport_policy.h"

#include <QSettings>
#include <QStandardPaths>

#include <functional>

namespace glimmerlink::testing {
namespace {

using orvanne::devservice::Fault;

// ---- the URL policy ----------------------------------------------------------------------------

struct PolicyCase {
    const char* name;
    const char* url;
    bool allowed;
};

class UrlPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(UrlPolicy, EncryptedAnywherePlainOnlyToThisComputer)
{
    EXPECT_EQ(service::isSecureTransport(QUrl(QString::fromUtf8(GetParam().url))), GetParam().allowed)
        << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPolicy,
    ::testing::Values(PolicyCase{"httpsRemote", "https://api.example.com", true},
                      PolicyCase{"httpsUpperCaseScheme", "HTTPS://api.example.com/v1", true},
                      PolicyCase{"wssRemote", "wss://relay.example.com/base", true},
                      PolicyCase{"httpRemote", "http://api.example.com", false},
                      PolicyCase{"wsRemote", "ws://relay.example.com", false},
                      PolicyCase{"httpPrivateLan", "http://192.168.1.20:8080", false},
                      PolicyCase{"httpLoopbackV4", "http://127.0.0.1:7001", true},
                      PolicyCase{"httpLoopbackV4Range", "http://127.8.9.10", true},
                      PolicyCase{"wsLoopbackV6", "ws://[::1]:9000/relay", true},
                      PolicyCase{"httpMappedLoopback", "http://[::ffff:127.0.0.1]:1", true},
                      PolicyCase{"httpLocalhost", "http://LocalHost:9099", true},
                      PolicyCase{"httpLookalikeHost", "http://localhost.example.com", false},
                      PolicyCase{"httpLoopbackAsUserInfo", "http://127.0.0.1@evil.example.com", false},
                      PolicyCase{"httpAllZeros", "http://0.0.0.0:1", false},
                      PolicyCase{"ftpLoopback", "ftp://127.0.0.1", false},
                      PolicyCase{"fileUrl", "file:///etc/passwd", false},
                      PolicyCase{"relative", "/v1/relay", false},
                      PolicyCase{"empty", "", false}),
    [](const auto& info) { return info.param.name; });

// A refused base gives a notice and every request ends offline without reaching anyone.
class RefusedBase : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        service::setNoticeHook([this](const QString& line) { notices << line; });
    }
    void TearDown() override
    {
        service::setNoticeHook({});
        ServiceTest::TearDown();
    }
    QStringList notices;
};

TEST_F(RefusedBase, PlainHttpToAnotherHostIsOfflineWithANotice)
{
    // A host that would resolve to nothing here anyway: what matters is that no request is
    // attempted and the reason is written down.
    ScopedEnv env("ORVANNE_API", "http://api.example.com:1/");
    EXPECT_EQ(OrvanneAPI::base(), QUrl());
    EXPECT_EQ(failureOf<OrvanneAPI::Failure>(OrvanneAPI::redeem(QStringLiteral("AAAAA-BBBBB"))),
              OrvanneAPI::Failure::offline());
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.front().contains(QStringLiteral("refused service address http://api.example.com")))
        << notices.front().toStdString();
}

TEST_F(RefusedBase, TheStoredSettingIsHeldToTheSameRule)
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings settings = glimmerlink::settings();
    api.reset();
    qunsetenv("ORVANNE_API");
    settings.setValue(QStringLiteral("apiBase"), QStringLiteral("http://10.0.0.5:8080"));
    settings.sync();
    EXPECT_EQ(OrvanneAPI::base(), QUrl());
    settings.setValue(QStringLiteral("apiBase"), QStringLiteral("https://10.0.0.5:8080"));
    settings.sync();
    EXPECT_EQ(OrvanneAPI::base(), QUrl(QStringLiteral("https://10.0.0.5:8080")));
    settings.remove(QStringLiteral("apiBase"));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(RefusedBase, AnEmulatorHostElsewhereIsIgnored)
{
    // The stand-in listens on loopback; named by a non-loopback alias the emulator must not
    // be believed, so the request goes to the real provider (unreachable here: offline) and
    // the stand-in never sees the password.
    ScopedEnv host("FIREBASE_AUTH_EMULATOR_HOST", "192.0.2.1:" + QByteArray::number(service.base().port()));
    ScopedEnv key("ORVANNE_IDENTITY_KEY", "stand-in-key");
    service::setWaitHook([](std::chrono::seconds) { return std::chrono::milliseconds(300); });
    const auto failure = failureOf<OrvanneAccount::Failure>(
        OrvanneAccount::signIn(QStringLiteral("a@b.co"), QStringLiteral("secret")));
    EXPECT_TRUE(failure.has_value());
    EXPECT_TRUE(notices.join(u'\n').contains(QStringLiteral("ignored FIREBASE_AUTH_EMULATOR_HOST")))
        << notices.join(u'\n').toStdString();
}

// ---- reply size --------------------------------------------------------------------------------

struct CapCase {
    const char* name;
    qsizetype bodyBytes;
    int failureStatus;  // of the server failure the moment request ends with
    bool noticed;
};

class ReplyCap : public RefusedBase, public ::testing::WithParamInterface<CapCase> {};

// A reply body is read at most up to its cap: one byte more ends the request as an answer that
// is not HTTP, with a notice, instead of growing without bound.
TEST_P(ReplyCap, ABodyPastTheCapIsAFailureWithANotice)
{
    const CapCase& c = GetParam();
    // Blanks: still no JSON object when whole, so a body under the cap fails only as a body.
    service.failNext(QStringLiteral("v1/ruzo-vorova/wow/moment"),
                     Fault::withStatus(200, QByteArray(c.bodyBytes, ' ')));
    const auto failure = failureOf<OrvanneAPI::Failure>(OrvanneAPI::moment({{"event", "x"}}, QStringLiteral("k")));
    EXPECT_EQ(failure, OrvanneAPI::Failure::server(c.failureStatus));
    EXPECT_EQ(notices.join(u'\n').contains(QStringLiteral("dropped: over 32000000 bytes")), c.noticed)
        << notices.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyCap,
                         ::testing::Values(CapCase{"atTheCap", service::maxReplyBytes, 200, false},
                                           CapCase{"oneByteOver", service::maxReplyBytes + 1, 0, true}),
                         [](const auto& info) { return info.param.name; });

// ---- redirects ---------------------------------------------------------------------------------

const QString signInPath = QStringLiteral("identitytoolkit.googleapis.com/v1/accounts:signInWithPassword");
const QString tokenPath = QStringLiteral("securetoken.googleapis.com/v1/token");
const QString catchPath = QStringLiteral("caught");

// One credential-carrying request: the path it goes to, and running it to the status of the
// server failure it ends with (nothing when it ended otherwise).
struct CredentialRequest {
    const char* name;
    QString path;
    std::function<std::optional<int>()> run;
};

std::optional<int> apiStatus(const std::optional<OrvanneAPI::Failure>& f)
{
    if (!f || f->kind != OrvanneAPI::Failure::Kind::server)
        return std::nullopt;
    return f->status;
}

std::optional<int> accountStatus(const std::optional<OrvanneAccount::Failure>& f)
{
    if (!f || f->kind != OrvanneAccount::Failure::Kind::server)
        return std::nullopt;
    bool ok = false;
    const int status = f->detail.toInt(&ok);
    return ok ? std::optional(status) : std::nullopt;
}

OrvanneAccount::Session session()
{
    return {QStringLiteral("id-token-secret"), QStringLiteral("refresh-token-secret"),
            QDateTime::currentDateTimeUtc().addSecs(3600), QStringLiteral("ada@example.com")};
}

std::vector<CredentialRequest> credentialRequests()
{
    const QString key = QStringLiteral("link-key-secret");
    return {
        {"moment", QStringLiteral("v1/ruzo-vorova/wow/moment"),
         [key] { return apiStatus(failureOf<OrvanneAPI::Failure>(OrvanneAPI::moment({{"event", "x"}}, key))); }},
        {"talk", QStringLiteral("v1/ruzo-vorova/wow/talk"),
         [key] {
             return apiStatus(failureOf<OrvanneAPI::Failure>(OrvanneAPI::talk({{"text", "hi"}}, key)));
         }},
        {"redeem", QStringLiteral("v1/ruzo-vorova/wow/redeem"),
         [] { return apiStatus(failureOf<OrvanneAPI::Failure>(OrvanneAPI::redeem(QStringLiteral("AAAAA-BBBBB")))); }},
        {"ageQuery", QStringLiteral("v1/age-verification"),
         [] { return accountStatus(failureOf<OrvanneAccount::Failure>(OrvanneAccount::ageVerified(session()))); }},
        {"accountPost", QStringLiteral("v1/ruzo-vorova/wow/link"),
         [] { return accountStatus(failureOf<OrvanneAccount::Failure>(OrvanneAccount::linkThisMac(session()))); }},
        {"signIn", signInPath,
         [] {
             return accountStatus(failureOf<OrvanneAccount::Failure>(
                 OrvanneAccount::signIn(QStringLiteral("ada@example.com"), QStringLiteral("password-secret"))));
         }},
        {"refresh", tokenPath,
         [] {
             return accountStatus(failureOf<OrvanneAccount::Failure>(
                 OrvanneAccount::fresh(session(), true, QDateTime::currentDateTimeUtc())));
         }},
    };
}

struct RedirectCase {
    int status;
    bool sameOrigin;
};

class Redirects : public ServiceTest, public ::testing::WithParamInterface<RedirectCase> {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        ASSERT_TRUE(elsewhere.listenLoopback());
        emulatorHost.emplace("FIREBASE_AUTH_EMULATOR_HOST", service.base().authority().toUtf8());
        identityKey.emplace("ORVANNE_IDENTITY_KEY", "stand-in-key");
    }
    orvanne::devservice::DevService elsewhere;
    std::optional<ScopedEnv> emulatorHost, identityKey;
};

TEST_P(Redirects, EndAsTheRequestsFailureAndNothingReachesTheTarget)
{
    const auto [status, sameOrigin] = GetParam();
    const QUrl target = glimmerlink::appendPath(sameOrigin ? service.base() : elsewhere.base(), catchPath);
    for (const CredentialRequest& request : credentialRequests()) {
        SCOPED_TRACE(request.name);
        Fault redirect = Fault::withStatus(status);
        redirect.headers = {{"Location", target.toEncoded()}};
        service.failNext(request.path, redirect);
        EXPECT_EQ(request.run(), status);
        EXPECT_EQ(service.requestCount(request.path), 1);
        EXPECT_EQ(service.requestCount(catchPath), 0);
        EXPECT_EQ(elsewhere.requestCount(catchPath), 0);
        service.clearFaults();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Redirects,
                         ::testing::Values(RedirectCase{301, false}, RedirectCase{302, false},
                                           RedirectCase{303, false}, RedirectCase{307, false},
                                           RedirectCase{308, false}, RedirectCase{301, true},
                                           RedirectCase{302, true}, RedirectCase{303, true},
                                           RedirectCase{307, true}, RedirectCase{308, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.status)
                                 + (info.param.sameOrigin ? "SameOrigin" : "OtherOrigin");
                         });

} // namespace
} // namespace glimmerlink::testing

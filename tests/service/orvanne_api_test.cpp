// OrvanneAPI against the stand-in service: base URL, link codes, redeem, moment and talk with
// every status and reply shape the client must tell apart, and the transfer time-outs.
#include "tests/service/service_fixture.h"

#include "GlimmerlinkKit/common/settings.h"
#include "GlimmerlinkKit/common/url_path.h"
#include "GlimmerlinkKit/decoding/game_state.h"
#include "GlimmerlinkKit/service/device_name.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <set>

namespace glimmerlink::testing {
namespace {

using OrvanneAPI::Failure;
using orvanne::devservice::Fault;

// Paths relative to the base URL, used both to build requests through appendPath and to look up
// the fixture's recorded requests and armed faults.
const QString redeemPath = QStringLiteral("v1/ruzo-vorova/wow/redeem");
const QString momentPath = QStringLiteral("v1/ruzo-vorova/wow/moment");
const QString talkPath = QStringLiteral("v1/ruzo-vorova/wow/talk");

// An invalid document or a top-level array yields an empty object, because QJsonDocument::object()
// returns an empty object for anything that is not an object.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// ---- base URL -------------------------------------------------------------------------------

TEST(ServiceBase, EnvironmentWinsOverTheSettingEvenWhenEmpty)
{
    // Test mode points the standard locations at test directories, so settings written here stay
    // out of the user's own files if the store lives there.
    QStandardPaths::setTestModeEnabled(true);
    QSettings settings = glimmerlink::settings();
    // With no stored apiBase and no ORVANNE_API, base() has to fall back to its built-in address.
    settings.remove(QStringLiteral("apiBase"));
    {
        // The built-in base is expected to be an https URL with an empty path, so request paths
        // append straight after the host.
        qunsetenv("ORVANNE_API");
        const QUrl builtIn = OrvanneAPI::base();
        EXPECT_EQ(builtIn.scheme(), QStringLiteral("https"));
        EXPECT_TRUE(builtIn.path().isEmpty());
    }
    // sync() flushes the value so that any other QSettings object over the same store reads it
    // when base() runs.
    settings.setValue(QStringLiteral("apiBase"), QStringLiteral("http://127.0.0.1:7001"));
    settings.sync();
    EXPECT_EQ(OrvanneAPI::base(), QUrl(QStringLiteral("http://127.0.0.1:7001")));
    {
        // ScopedEnv restores the variable when the block ends; while it is set, it outranks the
        // stored setting.
        ScopedEnv env("ORVANNE_API", "http://127.0.0.1:7002/base");
        EXPECT_EQ(OrvanneAPI::base(), QUrl(QStringLiteral("http://127.0.0.1:7002/base")));
    }
    {
        // An empty but set variable still wins: base() returns an empty QUrl instead of falling
        // back to the stored setting.
        ScopedEnv env("ORVANNE_API", "");
        EXPECT_EQ(OrvanneAPI::base(), QUrl());
    }
    // Removes the setting again so later tests see the built-in base.
    settings.remove(QStringLiteral("apiBase"));
}

TEST(ServiceBase, RequestPathsKeepTheirSlashesUnderABasePath)
{
    // The base path "/api" and the relative path join with exactly one slash; with a base ending
    // in "/", the slash is not doubled either.
    EXPECT_EQ(appendPath(QUrl(QStringLiteral("http://127.0.0.1:1/api")), redeemPath).toString(),
              QStringLiteral("http://127.0.0.1:1/api/v1/ruzo-vorova/wow/redeem"));
    EXPECT_EQ(appendPath(QUrl(QStringLiteral("http://127.0.0.1:1/")), redeemPath).toString(),
              QStringLiteral("http://127.0.0.1:1/v1/ruzo-vorova/wow/redeem"));
}

// ---- link codes ------------------------------------------------------------------------------

TEST(LinkCode, ManyDrawsUseEveryAlphabetSymbolInEveryPlaceAndNeverILOU)
{
    // Ten digits and 22 letters, leaving out I, L, O and U, for 32 symbols.
    const QString alphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    // One set of seen symbols per position; index 5 holds the hyphen and is never filled.
    std::vector<std::set<QChar>> seen(11);
    std::set<QString> codes;
    // With 20000 draws, a fair source leaves a symbol unseen at one position with chance
    // (31/32)^20000, far too small to make the size check below flaky.
    for (int draw = 0; draw < 20000; ++draw) {
        const QString code = OrvanneAPI::makeLinkCode();
        // The code is five symbols, a hyphen at index 5, then five more symbols.
        ASSERT_EQ(code.size(), 11) << code.toStdString();
        ASSERT_EQ(code[5], u'-') << code.toStdString();
        for (int i = 0; i < 11; ++i) {
            if (i == 5)
                continue;
            ASSERT_TRUE(alphabet.contains(code[i])) << code.toStdString();
            seen[i].insert(code[i]);
        }
        codes.insert(code);
    }
    for (int i = 0; i < 11; ++i)
        if (i != 5)
            EXPECT_EQ(seen[i].size(), 32u) << "position " << i;
    // Ten symbols of 5 bits give 2^50 codes; 20000 draws expect about 20000²/2 / 2^50, roughly
    // 2e-7 repeats, so allowing ten is loose.
    EXPECT_GT(codes.size(), 19990u);  // 50 bits each: a repeat here would mean a broken source
}

TEST(LinkCode, ScanLinkCarriesTheCodeUnchanged)
{
    // The code goes into the query unescaped, which works because the alphabet and the hyphen need
    // no percent-encoding.
    EXPECT_EQ(OrvanneAPI::scanLink(QStringLiteral("7K3QZ-M0XW9")),
              QStringLiteral("orvanne://wow-link?code=7K3QZ-M0XW9"));
}

// ---- redeem ----------------------------------------------------------------------------------

using RedeemTest = ServiceTest;

TEST_F(RedeemTest, AnIssuedCodeIsExchangedOnceForAWorkingKey)
{
    // A code the service itself issued, as opposed to one the client drew, which the next test
    // covers.
    const QString code = service.issueLinkCode();
    const QString key = QCoro::waitFor(OrvanneAPI::redeem(code));
    EXPECT_TRUE(service.isLinkKey(key));

    const auto sent = service.lastRequest(redeemPath);
    ASSERT_TRUE(sent);
    // Redeem is the call that obtains a key, so it must go out without any bearer header.
    EXPECT_FALSE(sent->headers.contains("authorization"));
    EXPECT_EQ(sent->headers.value("content-type"), "application/json");
    // The body carries exactly the code and this device's name, nothing else.
    EXPECT_EQ(sent->json(), (QJsonObject{{"code", code}, {"deviceName", DeviceName::current()}}));

    // A code works only once: its second use, like a code the service never issued, maps to
    // badCode.
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::redeem(code)), Failure::badCode());
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::redeem(OrvanneAPI::makeLinkCode())), Failure::badCode());
}

TEST_F(RedeemTest, ScanCodeWorksOnceThePhoneHasApprovedIt)
{
    // A client-drawn code is unknown to the service until the phone approves it, so the first
    // redeem fails and the one after approval succeeds.
    const QString code = OrvanneAPI::makeLinkCode();
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::redeem(code)), Failure::badCode());
    service.approveScanCode(code);
    EXPECT_TRUE(service.isLinkKey(QCoro::waitFor(OrvanneAPI::redeem(code))));
}

// name becomes the suffix of the generated test name through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct ReplyCase {
    const char* name;
    Fault fault;
    Failure expected;
};

class RedeemReplies : public ServiceTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RedeemReplies, MapToFailures)
{
    // Arming the fault for four requests covers more attempts than the one retry needs, so every
    // attempt meets the same fault.
    service.failNext(redeemPath, GetParam().fault, 4);  // the client retries a dropped connection once
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::redeem(service.issueLinkCode())), GetParam().expected);
}

// Only 400, 401 and 429 get their own failures; any other status, including a 201 carrying a valid
// key, becomes server(status), and a 200 with a malformed body becomes server(200).
INSTANTIATE_TEST_SUITE_P(Table, RedeemReplies, ::testing::Values(
    ReplyCase{"status400", Fault::withStatus(400), Failure::badCode()},
    ReplyCase{"status401", Fault::withStatus(401), Failure::unlinked()},
    ReplyCase{"status429", Fault::withStatus(429), Failure::allowance()},
    ReplyCase{"status500", Fault::withStatus(500), Failure::server(500)},
    ReplyCase{"status404", Fault::withStatus(404), Failure::server(404)},
    ReplyCase{"status201", Fault::json(201, {{"key", "k"}}), Failure::server(201)},
    ReplyCase{"emptyObject", Fault::json(200, {}), Failure::server(200)},
    ReplyCase{"keyNotString", Fault::json(200, {{"key", 42}}), Failure::server(200)},
    ReplyCase{"topLevelArray", Fault::withStatus(200, "[\"key\"]"), Failure::server(200)},
    ReplyCase{"notJson", Fault::notJson(), Failure::server(200)},
    ReplyCase{"dropped", Fault::drop(), Failure::offline()}),
    [](const auto& info) { return info.param.name; });

TEST(RedeemOffline, NothingListeningIsOffline)
{
    // A port that was free a moment ago: nothing answers there.
    QTcpServer probe;
    // Listening on port 0 lets the system pick a free port; closing it again leaves a port where
    // connections are refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QByteArray base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()).toUtf8();
    probe.close();
    // Points base() at the dead port for this test only, so redeem's connection fails rather than
    // timing out against a live service.
    ScopedEnv env("ORVANNE_API", base);
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::redeem(QStringLiteral("AAAAA-AAAAA"))), Failure::offline());
}

// ---- moment ----------------------------------------------------------------------------------

using MomentTest = ServiceTest;

TEST_F(MomentTest, ReturnsTheLineAndTheRealClip)
{
    // linkKey() supplies a key the service accepts, so these tests start already linked.
    const QString key = linkKey();
    const QJsonObject body{{"kind", "levelUp"}, {"level", 12}};
    const auto reply = QCoro::waitFor(OrvanneAPI::moment(body, key));
    EXPECT_EQ(reply.line, QStringLiteral("Noted: levelUp."));
    ASSERT_TRUE(reply.audio);
    // The audio must be the decoded bytes of the service's own clip, and the size check keeps a
    // trivially short clip from passing.
    EXPECT_EQ(*reply.audio, orvanne::devservice::DevService::clip(QStringLiteral("moment")));
    EXPECT_GT(reply.audio->size(), 1000);

    const auto sent = service.lastRequest(momentPath);
    ASSERT_TRUE(sent);
    // Calls after linking send the key as a bearer token.
    EXPECT_EQ(sent->headers.value("authorization"), "Bearer " + key.toUtf8());
    EXPECT_EQ(sent->json(), body);
}

TEST_F(MomentTest, AnUnknownKeyIsUnlinked)
{
    // A key the service never issued and one it has since revoked both map to unlinked.
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::moment({}, QStringLiteral("lk_not-issued"))), Failure::unlinked());
    const QString key = linkKey();
    service.revokeLinkKeys();
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::moment({}, key)), Failure::unlinked());
}

struct MomentCase {
    const char* name;
    Fault fault;
    std::optional<Failure> failure;  // else: the line "hi" and no audio
};

class MomentReplies : public ServiceTest, public ::testing::WithParamInterface<MomentCase> {};

TEST_P(MomentReplies, MapToLineAudioOrFailure)
{
    const QString key = linkKey();
    // Moment uses the same four-request fault count as redeem, so retried attempts meet the fault
    // too.
    service.failNext(momentPath, GetParam().fault, 4);
    if (GetParam().failure) {
        EXPECT_EQ(failureOf<Failure>(OrvanneAPI::moment({}, key)), *GetParam().failure);
        return;
    }
    const auto reply = QCoro::waitFor(OrvanneAPI::moment({}, key));
    EXPECT_EQ(reply.line, QStringLiteral("hi"));
    EXPECT_FALSE(reply.audio);
}

// Any flaw in the audio part, whether not base64, not a string, not an object, or empty, only
// drops the audio and keeps the line; a missing or non-string line fails the whole reply, and here
// 400 still maps to badCode.
INSTANTIATE_TEST_SUITE_P(Table, MomentReplies, ::testing::Values(
    MomentCase{"lineWithoutAudio", Fault::json(200, {{"line", "hi"}}), std::nullopt},
    MomentCase{"audioNotBase64", Fault::withStatus(200, R"({"line":"hi","audio":{"base64":"@@not base64@@"}})"), std::nullopt},
    MomentCase{"audioBase64NotString", Fault::withStatus(200, R"({"line":"hi","audio":{"base64":12}})"), std::nullopt},
    MomentCase{"audioNotObject", Fault::withStatus(200, R"({"line":"hi","audio":"SUQz"})"), std::nullopt},
    MomentCase{"emptyClip", Fault::withStatus(200, R"({"line":"hi","audio":{"base64":""}})"), std::nullopt},
    MomentCase{"noLine", Fault::withStatus(200, R"({"audio":{"base64":"SUQz"}})"), Failure::server(200)},
    MomentCase{"lineNotString", Fault::withStatus(200, R"({"line":["hi"]})"), Failure::server(200)},
    MomentCase{"notJson", Fault::notJson(), Failure::server(200)},
    MomentCase{"status400", Fault::withStatus(400), Failure::badCode()},
    MomentCase{"status401", Fault::withStatus(401), Failure::unlinked()},
    MomentCase{"status429", Fault::withStatus(429), Failure::allowance()},
    MomentCase{"status503", Fault::withStatus(503), Failure::server(503)},
    MomentCase{"dropped", Fault::drop(), Failure::offline()}),
    [](const auto& info) { return info.param.name; });

// ---- talk ------------------------------------------------------------------------------------

using TalkTest = ServiceTest;

// Pulls pieces until next() yields an empty optional, counting each piece in *chunks and returning
// them joined in order.
QByteArray drain(ReplyStream& stream, int* chunks)
{
    QByteArray all;
    while (auto chunk = QCoro::waitFor(stream.next())) {
        all += *chunk;
        ++*chunks;
    }
    return all;
}

TEST_F(TalkTest, AnAudioAnswerReturnsAtTheHeadersAndStreamsTheWholeClip)
{
    const QString key = linkKey();
    // Slows the service's delivery of the clip so the body is still arriving when talk returns.
    service.setStreamPace(1024, 30);
    // Accented text and an emoji check that the text survives encoding there and back, since the
    // line echoes it.
    const QJsonObject body = OrvanneAPI::talkBody(QStringLiteral("où est le 🐉?"), QStringLiteral("fr"),
                                                  std::nullopt, {});
    auto reply = QCoro::waitFor(OrvanneAPI::talk(body, key));
    EXPECT_EQ(reply.line, QStringLiteral("You said: “où est le 🐉?”"));
    ASSERT_TRUE(reply.audio);
    // One stream still open on the service shows that talk returned as soon as the headers
    // arrived, before the clip was sent.
    EXPECT_EQ(service.openStreams(), 1) << "talk waited for the body";

    int chunks = 0;
    const QByteArray audio = drain(*reply.audio, &chunks);
    EXPECT_EQ(audio, orvanne::devservice::DevService::clip(QStringLiteral("talk")));
    // More than three pieces shows the clip arrived through the stream in parts, not all in one
    // read.
    EXPECT_GT(chunks, 3);
    EXPECT_FALSE(reply.audio->failed());

    const auto sent = service.lastRequest(talkPath);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->headers.value("authorization"), "Bearer " + key.toUtf8());
    EXPECT_EQ(sent->json(), body);
}

TEST_F(TalkTest, AStreamCutShortEndsAsFailed)
{
    const QString key = linkKey();
    // Arms the cut for the next request only; the service sends the headers and then ends the body
    // early.
    service.failNext(talkPath, Fault::cutBody());
    auto reply = QCoro::waitFor(OrvanneAPI::talk({}, key));
    EXPECT_EQ(reply.line, QStringLiteral("cut short"));
    ASSERT_TRUE(reply.audio);
    int chunks = 0;
    const QByteArray audio = drain(*reply.audio, &chunks);
    // A short body does not raise an error while draining; it shows only as fewer bytes and
    // failed() returning true.
    EXPECT_LT(audio.size(), orvanne::devservice::DevService::clip(QStringLiteral("talk")).size());
    EXPECT_TRUE(reply.audio->failed());
}

TEST_F(TalkTest, ATextOnlyAnswerHasNoAudio)
{
    const QString key = linkKey();
    // With audio turned off, the service answers talk with the line alone, and reply.audio stays
    // empty.
    service.setTalkAudio(false);
    const auto reply = QCoro::waitFor(OrvanneAPI::talk(
        OrvanneAPI::talkBody(QStringLiteral("hello"), QStringLiteral("en"), std::nullopt, {}), key));
    EXPECT_EQ(reply.line, QStringLiteral("You said: “hello”"));
    EXPECT_FALSE(reply.audio);
}

struct TalkCase {
    const char* name;
    Fault fault;
    Failure expected;
};

// Builds a 200 audio/mpeg reply that carries the line in a percent-encoded x-orvanne-line header;
// a null argument, as with audioReply({}), leaves the header out, while an empty non-null one
// would still send it.
Fault audioReply(QByteArray lineHeader)
{
    Fault fault = Fault::withStatus(200, orvanne::devservice::DevService::clip(QStringLiteral("moment")));
    fault.contentType = "audio/mpeg";
    if (!lineHeader.isNull())
        fault.headers.append({"x-orvanne-line", lineHeader});
    return fault;
}

class TalkReplies : public ServiceTest, public ::testing::WithParamInterface<TalkCase> {};

TEST_P(TalkReplies, MapToFailures)
{
    const QString key = linkKey();
    service.failNext(talkPath, GetParam().fault, 4);
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::talk({}, key)), GetParam().expected);
}

// Talk sends no link code, so a 400 from it is server(400) and not badCode; an audio reply needs a
// line header that percent-decodes to valid UTF-8, and a JSON reply needs a string line.
INSTANTIATE_TEST_SUITE_P(Table, TalkReplies, ::testing::Values(
    TalkCase{"status400IsNoLinkCode", Fault::withStatus(400), Failure::server(400)},
    TalkCase{"status401", Fault::withStatus(401), Failure::unlinked()},
    TalkCase{"status429", Fault::withStatus(429), Failure::allowance()},
    TalkCase{"status500", Fault::withStatus(500), Failure::server(500)},
    TalkCase{"audioWithoutLineHeader", audioReply({}), Failure::server(200)},
    TalkCase{"audioWithBrokenEscape", audioReply("You%2"), Failure::server(200)},
    TalkCase{"audioWithLineNotUtf8", audioReply("%FF%FE"), Failure::server(200)},
    TalkCase{"jsonWithoutLine", Fault::json(200, {{"text", "hi"}}), Failure::server(200)},
    TalkCase{"jsonLineNotString", Fault::json(200, {{"line", 3}}), Failure::server(200)},
    TalkCase{"notJson", Fault::notJson(), Failure::server(200)},
    TalkCase{"dropped", Fault::drop(), Failure::offline()}),
    [](const auto& info) { return info.param.name; });

TEST_F(TalkTest, AnUnknownKeyIsUnlinked)
{
    EXPECT_EQ(failureOf<Failure>(OrvanneAPI::talk({}, QStringLiteral("lk_never"))), Failure::unlinked());
}

// ---- time-outs -------------------------------------------------------------------------------

struct TimeoutCase {
    const char* name;
    QString path;
    // The wait in seconds the client is expected to ask for on this request.
    int configuredSeconds;
    // Each call is wrapped as a Task<void> so one table can hold requests with different result
    // types.
    std::function<QCoro::Task<void>(const QString& key)> call;
};

class Timeouts : public ServiceTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeouts, AStallIsOfflineAfterTheConfiguredWait)
{
    const QString key = linkKey();
    std::vector<std::chrono::seconds> configured;
    // The hook records each wait the client asks for and replaces it with 300 ms, so a stall fails
    // quickly without changing what was requested.
    service::setWaitHook([&](std::chrono::seconds wait) {
        configured.push_back(wait);
        return std::chrono::milliseconds(300);
    });
    service.failNext(GetParam().path, Fault::stall());
    EXPECT_EQ(failureOf<Failure>(GetParam().call(key)), Failure::offline());
    // A single entry means the hook was consulted once for the whole call: 15 seconds for redeem
    // and moment, 40 for talk.
    EXPECT_EQ(configured, std::vector{std::chrono::seconds(GetParam().configuredSeconds)});
}

INSTANTIATE_TEST_SUITE_P(Table, Timeouts, ::testing::Values(
    TimeoutCase{"redeem", redeemPath, 15, [](const QString&) -> QCoro::Task<void> {
        co_await OrvanneAPI::redeem(QStringLiteral("AAAAA-AAAAA"));
    }},
    TimeoutCase{"moment", momentPath, 15, [](const QString& key) -> QCoro::Task<void> {
        co_await OrvanneAPI::moment(QJsonObject(), key);
    }},
    TimeoutCase{"talk", talkPath, 40, [](const QString& key) -> QCoro::Task<void> {
        co_await OrvanneAPI::talk(QJsonObject(), key);
    }}),
    [](const auto& info) { return info.param.name; });

// Keeps what a task ended with where the test can look, without waiting for it.
QCoro::Task<> record(QCoro::Task<std::optional<Failure>> task, std::optional<std::optional<Failure>>& ended)
{
    // The nested optional tells "not ended yet" (outer empty) apart from "ended without failure"
    // (inner empty).
    ended = co_await std::move(task);
}

// The companion quitting with a remark on its way: the request ends there as a broken
// transfer, and whatever waited on it runs to its end before the program does.
TEST_F(MomentTest, WindingDownEndsWhatIsStillOnItsWay)
{
    const QString key = linkKey();
    service.failNext(momentPath, Fault::stall());
    std::optional<std::optional<Failure>> ended;
    // caught<Failure> turns moment's outcome into an optional Failure, which record stores in
    // ended once the task finishes.
    QCoro::Task<> waiting = record(caught<Failure>(OrvanneAPI::moment(QJsonObject(), key)), ended);
    // Waits until the service holds the request, so windDown meets a transfer that is really in
    // flight and stalled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(momentPath) == 1; }, 5000));
    ASSERT_FALSE(ended);
    // ended is checked right after windDown returns without spinning the event loop, so windDown
    // itself must resume the waiting task.
    service::windDown();
    ASSERT_TRUE(ended) << "the request was left waiting";
    EXPECT_EQ(*ended, Failure::offline());
    // Awaiting the wrapper lets the record coroutine finish before its frame and the ended
    // variable go out of scope.
    QCoro::waitFor(std::move(waiting));
}

TEST_F(TalkTest, TheWaitIsBetweenPiecesNotForTheWholeAnswer)
{
    const QString key = linkKey();
    // Every wait is shortened to 400 ms, far less than the whole clip takes to arrive.
    service::setWaitHook([](std::chrono::seconds) { return std::chrono::milliseconds(400); });
    service.setStreamPace(512, 60);  // about three seconds in all, never 400 ms without a piece
    auto reply = QCoro::waitFor(OrvanneAPI::talk({{"text", "x"}, {"language", "en"}}, key));
    ASSERT_TRUE(reply.audio);
    int chunks = 0;
    // The whole clip arriving without failure shows the limit applies to the gap between pieces,
    // not to the full transfer.
    EXPECT_EQ(drain(*reply.audio, &chunks), orvanne::devservice::DevService::clip(QStringLiteral("talk")));
    EXPECT_FALSE(reply.audio->failed());
}

} // namespace
} // namespace glimmerlink::testing

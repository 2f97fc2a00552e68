#include "tests/machine/machine_fixture.h"

#include "GlimmerlinkKit/service/http_exchange.h"
#include "OrvanneCompanion/machine/machine_store.h"
#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/ui/strings/localization.h"
#include "tests/stores/keyring_lock.h"

#include <QFile>

#include "OrvanneCompanion/machine/relay_socket.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonObject>
#include <QProcess>

#include <cmath>

#include <qcoro/qcorotask.h>

using namespace orvanne;
using namespace orvanne::testing;
using State = MachineAgent::State;
using devservice::Fault;

namespace {

const QString pairPath = QStringLiteral("v1/browser-devices/pair");
const QString ticketPath = QStringLiteral("v1/browser-devices/ticket");

Fault statusFault(int status)
{
    Fault fault;
    fault.status = status;
    return fault;
}

QString pairText(const char* key)
{
    return L::text(QString::fromLatin1(key));
}

// Items in the real keyring under the store's address, whatever their contents.
int storedItems()
{
    QProcess search;
    search.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                  QStringLiteral("tarsel.companion.machine"), QStringLiteral("account"), QStringLiteral("default")});
    search.waitForFinished(10000);
    return int(search.readAllStandardError().count("\nlabel = ") + search.readAllStandardOutput().count("\nlabel = "));
}

struct PairCase {
    const char* name;
    // Typed by the user; "%CODE%" is replaced by a code the stand-in service issued.
    QString typed;
    std::optional<Fault> fault;
    bool sent;
    QString sentCode; // "%CODE%" as issued
    const char* error; // nullptr: paired
};

void PrintTo(const PairCase& row, std::ostream* out)
{
    *out << row.name;
}

class Pairing : public MachineTest, public ::testing::WithParamInterface<PairCase> { };

TEST_P(Pairing, ReportsThroughStateAndErrorAndStoresOnlyOnSuccess)
{
    const PairCase& row = GetParam();
    MachineAgent& machine = makeAgent();
    const QString code = service.issuePairingCode();
    QString typed = row.typed;
    typed.replace(QStringLiteral("%CODE%"), code.toLower().insert(4, QStringLiteral(" - ")));
    if (row.fault) // twice: Qt sends once more when the connection drops before any answer
        service.failNext(pairPath, *row.fault, 2);

    std::vector<State> states;
    QObject::connect(&machine, &MachineAgent::stateChanged, [&](State s) { states.push_back(s); });
    QCoro::waitFor(machine.pair(typed));

    // Qt sends a request once more when the connection drops before any answer.
    if (row.sent)
        ASSERT_GE(service.requestCount(pairPath), 1);
    else
        ASSERT_EQ(service.requestCount(pairPath), 0);
    if (row.sent) {
        const QJsonObject body = service.lastRequest(pairPath)->json();
        EXPECT_EQ(body.value("code").toString(), QString(row.sentCode).replace(QStringLiteral("%CODE%"), code));
        EXPECT_EQ(body.value("name").toString(), QStringLiteral("test-host"));
        EXPECT_EQ(body.value("kind").toString(), QStringLiteral("mac"));
        EXPECT_EQ(body.size(), 3);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), State::pairing);
    } else {
        EXPECT_TRUE(states.empty()) << "a code rejected locally leaves the state alone";
    }
    if (row.error) {
        EXPECT_EQ(machine.pairError(), pairText(row.error));
        EXPECT_FALSE(MachineStore::load());
        if (row.sent)
            EXPECT_EQ(machine.state(), State::unpaired);
    } else {
        EXPECT_FALSE(machine.pairError());
        const auto stored = MachineStore::load();
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->deviceToken.startsWith(QStringLiteral("dt_")));
        EXPECT_EQ(machine.state(), State::connecting);
        EXPECT_TRUE(eventually([&] { return machine.state() == State::online; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machine, Pairing,
    ::testing::Values(
        PairCase{"LowerCaseWithDashesAndSpaces", "%CODE%", {}, true, "%CODE%", nullptr},
        PairCase{"ThreeCharactersNotSent", "ab-c", {}, false, {}, "machine.badCode"},
        PairCase{"FiveLettersNotSent", "ABCDE", {}, false, {}, "machine.badCode"},
        PairCase{"SixCharactersSentAndRejected", "abc-12!3", {}, true, "ABC123", "machine.badCode"},
        PairCase{"ForbiddenEvenForAWellFormedCode", "%CODE%", statusFault(403), true, "%CODE%", "machine.badCode"},
        PairCase{"NumberAsDeviceToken", "%CODE%", Fault::json(200, {{"deviceId", "dev_1"}, {"deviceToken", 5}}), true,
                 "%CODE%", "machine.pairFailed"},
        PairCase{"MissingDeviceId", "%CODE%", Fault::json(200, {{"deviceToken", "dt_1"}}), true, "%CODE%",
                 "machine.pairFailed"},
        PairCase{"ServerError", "%CODE%", statusFault(500), true, "%CODE%", "machine.pairFailed"},
        PairCase{"NotJson", "%CODE%", Fault::notJson(), true, "%CODE%", "machine.pairFailed"},
        PairCase{"ConnectionDropped", "%CODE%", Fault::drop(), true, "%CODE%", "machine.offline"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, PairingSendsTheHostNameCutTo80CharactersOrMacWhenThereIsNone)
{
    MachineAgent& machine = makeAgent();
    // Characters as the user sees them: a letter with its combining accent or a joined emoji
    // sequence counts once and is never split.
    const auto times = [](const QString& unit, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    const struct {
        const char* name;
        std::optional<QString> hostName;
        QString sent;
    } cases[] = {
        {"precomposed", times(QStringLiteral("é"), 100), times(QStringLiteral("é"), 80)},
        {"combining_accents", times(QStringLiteral("e\u0301"), 100), times(QStringLiteral("e\u0301"), 80)},
        {"joined_emoji", times(QStringLiteral("👨‍👩‍👧"), 90), times(QStringLiteral("👨‍👩‍👧"), 80)},
        {"short", QStringLiteral("Tia's desk"), QStringLiteral("Tia's desk")},
        {"none", std::nullopt, QStringLiteral("Linux computer")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostName = c.hostName;
        QCoro::waitFor(machine.pair(QStringLiteral("ABCDEFGH")));
        EXPECT_EQ(service.lastRequest(pairPath)->json().value("name").toString(), c.sent);
    }
}

TEST_F(MachineTest, NormalisationKeepsLettersAndDigitsOfAnyScript)
{
    EXPECT_EQ(MachineAgent::normalisedCode(QStringLiteral("ab-cd 12 34")), QStringLiteral("ABCD1234"));
    EXPECT_EQ(MachineAgent::normalisedCode(QStringLiteral("ß·x_y—٣")), QStringLiteral("SSXY٣"));
}

TEST_F(MachineTest, SavingTwiceLeavesOneItemHoldingTheSecond)
{
    MachineStore::save({QStringLiteral("dev_a"), QStringLiteral("dt_a")});
    MachineStore::save({QStringLiteral("dev_b"), QStringLiteral("dt_b")});
    EXPECT_EQ(storedItems(), 1);
    EXPECT_EQ(MachineStore::load(), (MachineStore::Credentials{QStringLiteral("dev_b"), QStringLiteral("dt_b")}));
    MachineStore::clear();
    EXPECT_EQ(storedItems(), 0);
    EXPECT_FALSE(MachineStore::load());
}

TEST_F(MachineTest, UnpairForgetsTheCredentialsAndKeepsTheLastPairError)
{
    MachineAgent& machine = makeAgent();
    QCoro::waitFor(machine.pair(QStringLiteral("abc")));
    pairAndConnect(machine);
    EXPECT_FALSE(machine.pairError());
    QCoro::waitFor(machine.pair(QStringLiteral("abc")));
    machine.unpair();
    EXPECT_EQ(machine.state(), State::unpaired);
    EXPECT_FALSE(MachineStore::load());
    EXPECT_FALSE(machine.isPaired());
    EXPECT_FALSE(machine.loopRunning());
    EXPECT_EQ(machine.pairError(), pairText("machine.badCode"));
}

TEST_F(MachineTest, StartTwiceRunsOneLoop)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    machine.start();
    machine.start();
    QTest::qWait(300);
    EXPECT_EQ(service.requestCount(ticketPath), 1);
    EXPECT_EQ(relay.controlConnections(), 1);
    EXPECT_EQ(machine.state(), State::online);
}

TEST_F(MachineTest, StartWithoutCredentialsOrWithoutChrome)
{
    MachineAgent& machine = makeAgent();
    machine.start();
    EXPECT_EQ(machine.state(), State::unpaired);
    EXPECT_FALSE(machine.loopRunning());

    MachineStore::save({QStringLiteral("dev_a"), QStringLiteral("dt_a")});
    qputenv("ORVANNE_CHROME", "/nonexistent/chrome");
    machine.start();
    EXPECT_EQ(machine.state(), State::chromeMissing);
    EXPECT_FALSE(machine.loopRunning());
    EXPECT_EQ(service.requestCount(ticketPath), 0);
}

// The back-off after a connection that opened and dropped: back to one unit only when the
// connection was held for steadyAfter; otherwise a relay that takes connections and drops them
// would be asked again every second, for ever.
struct HeldCase {
    const char* name;
    std::chrono::milliseconds steadyAfter;
    std::vector<int> waits;
};

void PrintTo(const HeldCase& row, std::ostream* out)
{
    *out << row.name;
}

class BackOff : public MachineTest, public ::testing::WithParamInterface<HeldCase> { };

TEST_P(BackOff, DoublesWhileTheTicketFailsAndRestartsOnlyAfterAConnectionWasHeld)
{
    const HeldCase& row = GetParam();
    MachineAgent& machine = makeAgent([&](MachineAgent::Options& options) { options.steadyAfter = row.steadyAfter; });
    std::vector<int> waits;
    QObject::connect(&machine, &MachineAgent::backingOff, [&](int units, auto) { waits.push_back(units); });
    // A 200 whose url is not a string is a failure to retry, not a revocation.
    service.failNext(ticketPath, statusFault(500), 2);
    service.failNext(ticketPath, Fault::json(200, {{"url", 5}, {"ticket", "tk"}}), 1);
    pairAndConnect(machine);
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(service.requestCount(ticketPath), 4);

    service.failNext(ticketPath, statusFault(502), 1);
    relay.dropControl();
    ASSERT_TRUE(eventually([&] { return relay.controlConnections() == 2 && machine.state() == State::online; }));
    EXPECT_EQ(waits, row.waits);
    EXPECT_TRUE(MachineStore::load());
}

INSTANTIATE_TEST_SUITE_P(
    Machine, BackOff,
    ::testing::Values(HeldCase{"HeldLongEnough", std::chrono::milliseconds(0), {1, 2, 4, 1, 2}},
                      HeldCase{"DroppedTooSoon", std::chrono::hours(1), {1, 2, 4, 8, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, RefusedUpgradesRepeatedGrowTheWaitWithJitterUpToTheCap)
{
    // Ten-millisecond seconds: the whole climb to the 60-unit cap takes a few seconds.
    constexpr auto unit = std::chrono::milliseconds(10);
    MachineAgent& machine = makeAgent([&](MachineAgent::Options& options) { options.backoffUnit = unit; });
    std::vector<std::pair<int, std::chrono::milliseconds>> waits;
    QObject::connect(&machine, &MachineAgent::backingOff,
                     [&](int units, std::chrono::milliseconds wait) { waits.emplace_back(units, wait); });
    constexpr int refused = 9;
    int checks = 0;
    relay.setControlTicketCheck([&](const QString& ticket) { return ++checks > refused && service.takeTicket(ticket); });
    pairAndConnect(machine);

    ASSERT_EQ(relay.refusals().size(), size_t(refused));
    EXPECT_EQ(relay.refusals().front().path, QStringLiteral("/v1/relay/device"));
    EXPECT_TRUE(relay.refusals().front().authorization.startsWith("Bearer tk_"));
    std::vector<int> units;
    bool jittered = false;
    for (const auto& [n, wait] : waits) {
        units.push_back(n);
        // Within ±20 %, give or take the millisecond the wait is rounded to.
        EXPECT_GE(wait.count(), std::floor(0.8 * double((n * unit).count()))) << n << " units";
        EXPECT_LE(wait.count(), std::ceil(1.2 * double((n * unit).count()))) << n << " units";
        jittered = jittered || wait != n * unit;
    }
    EXPECT_EQ(units, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_TRUE(jittered) << "every wait was exactly its back-off: no jitter";
}

TEST_F(MachineTest, AnUpgradeNeverAnsweredIsNotOnlineAndIsRetriedAfterTheDeadline)
{
    MachineAgent& machine = makeAgent([](MachineAgent::Options& options) {
        options.handshakeDeadline = std::chrono::milliseconds(300);
    });
    std::vector<State> states;
    QObject::connect(&machine, &MachineAgent::stateChanged, [&](State s) { states.push_back(s); });
    std::vector<int> waits;
    QObject::connect(&machine, &MachineAgent::backingOff, [&](int units, auto) { waits.push_back(units); });
    relay.setStalled(relay::RelayStandIn::stallControl);

    QCoro::waitFor(machine.pair(service.issuePairingCode()));
    ASSERT_TRUE(eventually([&] { return relay.stalledHandshakes() >= 3 && waits.size() >= 3; }));
    EXPECT_EQ(std::count(states.begin(), states.end(), State::online), 0) << "online before the relay answered";
    EXPECT_EQ(machine.state(), State::connecting);
    EXPECT_EQ((std::vector<int>(waits.begin(), waits.begin() + 3)), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(relay.controlConnections(), 0);

    relay.setStalled(relay::RelayStandIn::stallNone);
    ASSERT_TRUE(eventually([&] { return machine.state() == State::online && relay.controlOpen(); }));
}

TEST_F(MachineTest, ARelayThatStopsAnsweringPingsIsLeftAndConnectedAgain)
{
    MachineAgent& machine = makeAgent([](MachineAgent::Options& options) {
        options.pingInterval = std::chrono::milliseconds(100);
        options.pongDeadline = std::chrono::milliseconds(200);
    });
    pairAndConnect(machine);
    // Several intervals of pings answered leave the connection alone.
    QTest::qWait(600);
    EXPECT_EQ(relay.controlConnections(), 1);
    EXPECT_EQ(machine.state(), State::online);

    std::vector<State> states;
    QObject::connect(&machine, &MachineAgent::stateChanged, [&](State s) { states.push_back(s); });
    relay.silenceControl();
    ASSERT_TRUE(eventually([&] { return relay.controlConnections() == 2 && machine.state() == State::online; }));
    EXPECT_EQ(states, (std::vector<State>{State::connecting, State::online}));
}

struct WakeCase {
    const char* name;
    void (NetworkEvents::*event)();
    // Whether the event comes while a back-off wait runs (else while online).
    bool whileWaiting;
};

void PrintTo(const WakeCase& row, std::ostream* out)
{
    *out << row.name;
}

class Wake : public MachineTest, public ::testing::WithParamInterface<WakeCase> { };

TEST_P(Wake, ConnectsAgainAtOnce)
{
    const WakeCase& row = GetParam();
    // Back-off seconds of an hour: only an immediate reconnect can pass.
    MachineAgent& machine = makeAgent([](MachineAgent::Options& options) { options.backoffUnit = std::chrono::hours(1); });
    int waits = 0;
    QObject::connect(&machine, &MachineAgent::backingOff, [&] { ++waits; });
    pairAndConnect(machine);
    if (row.whileWaiting) {
        relay.dropControl();
        ASSERT_TRUE(eventually([&] { return waits == 1; }));
        EXPECT_EQ(machine.state(), State::connecting);
    }

    (events->*row.event)();
    ASSERT_TRUE(eventually([&] { return relay.controlConnections() == 2 && machine.state() == State::online; }));
    EXPECT_EQ(waits, row.whileWaiting ? 1 : 0);
    EXPECT_EQ(service.requestCount(ticketPath), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, Wake,
    ::testing::Values(WakeCase{"ResumedWhileOnline", &NetworkEvents::resumed, false},
                      WakeCase{"ResumedWhileWaiting", &NetworkEvents::resumed, true},
                      WakeCase{"NetworkChangedWhileOnline", &NetworkEvents::networkChanged, false},
                      WakeCase{"NetworkChangedWhileWaiting", &NetworkEvents::networkChanged, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, WakeEventsStartNothingWhenNoLoopRuns)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    machine.pause();
    emit events->resumed();
    emit events->networkChanged();
    QTest::qWait(200);
    EXPECT_EQ(machine.state(), State::paused);
    EXPECT_FALSE(machine.loopRunning());
    EXPECT_EQ(relay.controlConnections(), 1);
}

// logind's signal as it comes over a real bus: the session bus of the test, where a connection of
// the test's own takes logind's name.
TEST(MachineNetworkEvents, TheLinuxBackEndReportsTheWakeNotTheSleep)
{
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    const std::unique_ptr<NetworkEvents> events = NetworkEvents::onBus(QDBusConnection::sessionBus());
    int resumed = 0;
    QObject::connect(events.get(), &NetworkEvents::resumed, [&] { ++resumed; });

    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(logind.send(signal));
    }
    EXPECT_TRUE(eventually([&] { return resumed == 1; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(resumed, 1);
    logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

TEST(MachineOptions, TheRealIntervalsAreTheShippedOnes)
{
    const MachineAgent::Options options;
    EXPECT_EQ(options.backoffUnit, std::chrono::seconds(1));
    EXPECT_EQ(options.steadyAfter, std::chrono::seconds(30));
    EXPECT_EQ(options.handshakeDeadline, std::chrono::seconds(60));
    EXPECT_EQ(options.pingInterval, std::chrono::seconds(30));
    EXPECT_EQ(options.pongDeadline, std::chrono::seconds(10));
    EXPECT_EQ(options.maxStreams, 8);
    EXPECT_EQ(RelaySocket::defaultHandshakeDeadline, std::chrono::seconds(60));
}

TEST_F(MachineTest, RevocationDeletesTheCredentialsAndEndsTheLoop)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    service.revokeDevices();
    relay.dropControl();
    ASSERT_TRUE(eventually([&] { return machine.state() == State::revoked; }));
    EXPECT_FALSE(MachineStore::load());
    EXPECT_FALSE(machine.loopRunning());
    const int tickets = service.requestCount(ticketPath);
    QTest::qWait(200);
    EXPECT_EQ(service.requestCount(ticketPath), tickets);
}

TEST_F(MachineTest, OddControlMessagesAreIgnoredAndOtherKindsAreRefusedAtOnce)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    std::vector<int> counts;
    QObject::connect(&machine, &MachineAgent::openStreamsChanged, [&](int n) { counts.push_back(n); });

    relay.sendControlText(QStringLiteral("not json"));
    relay.sendControlText(QStringLiteral("[1,2]"));
    relay.sendControlBinary(R"({"type":"open","streamId":"s1","kind":"cdp","ticket":"t1"})");
    relay.sendControlText(QStringLiteral(R"({"type":"open","kind":"cdp","ticket":"t2"})"));
    relay.sendControlText(QStringLiteral(R"({"type":"open","streamId":7,"kind":"cdp","ticket":"t3"})"));
    relay.sendControlText(QStringLiteral(R"({"type":"close","streamId":"s4","kind":"cdp","ticket":"t4"})"));
    // The loop is still reading: a stream of another kind is opened and closed at once.
    relay::RelayStandIn::Stream* refused = relay.open(QStringLiteral("vnc"));
    ASSERT_TRUE(refused);
    ASSERT_TRUE(eventually([&] { return refused->workerClosed; }));
    EXPECT_TRUE(refused->workerSeen);
    EXPECT_EQ(refused->workerCloseCode, 1001);
    EXPECT_EQ(relay.strayWorkers(), 0);
    EXPECT_TRUE(relay.refusals().empty());
    EXPECT_TRUE(counts.empty()) << "the busy count was touched";
    EXPECT_EQ(holds->taken, 0);
    EXPECT_EQ(machine.state(), State::online);
}

TEST_F(MachineTest, PauseKeepsTheCredentialsAndStartResumes)
{
    MachineAgent& machine = makeAgent();
    pairAndConnect(machine);
    machine.pause();
    EXPECT_EQ(machine.state(), State::paused);
    EXPECT_FALSE(machine.loopRunning());
    ASSERT_TRUE(eventually([&] { return !relay.controlOpen(); }));
    EXPECT_TRUE(MachineStore::load());
    machine.start();
    ASSERT_TRUE(eventually([&] { return machine.state() == State::online && relay.controlOpen(); }));
    EXPECT_EQ(relay.controlConnections(), 2);
}

} // namespace

namespace {

// ---- where the device token and pairing code may travel ---------------------------------------

struct MachineRedirectCase {
    int status;
    bool sameOrigin;
};

class MachineRedirects : public MachineTest, public ::testing::WithParamInterface<MachineRedirectCase> { };

// Neither the pairing code nor the device token follows a redirect: the pairing fails, the
// ticket request fails and is retried after a back-off, and the named place sees nothing.
TEST_P(MachineRedirects, AreNeverFollowed)
{
    devservice::DevService elsewhere;
    ASSERT_TRUE(elsewhere.listenLoopback());
    const QUrl target = (GetParam().sameOrigin ? service.base() : elsewhere.base()).resolved(QUrl("caught"));
    Fault redirect = statusFault(GetParam().status);
    redirect.headers = {{"Location", target.toEncoded()}};
    MachineAgent& machine = makeAgent();
    std::vector<int> waits;
    QObject::connect(&machine, &MachineAgent::backingOff, [&](int units) { waits.push_back(units); });

    service.failNext(pairPath, redirect);
    QCoro::waitFor(machine.pair(service.issuePairingCode()));
    EXPECT_EQ(machine.pairError(), pairText("machine.pairFailed"));
    EXPECT_FALSE(MachineStore::load());

    service.failNext(ticketPath, redirect);
    pairAndConnect(machine);
    EXPECT_EQ(waits, (std::vector<int>{1}));
    EXPECT_EQ(service.requestCount(QStringLiteral("caught")), 0);
    EXPECT_EQ(elsewhere.requestCount(QStringLiteral("caught")), 0);
}

INSTANTIATE_TEST_SUITE_P(Machine, MachineRedirects,
                         ::testing::Values(MachineRedirectCase{301, false}, MachineRedirectCase{302, false},
                                           MachineRedirectCase{303, false}, MachineRedirectCase{307, false},
                                           MachineRedirectCase{308, false}, MachineRedirectCase{307, true},
                                           MachineRedirectCase{308, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.status)
                                 + (info.param.sameOrigin ? "SameOrigin" : "OtherOrigin");
                         });

// A relay address in clear to another computer would carry the tickets and the relayed
// browser traffic readable on the way: it is not used, the log says why, and the agent
// backs off as for any failed ticket.
TEST_F(MachineTest, APlainRelayAddressToAnotherHostIsRefused)
{
    service.setRelayBase(QUrl(QStringLiteral("ws://192.0.2.1:9/")));
    MachineAgent& machine = makeAgent();
    std::vector<int> waits;
    QObject::connect(&machine, &MachineAgent::backingOff, [&](int units) { waits.push_back(units); });
    QCoro::waitFor(machine.pair(service.issuePairingCode()));
    ASSERT_TRUE(eventually([&] { return waits.size() >= 2; }));
    EXPECT_EQ(relay.controlConnections(), 0);
    EXPECT_NE(machine.state(), State::online);
    machine.stop();
    Log::flush();
    QFile log(Log::path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("machine offline: refused relay address ws://192.0.2.1")) << text.right(400).toStdString();
}

// Credentials the secret store refuses are not reported as a pairing: the user is told, and
// nothing pretends to be paired. The keyring is locked and its unlock prompt refused.
TEST_F(MachineTest, APairingTheStoreRefusesIsReportedToTheUser)
{
    RefusingPrompter prompter;
    ASSERT_TRUE(prompter.registered());
    MachineAgent& machine = makeAgent();
    ASSERT_TRUE(lockKeyring());
    QCoro::waitFor(machine.pair(service.issuePairingCode()));
    const State state = machine.state();
    const auto error = machine.pairError();
    ASSERT_TRUE(unlockKeyring());
    EXPECT_EQ(error, pairText("machine.notKept"));
    EXPECT_EQ(state, State::unpaired);
    EXPECT_FALSE(MachineStore::load());
    EXPECT_GE(prompter.prompts(), 1);
}

// ---- reply size ----------------------------------------------------------------------------

// The agent's replies are read under the service replies' byte cap: a pairing answer one byte
// past it fails the pairing, a ticket answer one byte past it is a failed ticket (the agent
// backs off and tries again), each with a log line; an answer at the cap still counts.
QByteArray paddedTo(const QByteArray& json, qsizetype bytes)
{
    return json + QByteArray(bytes - json.size(), ' ');
}

QByteArray logText()
{
    Log::flush();
    QFile log(Log::path());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

struct PairCapCase {
    const char* name;
    qsizetype bodyBytes;
    bool paired;
};

void PrintTo(const PairCapCase& row, std::ostream* out)
{
    *out << row.name;
}

class PairingReplyCap : public MachineTest, public ::testing::WithParamInterface<PairCapCase> { };

TEST_P(PairingReplyCap, AnAnswerPastTheCapFailsThePairing)
{
    const PairCapCase& row = GetParam();
    MachineAgent& machine = makeAgent();
    const QString code = service.issuePairingCode();
    service.failNext(pairPath, Fault::withStatus(200, paddedTo(R"({"deviceId":"dev_cap","deviceToken":"dt_cap"})", row.bodyBytes)));
    const qsizetype logged = logText().count("machine pairing failed: the answer is over 32000000 bytes");

    QCoro::waitFor(machine.pair(code));
    machine.stop();

    EXPECT_EQ(MachineStore::load().has_value(), row.paired);
    EXPECT_EQ(machine.pairError(), row.paired ? std::nullopt : std::optional(pairText("machine.pairFailed")));
    EXPECT_EQ(logText().count("machine pairing failed: the answer is over 32000000 bytes") - logged, row.paired ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Machine, PairingReplyCap,
                         ::testing::Values(PairCapCase{"atTheCap", glimmerlink::service::maxReplyBytes, true},
                                           PairCapCase{"oneByteOver", glimmerlink::service::maxReplyBytes + 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, ATicketAnswerPastTheCapIsAFailedTicket)
{
    MachineAgent& machine = makeAgent();
    std::vector<int> waits;
    QObject::connect(&machine, &MachineAgent::backingOff, [&](int units) { waits.push_back(units); });
    const QByteArray ticket = R"({"url":"ws://127.0.0.1:9/","ticket":"t"})";
    service.failNext(ticketPath, Fault::withStatus(200, paddedTo(ticket, glimmerlink::service::maxReplyBytes + 1)));

    pairAndConnect(machine);

    EXPECT_EQ(waits, std::vector<int>{1}) << "one failed ticket, then the next one connected";
    EXPECT_TRUE(logText().contains("machine offline: the ticket answer is over 32000000 bytes"));
}

} // namespace

// A locked keyring at start: the link key and the machine credentials sit in it, the login
// collection is locked, and the desktop's password prompter is a stand-in that refuses every
// prompt and counts them. Nothing periodic may ask for the password; the panel says the
// keyring is locked; a user action unlocks, once.

#include "tests/model/model_fixture.h"

#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/machine/machine_store.h"
#include "OrvanneCompanion/stores/keychain.h"
#include "OrvanneCompanion/stores/secret_cache.h"
#include "OrvanneCompanion/ui/strings/localization.h"
#include "tests/stores/keyring.h"
#include "tests/stores/keyring_lock.h"

#include <QTimer>

#include <QCoro/QCoroTask>

namespace orvanne::testing {
namespace {

using Cache = SecretCache;

const QString ticketPath = QStringLiteral("v1/browser-devices/ticket");

class LockedKeyring : public ModelTest {
public:
    QString linkCode() { return service.issueLinkCode(); }

protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_TRUE(prompter.registered());
        // Stored by another program, as at the start of a session: the cache has not seen them.
        Keychain::clear();
        MachineStore::clear();
        ASSERT_TRUE(storeWithSecretTool(Keychain::item().service, linkKey().toUtf8()));
        ASSERT_TRUE(storeWithSecretTool(MachineStore::item().service, R"({"deviceId":"dev_locked","deviceToken":"dt_locked"})"));
        // The stand-in does not know this device: its tickets fail for now, so the agent keeps
        // trying with the credentials instead of dropping them as revoked.
        service.failNext(ticketPath, devservice::Fault::withStatus(503), 1000);
        ASSERT_TRUE(lockKeyring());
    }
    void TearDown() override
    {
        machine.reset();
        EXPECT_TRUE(unlockKeyring());
        MachineStore::clear();
        ModelTest::TearDown();
    }

    // The agent as the application makes it, with no resume or network events of its own.
    MachineAgent& makeMachine()
    {
        MachineAgent::Options options;
        options.events = std::make_unique<NetworkEvents>();
        machine = std::make_unique<MachineAgent>(std::move(options));
        return *machine;
    }

    // Models and agents made, the first read done: the panel's locked line is up.
    void startLocked()
    {
        start();
        makeMachine().startAtLaunch();
        ASSERT_TRUE(waitUntil([&] { return model->keyringLocked(); }));
    }

    RefusingPrompter prompter;
    std::unique_ptr<MachineAgent> machine;
};

TEST_F(LockedKeyring, StartUpReadsOffTheMainThreadAndShowsTheLockedLine)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);

    start();
    MachineAgent& agent = makeMachine();
    agent.startAtLaunch();
    // Nothing was read on the way here: the read runs on its own thread and the model hears
    // of it on this one, later.
    EXPECT_FALSE(model->keyringLocked());
    const int ticksBefore = ticks;

    ASSERT_TRUE(waitUntil([&] { return model->keyringLocked(); }));
    EXPECT_GT(ticks, ticksBefore) << "the event loop stood still while the keyring was read";
    EXPECT_FALSE(model->linked());
    EXPECT_FALSE(agent.isPaired());
    EXPECT_EQ(agent.state(), MachineAgent::State::unpaired);
    EXPECT_EQ(prompter.prompts(), 0);
}

TEST_F(LockedKeyring, RemarksQuestionsAndPanelUpdatesNeverAsk)
{
    startLocked();
    const glimmerlink::Moment moment{.kind = QStringLiteral("zone"), .zone = QStringLiteral("Elwynn Forest")};
    for (int i = 0; i < 20; ++i) {
        const auto said = QCoro::waitFor(model->momentLine(moment, moment.body()));
        ASSERT_TRUE(said);
        EXPECT_TRUE(std::holds_alternative<CompanionModel::Words>(*said)) << "a built-in line, the key being unread";
    }
    const QString locked = L::textIn(QStringLiteral("en"), QStringLiteral("keyring.locked"));
    for (int i = 0; i < 5; ++i) {
        const auto said = QCoro::waitFor(model->answer(QStringLiteral("where am I")));
        ASSERT_TRUE(said);
        EXPECT_EQ(CompanionModel::lineOf(*said), locked) << "not \"link first\": the link may be there";
    }
    EXPECT_EQ(model->notice(), locked);
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(machine->isPaired());
    EXPECT_EQ(prompter.prompts(), 0) << "a periodic path asked to unlock the keyring";

    // Connect is the user's: one prompt, refused, and the line stays.
    machine->start();
    ASSERT_TRUE(waitUntil([&] { return prompter.prompts() > 0 && Cache::shared().state() != Cache::State::reading; }));
    QCoro::waitFor(Cache::shared().settled());
    EXPECT_EQ(prompter.prompts(), 1);
    EXPECT_TRUE(model->keyringLocked());

    // Refused once, the next remarks still do not ask.
    for (int i = 0; i < 5; ++i)
        QCoro::waitFor(model->momentLine(moment, moment.body()));
    EXPECT_EQ(prompter.prompts(), 1);
}

struct UserAction {
    const char* name;
    std::function<void(LockedKeyring&, CompanionModel&, MachineAgent&)> run;
};

void PrintTo(const UserAction& action, std::ostream* out)
{
    *out << action.name;
}

class AfterUnlocking : public LockedKeyring, public ::testing::WithParamInterface<UserAction> { };

// Unlocked behind our back (from the desktop, say), the keyring is read again at the next
// user action: the line goes, the link key and the pairing are there, and nobody was asked.
TEST_P(AfterUnlocking, AUserActionReadsTheKeyringAndTheLineGoes)
{
    startLocked();
    ASSERT_TRUE(unlockKeyring());
    EXPECT_TRUE(model->keyringLocked()) << "nothing periodic looks at the keyring";

    GetParam().run(*this, *model, *machine);

    EXPECT_TRUE(waitUntil([&] { return !model->keyringLocked(); }));
    EXPECT_TRUE(waitUntil([&] { return model->linked(); }));
    EXPECT_TRUE(waitUntil([&] { return machine->isPaired(); }));
    EXPECT_NE(machine->state(), MachineAgent::State::unpaired);
    EXPECT_EQ(prompter.prompts(), 0);
}

// The agent's own item may come back readable (the keyring was unlocked before its read ran)
// while the link key still reads as locked: Connect reads that too, and the line goes.
TEST_F(LockedKeyring, ConnectWithItsOwnItemReadStillReadsTheLockedLinkKey)
{
    startLocked();
    ASSERT_TRUE(unlockKeyring());
    Cache::shared().read({MachineStore::item()});
    QCoro::waitFor(Cache::shared().settled());
    ASSERT_TRUE(MachineStore::cached().has_value());
    ASSERT_TRUE(model->keyringLocked());

    machine->start();

    EXPECT_TRUE(waitUntil([&] { return !model->keyringLocked(); }));
    EXPECT_TRUE(waitUntil([&] { return model->linked(); }));
    EXPECT_EQ(prompter.prompts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AfterUnlocking,
    ::testing::Values(
        UserAction{"Link",
                   [](LockedKeyring& test, CompanionModel& m, MachineAgent&) {
                       QCoro::waitFor(m.link(test.linkCode()));
                   }},
        UserAction{"Connect", [](LockedKeyring&, CompanionModel&, MachineAgent& agent) { agent.start(); }},
        UserAction{"Unlock", [](LockedKeyring&, CompanionModel& m, MachineAgent&) { m.unlockKeyring(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanne::testing

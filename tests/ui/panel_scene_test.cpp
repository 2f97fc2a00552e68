// The panel on the test X server, over real models: which cards, lines and buttons show in
// which situation, read off the running QML scene by object name.

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/machine/machine_store.h"
#include "OrvanneCompanion/model/companion_model.h"
#include "OrvanneCompanion/ui/folder_chooser.h"
#include "OrvanneCompanion/ui/panel_host.h"
#include "OrvanneCompanion/ui/panel_state.h"
#include "OrvanneCompanion/ui/strings/localization.h"
#include "tools/devservice/dev_service.h"
#include "tools/relay/relay_standin.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvanne {
namespace {

using State = MachineAgent::State;

// The model with its published members set the way the account flows and the capture
// would set them, so a case can start from any situation.
class StagedModel : public CompanionModel {
public:
    using CompanionModel::CompanionModel;
    using CompanionModel::setGame;
    using CompanionModel::setLinked;
    using CompanionModel::setScanCode;
    using CompanionModel::setAccount;
    using CompanionModel::setAccountStep;
    using CompanionModel::setAccountBusy;
    using CompanionModel::setTalk;
    using CompanionModel::setCaptureOrigin;
    using CompanionModel::setLastLine;
    using CompanionModel::setNotice;
    using CompanionModel::setAccountError;
};

QString en(const char* key, const QString& argument = {})
{
    return L::textIn(QStringLiteral("en"), QString::fromLatin1(key), argument);
}

// A game folder with the given flavours; each one holds the add-on as `addon` maps file names
// to contents (no map: no add-on in that flavour).
void makeGame(const QString& root, const QList<std::pair<QString, std::optional<QMap<QString, QByteArray>>>>& flavors)
{
    for (const auto& [folder, addon] : flavors) {
        const QString dir = root + u'/' + folder + QStringLiteral("/Interface/AddOns/Glimmerlink");
        QDir().mkpath(addon ? dir : root + u'/' + folder);
        if (!addon)
            continue;
        for (auto file = addon->cbegin(); file != addon->cend(); ++file) {
            QFile out(dir + u'/' + file.key());
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.value());
        }
    }
}

const QMap<QString, QByteArray> bundledAddon{
    {QStringLiteral("Glimmerlink.toc"), "## Interface: 110000\n## Version: 1.4.2\nGlimmerlink.lua\n"},
    {QStringLiteral("Glimmerlink.lua"), "-- paints the grid\n"},
};

class PanelScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        // The settings ("showGame") and the game folder are this test's own.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("GLIMMERLINK_WOW_DIR", m_home.filePath(QStringLiteral("wow")).toUtf8());
        qputenv("GLIMMERLINK_ADDON_DIR", m_home.filePath(QStringLiteral("addon")).toUtf8());
        qputenv("ORVANNE_REDUCE_MOTION", "0");
        QDir().mkpath(m_home.filePath(QStringLiteral("addon")));
        for (auto file = bundledAddon.cbegin(); file != bundledAddon.cend(); ++file) {
            QFile out(m_home.filePath(QStringLiteral("addon/") + file.key()));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.value());
        }
        ASSERT_TRUE(service.listenLoopback());
        ASSERT_TRUE(relay.listenLoopback());
        service.setRelayBase(relay.base());
        relay.setControlTicketCheck([this](const QString& ticket) { return service.takeTicket(ticket); });
        // Every request of the panel's models goes to the stand-in service.
        qputenv("ORVANNE_API", service.base().toString().toUtf8());
        MachineStore::clear();
    }

    void TearDown() override
    {
        view.reset();
        machine.reset();
        model.reset();
        MachineStore::clear();
        glimmerlink::settings().remove(QStringLiteral("wowRoot"));
        for (const char* name : {"XDG_CONFIG_HOME", "GLIMMERLINK_WOW_DIR", "GLIMMERLINK_ADDON_DIR", "ORVANNE_API",
                                 "ORVANNE_REDUCE_MOTION", "ORVANNE_IDENTITY_KEY"})
            qunsetenv(name);
    }

    QString gameFolder() const { return m_home.filePath(QStringLiteral("wow")); }

    // The models and the panel window over them. The model is made in screenshot mode so it
    // starts no capture or key monitor; the credential store is real again afterwards.
    void open(CompanionOptions options = {})
    {
        Preview::on = true;
        model = std::make_unique<StagedModel>(std::move(options));
        Preview::on = false;
        machine = std::make_unique<MachineAgent>();
        PanelHost::prepare();
        view = PanelHost::create(*model, *machine, PanelHost::Layout::window);
        ASSERT_TRUE(view->rootObject()) << "the panel did not load";
        // Tall enough that every card is inside the window and can be clicked.
        view->resize(PanelHost::width, 3000);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Items by object name, through the visual tree (a Repeater's items hang there, not
    // under the Repeater), in depth-first order.
    std::vector<QQuickItem*> items(const char* name) const
    {
        std::vector<QQuickItem*> found;
        std::vector<QQuickItem*> pending{view->contentItem()};
        while (!pending.empty()) {
            QQuickItem* next = pending.back();
            pending.pop_back();
            if (next->objectName() == QLatin1String(name))
                found.push_back(next);
            const QList<QQuickItem*> children = next->childItems();
            pending.insert(pending.end(), children.rbegin(), children.rend());
        }
        return found;
    }
    QQuickItem* item(const char* name) const
    {
        const auto found = items(name);
        EXPECT_EQ(found.size(), 1u) << "items named " << name;
        return found.empty() ? nullptr : found.front();
    }
    // Whether a popup's item is on screen; before the popup first opens it has no items.
    bool popupShown(const char* name) const
    {
        const auto found = items(name);
        return !found.empty() && found.front()->isVisible();
    }
    bool shown(const char* name) const
    {
        const QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    QString text(const char* name) const
    {
        const QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    PanelState& state() const { return *PanelHost::state(*view); }

    // A left click in the middle of an item, with the keyboard modifiers given.
    void click(const char* name, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target);
        const QPointF middle = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, modifiers, middle.toPoint());
    }
    devservice::DevService service;
    relay::RelayStandIn relay;
    std::unique_ptr<StagedModel> model;
    std::unique_ptr<MachineAgent> machine;
    std::unique_ptr<QQuickView> view;

private:
    QTemporaryDir m_home;
};

struct MachineCase {
    const char* name;
    bool credentialsStored;
    State state;
    bool reduceMotion;
    const char* cards;              // the machine block's cards shown, of "status", "setup" and "howTo"
    const char* title = nullptr;    // status title key
    QString detail = {};            // the detail line, in English
    const char* tone = nullptr;
    bool pulsing = false;
    const char* pauseButton = nullptr; // none: the card has no buttons
};

class MachineBlock : public PanelScene, public ::testing::WithParamInterface<MachineCase> { };

TEST_P(MachineBlock, ShowsTheCardForTheAgentState)
{
    const MachineCase& c = GetParam();
    if (c.credentialsStored)
        ASSERT_TRUE(MachineStore::save({QStringLiteral("dev-1"), QStringLiteral("token-1")}));
    qputenv("ORVANNE_REDUCE_MOTION", c.reduceMotion ? "1" : "0");
    open();
    machine->setPreviewState(c.state, std::nullopt);

    const QString cards = QString::fromLatin1(c.cards);
    EXPECT_EQ(shown("statusCard"), cards.contains("status"));
    EXPECT_EQ(shown("howToCard"), cards.contains("howTo"));
    EXPECT_EQ(shown("setupCard"), cards.contains("setup"));
    if (!cards.contains("status"))
        return;
    EXPECT_EQ(text("statusTitle"), en(c.title));
    EXPECT_EQ(text("statusDetail"), c.detail);
    EXPECT_EQ(item("statusDot")->property("tone").toString(), QLatin1String(c.tone));
    EXPECT_EQ(item("statusDot")->property("pulsing").toBool(), c.pulsing);
    EXPECT_EQ(shown("statusButtons"), c.pauseButton != nullptr);
    if (c.pauseButton) {
        EXPECT_EQ(text("pauseButton"), en(c.pauseButton));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panel, MachineBlock,
    ::testing::Values(
        MachineCase{"unpaired_without_credentials", false, State::unpaired, false, "setup"},
        MachineCase{"paused_without_credentials", false, State::paused, false, "status howTo", "status.paused.title",
                    en("status.paused.detail"), "secondary", false, "machine.resume"},
        MachineCase{"paused_with_credentials", true, State::paused, false, "status howTo", "status.paused.title",
                    en("status.paused.detail"), "secondary", false, "machine.resume"},
        MachineCase{"online", true, State::online, false, "status howTo", "status.online.title",
                    en("status.online.detail"), "green", false, "machine.pause"},
        MachineCase{"busy_pulses", true, State::busy, false, "status howTo", "status.busy.title",
                    en("status.busy.detail"), "blue", true, "machine.pause"},
        MachineCase{"busy_still_with_reduced_motion", true, State::busy, true, "status howTo", "status.busy.title",
                    en("status.busy.detail"), "blue", false, "machine.pause"},
        MachineCase{"signing_in", true, State::signingIn, false, "status howTo", "status.signingIn.title",
                    en("status.signingIn.detail"), "blue", false, "machine.pause"},
        // The agent deletes the credentials as it learns of the removal: the status card says
        // why the link ended, above the setup card that takes a new code.
        MachineCase{"revoked_says_why_above_the_setup", false, State::revoked, false, "status setup",
                    "status.connecting.title", en("machine.revoked"), "orange", false, nullptr},
        MachineCase{"chrome_missing", true, State::chromeMissing, false, "status howTo", "status.connecting.title",
                    en("machine.chromeMissing"), "orange", false, "machine.pause"},
        MachineCase{"connecting", true, State::connecting, false, "status howTo", "status.connecting.title",
                    en("status.connecting.detail"), "orange", false, "machine.pause"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelScene, PairingWithTheTypedCodeReplacesTheSetupCardAndEmptiesTheField)
{
    open();
    ASSERT_TRUE(shown("setupCard"));
    item("machineCodeField")->setProperty("text", service.issuePairingCode().toLower());
    click("pairButton");

    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("statusCard"); }, 20000)) << "state " << int(machine->state());
    EXPECT_FALSE(shown("setupCard"));
    EXPECT_EQ(text("machineCodeField"), QString());
    EXPECT_TRUE(MachineStore::load().has_value());
}

TEST_F(PanelScene, AWrongPairingCodeShowsTheErrorUnderTheSteps)
{
    open();
    item("machineCodeField")->setProperty("text", QStringLiteral("WRONG123"));
    click("pairButton");

    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("pairError"); }, 20000));
    EXPECT_EQ(text("pairError"), en("machine.badCode"));
    EXPECT_TRUE(shown("setupCard"));
}

TEST_F(PanelScene, DisconnectAsksFirstAndThenUnpairs)
{
    ASSERT_TRUE(MachineStore::save({QStringLiteral("dev-1"), QStringLiteral("token-1")}));
    open();
    machine->setPreviewState(State::online, std::nullopt);
    ASSERT_TRUE(shown("statusCard"));

    click("unpairButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return popupShown("unpairConfirm"); }, 5000));
    click("unpairCancel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popupShown("unpairConfirm"); }, 5000));
    EXPECT_TRUE(MachineStore::load().has_value()) << "cancel keeps the pairing";

    click("unpairButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return popupShown("unpairConfirm"); }, 5000));
    click("unpairConfirm");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("setupCard"); }, 5000));
    EXPECT_FALSE(MachineStore::load().has_value());
    EXPECT_EQ(machine->state(), State::unpaired);
}

// A computer removed in the phone app while the panel is open: the status card stays and says
// so, the credentials are gone, and a new code typed into the setup card pairs it again.
TEST_F(PanelScene, ARemovedComputerSaysSoUntilItIsPairedAgain)
{
    open();
    item("machineCodeField")->setProperty("text", service.issuePairingCode());
    click("pairButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state() == State::online && relay.controlOpen(); }, 20000))
        << int(machine->state());

    service.revokeDevices();
    relay.dropControl();
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state() == State::revoked; }, 20000)) << int(machine->state());
    EXPECT_FALSE(MachineStore::load().has_value());
    EXPECT_TRUE(shown("statusCard"));
    EXPECT_EQ(text("statusDetail"), en("machine.revoked"));
    EXPECT_FALSE(shown("statusButtons"));
    EXPECT_FALSE(shown("howToCard"));
    ASSERT_TRUE(shown("setupCard"));
    // Still there a while later: nothing but a new pairing ends it.
    QTest::qWait(500);
    EXPECT_EQ(text("statusDetail"), en("machine.revoked"));

    item("machineCodeField")->setProperty("text", service.issuePairingCode());
    click("pairButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return machine->state() == State::online; }, 20000)) << int(machine->state());
    EXPECT_TRUE(shown("statusCard"));
    EXPECT_FALSE(shown("setupCard"));
    EXPECT_EQ(text("statusDetail"), en("status.online.detail"));
}

struct AccountCase {
    const char* name;
    bool signedIn;
    CompanionModel::AccountStep step;
    const char* shownBlock; // the one of form, age, verify and signed-in that shows
};

class AccountPart : public PanelScene, public ::testing::WithParamInterface<AccountCase> { };

TEST_P(AccountPart, ShowsOneBlockForTheAccountStep)
{
    const AccountCase& c = GetParam();
    qputenv("ORVANNE_IDENTITY_KEY", "any");
    open();
    state().setShowGame(true);
    if (c.signedIn)
        model->setAccount(glimmerlink::OrvanneAccount::Session{QStringLiteral("id"), QStringLiteral("refresh"),
                                                               QDateTime::currentDateTimeUtc().addSecs(3600),
                                                               QStringLiteral("ana@example.com")});
    model->setAccountStep(c.step);
    for (const char* block : {"accountForm", "ageStep", "verifyStep", "signedIn"})
        EXPECT_EQ(shown(block), std::string(block) == c.shownBlock) << block;
}

INSTANTIATE_TEST_SUITE_P(
    Panel, AccountPart,
    ::testing::Values(AccountCase{"signed_out", false, CompanionModel::AccountStep::idle, "accountForm"},
                      AccountCase{"signed_in", true, CompanionModel::AccountStep::idle, "signedIn"},
                      AccountCase{"asked_for_the_birth_date", true, CompanionModel::AccountStep::needsBirthDate,
                                  "ageStep"},
                      AccountCase{"waiting_for_the_email", true, CompanionModel::AccountStep::awaitingVerification,
                                  "verifyStep"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the identity provider's key every e-mail attempt could only fail: the form and
// its heading are not offered, while scanning and link codes stay.
TEST_F(PanelScene, TheEmailFormShowsOnlyWithAnIdentityKey)
{
    const struct {
        const char* name;
        std::optional<QByteArray> key;
        bool form;
    } rows[] = {{"with a key", QByteArray("any"), true}, {"without one", std::nullopt, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.key)
            qputenv("ORVANNE_IDENTITY_KEY", *row.key);
        else
            qunsetenv("ORVANNE_IDENTITY_KEY");
        open();
        state().setShowGame(true);
        EXPECT_EQ(model->emailAccounts(), row.form);
        EXPECT_EQ(shown("orEmail"), row.form);
        EXPECT_EQ(shown("accountSection"), row.form);
        EXPECT_EQ(shown("accountForm"), row.form);
        EXPECT_TRUE(shown("linkCodeField"));
        EXPECT_TRUE(shown("unlinkedBlock"));
        view.reset();
    }
}

TEST_F(PanelScene, TheAccountPartCannotBeUsedWhileAnActionRuns)
{
    qputenv("ORVANNE_IDENTITY_KEY", "any");
    open();
    state().setShowGame(true);
    model->setAccountBusy(true);
    EXPECT_FALSE(item("accountSubmit")->isEnabled());
    EXPECT_FALSE(item("emailField")->isEnabled());
    model->setAccountBusy(false);
    EXPECT_TRUE(item("accountSubmit")->isEnabled());
}

TEST_F(PanelScene, TalkLineFollowsTheTalkingState)
{
    open();
    state().setShowGame(true);
    using Talk = CompanionModel::TalkState;
    const struct {
        Talk state;
        QString words;
        QString line; // empty: no line shown
    } rows[] = {
        {Talk::idle, {}, {}},
        {Talk::listening, {}, en("talk.listening")},
        {Talk::listening, QStringLiteral("where is the inn"), QStringLiteral("where is the inn")},
        {Talk::thinking, {}, en("talk.thinking")},
        {Talk::answering, {}, {}},
    };
    for (const auto& row : rows) {
        model->setTalk({row.state, row.words});
        EXPECT_EQ(shown("talkLine"), !row.line.isEmpty()) << int(row.state);
        if (!row.line.isEmpty())
            EXPECT_EQ(text("talkLine"), row.line);
    }
}

// The list of what she said: only the newest line until expanded, then all of them, newest
// first, each with its time; answers marked.
TEST_F(PanelScene, WhatSheSaidShowsTheNewestLineAndExpandsToAll)
{
    open();
    state().setShowGame(true);
    EXPECT_FALSE(shown("saidList")) << "a list before she said anything";

    // The lines shown, top to bottom, joined for a readable failure.
    const auto lines = [this] {
        QStringList texts;
        for (QQuickItem* line : items("saidLine"))
            texts << line->property("text").toString();
        return texts.join(QStringLiteral(" | ")).toStdString();
    };
    const auto times = [this] {
        QStringList texts;
        for (QQuickItem* time : items("saidTime"))
            texts << time->property("text").toString();
        return texts;
    };

    model->noteSaid(QStringLiteral("This is Westfall."), false);
    EXPECT_TRUE(shown("saidList"));
    EXPECT_EQ(lines(), "This is Westfall.");
    EXPECT_FALSE(shown("saidToggle")) << "nothing more to show";
    ASSERT_EQ(times().size(), 1);
    EXPECT_EQ(times().first(), PanelState::timeText(model->said().first().toMap().value("time").toDateTime(), "en"));

    model->noteSaid(QStringLiteral("A rare! Old Murk-Eye."), false);
    model->noteSaid(QStringLiteral("I can't get through right now."), true);
    EXPECT_EQ(lines(), "Answer: I can't get through right now.");
    EXPECT_EQ(text("saidToggle"), en("said.more", "3"));

    click("saidToggle");
    EXPECT_EQ(lines(), "Answer: I can't get through right now. | A rare! Old Murk-Eye. | This is Westfall.");
    EXPECT_EQ(times().size(), 3);
    EXPECT_EQ(text("saidToggle"), en("said.less"));
    // A line said while it is open goes to the top.
    model->noteSaid(QStringLiteral("Level 13."), false);
    EXPECT_EQ(lines(), "Level 13. | Answer: I can't get through right now. | A rare! Old Murk-Eye. | This is Westfall.");

    click("saidToggle");
    EXPECT_EQ(lines(), "Level 13.");
    EXPECT_EQ(text("saidToggle"), en("said.more", "4"));
}

TEST(PanelTimes, InEachInterfaceLanguagesWay)
{
    const QDateTime afternoon(QDate(2026, 3, 1), QTime(14, 5));
    const QDateTime morning(QDate(2026, 3, 1), QTime(9, 5));
    const struct {
        const char* language;
        QString afternoon, morning;
    } rows[] = {
        {"zh", "14:05", "09:05"},
        {"zh-Hant", "下午2:05", "上午9:05"},
        {"ja", "14:05", "9:05"},
        {"en", "2:05 PM", "9:05 AM"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PanelState::timeText(afternoon, row.language).toStdString(), row.afternoon.toStdString()) << row.language;
        EXPECT_EQ(PanelState::timeText(morning, row.language).toStdString(), row.morning.toStdString()) << row.language;
    }
}

// The talk choices show the model's values and change them.
TEST_F(PanelScene, TalkChoicesShowAndChangeTheModel)
{
    open();
    state().setShowGame(true);
    const auto restore = qScopeGuard([this] {
        model->setTalkPreferences({});
        model->setVolume(100);
    });

    EXPECT_EQ(item("talkativenessPicker")->property("currentIndex").toInt(), 1);
    EXPECT_EQ(text("talkativenessDetail"), en("talkativeness.normal.detail"));
    model->setTalkativenessName(QStringLiteral("quiet"));
    EXPECT_EQ(item("talkativenessPicker")->property("currentIndex").toInt(), 0);
    EXPECT_EQ(text("talkativenessDetail"), en("talkativeness.quiet.detail"));

    for (const char* topic : {"topic_travel", "topic_combat", "topic_targets", "topic_loot", "topic_quests",
                              "topic_progress", "topic_company", "topic_idle"})
        EXPECT_TRUE(item(topic)->property("checked").toBool()) << topic;
    click("topic_loot");
    EXPECT_EQ(model->mutedTopics(), QStringList({"loot"}));
    EXPECT_FALSE(item("topic_loot")->property("checked").toBool());
    click("topic_loot");
    EXPECT_EQ(model->mutedTopics(), QStringList());

    model->setVolume(40);
    EXPECT_EQ(item("volumeSlider")->property("value").toDouble(), 40.0);
    EXPECT_EQ(text("volumeValue"), QStringLiteral("40"));
    QMetaObject::invokeMethod(item("volumeSlider"), "forceActiveFocus");
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_EQ(model->volume(), 35);
}

struct GameCase {
    const char* name;
    bool linked;
    bool showGame;
    bool visible;
};

class GameCardVisibility : public PanelScene, public ::testing::WithParamInterface<GameCase> { };

TEST_P(GameCardVisibility, FollowsTheLinkAndTheShowGameDefault)
{
    const GameCase& c = GetParam();
    open();
    model->setLinked(c.linked);
    state().setShowGame(c.showGame);
    EXPECT_EQ(shown("gameCard"), c.visible);
    EXPECT_EQ(shown("linkedBlock"), c.visible && c.linked);
}

INSTANTIATE_TEST_SUITE_P(Panel, GameCardVisibility,
                         ::testing::Values(GameCase{"hidden_without_link", false, false, false},
                                           GameCase{"shown_by_default_without_link", false, true, true},
                                           GameCase{"shown_when_linked", true, false, true},
                                           GameCase{"shown_when_linked_and_asked", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelScene, AltClickOnTheFooterTogglesTheGameCardOnlyWhileNotLinked)
{
    open();
    click("version");
    EXPECT_FALSE(shown("gameCard")) << "a plain click changes nothing";
    click("version", Qt::AltModifier);
    EXPECT_TRUE(shown("gameCard"));
    EXPECT_TRUE(glimmerlink::settings().value("showGame").toBool());
    click("version", Qt::AltModifier);
    EXPECT_FALSE(shown("gameCard"));

    model->setLinked(true);
    click("version", Qt::AltModifier);
    EXPECT_FALSE(state().showGame()) << "an Alt-click while linked changes nothing";
    EXPECT_TRUE(shown("gameCard"));
}

// The game card without Alt-click, which many window managers keep for moving windows.
TEST_F(PanelScene, TheFooterOffersTheGameCardWhileItIsHidden)
{
    open();
    ASSERT_FALSE(shown("gameCard"));
    ASSERT_TRUE(shown("showGameButton"));
    EXPECT_EQ(text("showGameButton"), en("game.show"));
    click("showGameButton");
    EXPECT_TRUE(shown("gameCard"));
    EXPECT_FALSE(shown("showGameButton"));
    EXPECT_TRUE(glimmerlink::settings().value("showGame").toBool());

    click("hideGame");
    EXPECT_FALSE(shown("gameCard"));
    EXPECT_TRUE(shown("showGameButton"));

    model->setLinked(true);
    EXPECT_TRUE(shown("gameCard"));
    EXPECT_FALSE(shown("showGameButton")) << "nothing to show while the card is there for the link";
}

TEST_F(PanelScene, HideWhileLinkedLeavesTheGameCard)
{
    open();
    state().setShowGame(true);
    model->setLinked(true);
    click("hideGame");
    EXPECT_FALSE(state().showGame());
    EXPECT_TRUE(shown("gameCard"));
    model->setLinked(false);
    EXPECT_FALSE(shown("gameCard"));
}

struct AddonCase {
    const char* name;
    // Flavour folders and whether each holds the bundled add-on (1), another copy (2) or none (0).
    QList<std::pair<const char*, int>> flavors;
    QStringList lines; // the status lines, in English, in folder order
    bool install;
};

class AddonSection : public PanelScene, public ::testing::WithParamInterface<AddonCase> { };

TEST_P(AddonSection, OffersTheInstallOnlyWhileAFlavourIsNotCurrent)
{
    const AddonCase& c = GetParam();
    if (!c.flavors.isEmpty())
        QDir().mkpath(gameFolder());
    QMap<QString, QByteArray> older = bundledAddon;
    older[QStringLiteral("Glimmerlink.toc")] = "## Version: 1.3.0\n";
    for (const auto& [folder, kind] : c.flavors) {
        makeGame(gameFolder(), {{QString::fromLatin1(folder), kind == 0 ? std::nullopt
                                                               : kind == 1 ? std::optional(bundledAddon)
                                                                           : std::optional(older)}});
    }
    open();
    state().setShowGame(true);

    EXPECT_EQ(shown("addonNotFound"), c.flavors.isEmpty());
    EXPECT_EQ(shown("installAddonButton"), c.install);
    QStringList lines;
    for (const QQuickItem* line : items("flavorStatus"))
        if (line->isVisible())
            lines << line->property("text").toString();
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, AddonSection,
    ::testing::Values(
        AddonCase{"no_game_folder", {}, {}, false},
        AddonCase{"every_flavour_current", {{"_classic_", 1}, {"_retail_", 1}},
                  {en("addon.installed", "1.4.2"), en("addon.installed", "1.4.2")}, false},
        AddonCase{"one_flavour_outdated", {{"_classic_", 2}, {"_retail_", 1}},
                  {en("addon.outdated"), en("addon.installed", "1.4.2")}, true},
        AddonCase{"one_flavour_without_the_addon", {{"_ptr_", 0}, {"_retail_", 1}},
                  {en("addon.missing"), en("addon.installed", "1.4.2")}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelScene, InstallingFromThePanelMakesEveryFlavourCurrent)
{
    makeGame(gameFolder(), {{QStringLiteral("_retail_"), std::nullopt}});
    open();
    state().setShowGame(true);
    ASSERT_TRUE(shown("installAddonButton"));
    click("installAddonButton");
    EXPECT_FALSE(shown("installAddonButton"));
    EXPECT_EQ(text("addonMessage"), en("addon.done"));
}

TEST_F(PanelScene, GameStatusLineFollowsTheModel)
{
    open();
    state().setShowGame(true);
    const struct {
        CompanionModel::GameStatus status;
        const char* key;
        const char* tone;
        bool settingsButton;
    } rows[] = {
        // No settings page helps where the game is out of sight for want of an X display:
        // the line says what to check instead.
        {CompanionModel::GameStatus::needsPermission, "game.permission", "orange", false},
        {CompanionModel::GameStatus::waiting, "game.waiting", "secondary", false},
        {CompanionModel::GameStatus::searching, "game.searching", "blue", false},
        {CompanionModel::GameStatus::watching, "game.watching", "green", false},
    };
    for (const auto& row : rows) {
        model->setGame(row.status);
        EXPECT_EQ(text("gameStatus"), en(row.key)) << row.key;
        EXPECT_EQ(item("gameDot")->property("tone").toString(), QLatin1String(row.tone)) << row.key;
        EXPECT_EQ(shown("openSettingsButton"), row.settingsButton) << row.key;
    }
}

// What the game is read from shows under its status; while nothing is read, the desktop's screen
// sharing is offered.
TEST_F(PanelScene, CaptureSourceLineAndScreenSharingOffer)
{
    open();
    state().setShowGame(true);
    using Kind = CaptureOrigin::Kind;
    const struct {
        const char* name;
        CompanionModel::GameStatus status;
        std::optional<CaptureOrigin> origin;
        QString line;
        bool offer;
    } rows[] = {
        {"waiting", CompanionModel::GameStatus::waiting, std::nullopt, {}, true},
        {"noDisplayNoPipeWire", CompanionModel::GameStatus::needsPermission, std::nullopt, {}, true},
        {"window", CompanionModel::GameStatus::watching, CaptureOrigin{Kind::window, {}}, en("game.source.window"), false},
        {"gamescope", CompanionModel::GameStatus::searching, CaptureOrigin{Kind::node, QStringLiteral("gamescope")},
         QStringLiteral("Reading the video of gamescope"), false},
        {"shared", CompanionModel::GameStatus::watching, CaptureOrigin{Kind::screenShare, {}},
         en("game.source.screenShare"), false},
    };
    for (const auto& row : rows) {
        model->setGame(row.status);
        model->setCaptureOrigin(row.origin);
        EXPECT_EQ(shown("captureSource"), !row.line.isEmpty()) << row.name;
        if (!row.line.isEmpty())
            EXPECT_EQ(text("captureSource"), row.line) << row.name;
        EXPECT_EQ(shown("shareScreenButton"), row.offer) << row.name;
        EXPECT_FALSE(shown("screenShareError")) << row.name;
    }
}

// "Choose folder…" on a desktop without a chooser of its own (the test session has no
// portal back end for it): Qt's dialog, and the folder picked there counts at once.
TEST_F(PanelScene, AFolderChosenInTheDialogIsUsedAtOnce)
{
    const QString other = gameFolder() + QStringLiteral("-elsewhere/drive_c/Program Files (x86)/World of Warcraft");
    makeGame(other, {{QStringLiteral("_classic_era_"), std::nullopt}, {QStringLiteral("_retail_"), bundledAddon}});
    QDir().mkpath(gameFolder() + QStringLiteral("-photos"));
    open();
    state().setShowGame(true);
    ASSERT_TRUE(shown("addonNotFound"));

    const auto pick = [&](const std::optional<QString>& folder) {
        click("chooseFolderButton");
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QLatin1String(FolderChooser::dialogName) && window->isVisible())
                    dialog = qobject_cast<QFileDialog*>(window);
            return dialog != nullptr;
        }, 10000));
        if (!dialog)
            return;
        if (folder) {
            // Gone into the folder with nothing selected in it, as a player picks a folder.
            dialog->setDirectory(*folder);
            // What the dialog's Open button does.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        QTest::qWait(50);
    };

    pick(std::nullopt);
    EXPECT_TRUE(shown("addonNotFound")) << "cancelling changes nothing";
    EXPECT_EQ(text("addonMessage"), QString());

    pick(gameFolder() + QStringLiteral("-photos"));
    EXPECT_TRUE(shown("addonNotFound"));
    EXPECT_TRUE(shown("addonMessage"));
    EXPECT_EQ(text("addonMessage"), en("addon.notGameFolder", gameFolder() + QStringLiteral("-photos")));

    // The Wine prefix is enough: the game folder inside it is found.
    pick(gameFolder() + QStringLiteral("-elsewhere"));
    EXPECT_FALSE(shown("addonNotFound"));
    EXPECT_FALSE(shown("addonMessage"));
    QStringList lines;
    for (const QQuickItem* line : items("flavorStatus"))
        lines << line->property("text").toString();
    EXPECT_EQ(lines, QStringList({en("addon.missing"), en("addon.installed", "1.4.2")}));
    EXPECT_EQ(glimmerlink::settings().value("wowRoot").toString(), other);
}

// Without speech recognition in the interface language there is nothing to press: one line
// says so. With it, the key and the button.
TEST_F(PanelScene, TheTalkRowOffersOnlyWhatCanWork)
{
    const struct {
        const char* language;
        bool installed;
    } rows[] = {{"en", true}, {"zh", false}, {"ja", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        CompanionOptions options;
        options.language = QString::fromLatin1(row.language);
        options.speechInstalled = [&row](const QString&) { return row.installed; };
        open(std::move(options));
        state().setShowGame(true);
        EXPECT_EQ(shown("talkUnavailable"), !row.installed);
        EXPECT_EQ(shown("talkKeyRow"), row.installed);
        EXPECT_EQ(shown("talkButton"), row.installed);
        EXPECT_FALSE(shown("needsAccess"));
        if (!row.installed) {
            EXPECT_EQ(text("talkUnavailable"), L::text(QStringLiteral("talk.noLanguage")));
            // The panel's button is gone, and the key does nothing either.
            model->startTalking();
            EXPECT_EQ(model->talkState(), CompanionModel::TalkState::idle);
        }
        view.reset();
    }
}

TEST_F(PanelScene, ALinkCodeTypedInThePanelLinksTheComputer)
{
    open();
    state().setShowGame(true);
    ASSERT_TRUE(shown("unlinkedBlock"));
    item("linkCodeField")->setProperty("text", QStringLiteral("  ") + service.issueLinkCode() + QStringLiteral("\n"));
    click("linkButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("linkedBlock"); }, 20000)) << text("linkError").toStdString();
    EXPECT_FALSE(shown("unlinkedBlock"));
    EXPECT_FALSE(state().linking());
}

TEST_F(PanelScene, TheScanBlockShowsTheCodeAsAQrImage)
{
    open();
    state().setShowGame(true);
    // The block asked the service for a scan code as soon as it appeared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->scanCode().has_value(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("qrImage"); }, 5000));
    const QQuickItem* qr = item("qrImage");
    EXPECT_GT(qr->width(), 80);
    EXPECT_EQ(qr->width(), qr->height());
    // Once the phone has claimed it, the computer is linked.
    service.approveScanCode(*model->scanCode());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("linkedBlock"); }, 20000));
}

} // namespace
} // namespace orvanne

namespace orvanne {
namespace {

// Text from the service (a remark, a notice, an error) is shown as the characters it is:
// markup in it makes no link and fetches no image.
struct ServiceTextCase {
    const char* name;
    const char* item;
    void (*stage)(StagedModel&, const QString&);
};

class ServiceText : public PanelScene, public ::testing::WithParamInterface<ServiceTextCase> {};

TEST_P(ServiceText, IsPlainTextNeverALinkOrAnImage)
{
    const QString hostile = QStringLiteral(
        "<a href=\"https://example.invalid/phish\">Claim your reward</a><img src=\"https://example.invalid/t.png\">");
    // The account form, where its error shows, is offered only with an identity key.
    qputenv("ORVANNE_IDENTITY_KEY", "any");
    open();
    state().setShowGame(true);
    GetParam().stage(*model, hostile);
    QQuickItem* line = item(GetParam().item);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->isVisible());
    EXPECT_TRUE(line->property("text").toString().contains(hostile));
    // Where a link would be drawn, there is none.
    for (const qreal x : {2.0, line->width() / 4, line->width() / 2}) {
        QString link;
        ASSERT_TRUE(QMetaObject::invokeMethod(line, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                              Q_ARG(qreal, line->height() / 2)));
        EXPECT_EQ(link, QString()) << "at x " << x;
    }
    // The tags themselves take room on screen, as they would in any plain text.
    EXPECT_GT(line->property("lineCount").toInt() * line->width(), 300.0);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, ServiceText,
    ::testing::Values(
        ServiceTextCase{"saidLine", "saidLine", [](StagedModel& m, const QString& t) { m.noteSaid(t, false); }},
        ServiceTextCase{"notice", "notice", [](StagedModel& m, const QString& t) { m.setNotice(t); }},
        ServiceTextCase{"accountError", "accountError",
                        [](StagedModel& m, const QString& t) { m.setAccountError(t); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The typed password does not stay in the form once the account it was typed for changed.
struct PasswordCase {
    const char* name;
    bool signedInBefore;
    bool signedInAfter;
};

class PasswordField : public PanelScene, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordField, IsEmptiedWhenTheAccountChanges)
{
    const auto session = glimmerlink::OrvanneAccount::Session{
        QStringLiteral("id"), QStringLiteral("refresh"), QDateTime::currentDateTimeUtc().addSecs(3600),
        QStringLiteral("ana@example.com")};
    open();
    state().setShowGame(true);
    if (GetParam().signedInBefore)
        model->setAccount(session);
    QQuickItem* field = item("passwordField");
    ASSERT_TRUE(field);
    field->setProperty("text", QStringLiteral("hunter2-secret"));
    model->setAccount(GetParam().signedInAfter ? std::optional(session) : std::nullopt);
    EXPECT_EQ(field->property("text").toString(), QString());
}

INSTANTIATE_TEST_SUITE_P(Panel, PasswordField,
                         ::testing::Values(PasswordCase{"signedIn", false, true},
                                           PasswordCase{"signedOut", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanne

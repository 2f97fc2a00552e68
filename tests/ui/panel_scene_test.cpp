// The panel on the test X server, over real models: which cards, lines and buttons show in
// which situation, read off the running QML scene by object name.

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/common/preview.h"
#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/machine/machine_store.h"
#include "OrvanneCompanion/model/companion_model.h"
#include "OrvanneCompanion/ui/panel_host.h"
#include "OrvanneCompanion/ui/panel_state.h"
#include "OrvanneCompanion/ui/strings/localization.h"
#include "tools/devservice/dev_service.h"
#include "tools/relay/relay_standin.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QQuickItem>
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
        for (const char* name : {"XDG_CONFIG_HOME", "GLIMMERLINK_WOW_DIR", "GLIMMERLINK_ADDON_DIR", "ORVANNE_API",
                                 "ORVANNE_REDUCE_MOTION"})
            qunsetenv(name);
    }

    QString gameFolder() const { return m_home.filePath(QStringLiteral("wow")); }

    // The models and the panel window over them. The model is made in screenshot mode so it
    // starts no capture or key monitor; the credential store is real again afterwards.
    void open()
    {
        Preview::on = true;
        model = std::make_unique<StagedModel>();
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
    bool statusCard;                // else the setup card
    const char* title = nullptr;    // status title key
    QString detail = {};            // the detail line, in English
    const char* tone = nullptr;
    bool pulsing = false;
    const char* pauseButton = nullptr;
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

    EXPECT_EQ(shown("statusCard"), c.statusCard);
    EXPECT_EQ(shown("howToCard"), c.statusCard);
    EXPECT_EQ(shown("setupCard"), !c.statusCard);
    if (!c.statusCard)
        return;
    EXPECT_EQ(text("statusTitle"), en(c.title));
    EXPECT_EQ(text("statusDetail"), c.detail);
    EXPECT_EQ(item("statusDot")->property("tone").toString(), QLatin1String(c.tone));
    EXPECT_EQ(item("statusDot")->property("pulsing").toBool(), c.pulsing);
    EXPECT_EQ(text("pauseButton"), en(c.pauseButton));
}

INSTANTIATE_TEST_SUITE_P(
    Panel, MachineBlock,
    ::testing::Values(
        MachineCase{"unpaired_without_credentials", false, State::unpaired, false, false},
        MachineCase{"paused_without_credentials", false, State::paused, false, true, "status.paused.title",
                    en("status.paused.detail"), "secondary", false, "machine.resume"},
        MachineCase{"paused_with_credentials", true, State::paused, false, true, "status.paused.title",
                    en("status.paused.detail"), "secondary", false, "machine.resume"},
        MachineCase{"online", true, State::online, false, true, "status.online.title", en("status.online.detail"),
                    "green", false, "machine.pause"},
        MachineCase{"busy_pulses", true, State::busy, false, true, "status.busy.title", en("status.busy.detail"),
                    "blue", true, "machine.pause"},
        MachineCase{"busy_still_with_reduced_motion", true, State::busy, true, true, "status.busy.title",
                    en("status.busy.detail"), "blue", false, "machine.pause"},
        MachineCase{"signing_in", true, State::signingIn, false, true, "status.signingIn.title",
                    en("status.signingIn.detail"), "blue", false, "machine.pause"},
        MachineCase{"revoked_under_connecting_title", true, State::revoked, false, true,
                    "status.connecting.title", en("machine.revoked"), "orange", false, "machine.pause"},
        MachineCase{"chrome_missing", true, State::chromeMissing, false, true, "status.connecting.title",
                    en("machine.chromeMissing"), "orange", false, "machine.pause"},
        MachineCase{"connecting", true, State::connecting, false, true, "status.connecting.title",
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

TEST_F(PanelScene, TheAccountPartCannotBeUsedWhileAnActionRuns)
{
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
        {CompanionModel::GameStatus::needsPermission, "game.permission", "orange", true},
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

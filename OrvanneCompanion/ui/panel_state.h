#pragma once

#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/model/companion_model.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <qcoro/qcorotask.h>

namespace orvanne {

// What the panel needs beyond the two models' own members: the texts, the look the desktop
// asked for, the "showGame" choice, and the few readings of the models' states the cards are
// chosen by (QML reaches enumerations only by capitalised names, so they are read here).
// Actions that run as coroutines are started here so the panel can call them directly.
class PanelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lang READ lang CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool dark READ dark CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)
    Q_PROPERTY(bool showGame READ showGame WRITE setShowGame NOTIFY showGameChanged)
    Q_PROPERTY(bool gameVisible READ gameVisible NOTIFY showGameChanged)

    // The machine block: the status card (with the how-to card while the agent can be used)
    // once paired, and the setup card until then. A computer just removed in the phone app
    // shows both: the status card says why the link ended, the setup card takes a new code.
    Q_PROPERTY(bool showsStatus READ showsStatus NOTIFY machineChanged)
    Q_PROPERTY(bool showsSetup READ showsSetup NOTIFY machineChanged)
    Q_PROPERTY(bool showsHowTo READ showsHowTo NOTIFY machineChanged)
    Q_PROPERTY(QString machineState READ machineState NOTIFY machineChanged)
    Q_PROPERTY(bool chromeInstalled READ chromeInstalled NOTIFY machineChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY machineChanged)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY machineChanged)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY machineChanged)
    Q_PROPERTY(bool statusPulsing READ statusPulsing NOTIFY machineChanged)

    // The game card.
    Q_PROPERTY(QString gameText READ gameText NOTIFY gameChanged)
    Q_PROPERTY(QString gameTone READ gameTone NOTIFY gameChanged)
    Q_PROPERTY(bool needsPermission READ needsPermission NOTIFY gameChanged)
    // The game is out of sight and a settings page of the desktop could change that.
    Q_PROPERTY(bool offerCaptureSettings READ offerCaptureSettings NOTIFY gameChanged)
    Q_PROPERTY(bool offerInstall READ offerInstall NOTIFY flavorsChanged)
    // Where the game is read from while it is, and the offer to share the screen while it is not.
    Q_PROPERTY(QString captureText READ captureText NOTIFY captureChanged)
    Q_PROPERTY(bool offerScreenShare READ offerScreenShare NOTIFY captureChanged)
    Q_PROPERTY(QString screenShareErrorText READ screenShareErrorText NOTIFY captureChanged)
    // What the account part of the link section shows: "form", "signedIn", "age" or "verify".
    Q_PROPERTY(QString accountView READ accountView NOTIFY accountViewChanged)
    Q_PROPERTY(QString qrSource READ qrSource NOTIFY scanCodeChanged)
    Q_PROPERTY(bool linking READ linking NOTIFY linkingChanged)
    Q_PROPERTY(QString talkLine READ talkLine NOTIFY talkChanged)
    Q_PROPERTY(QStringList talkKeys READ talkKeys CONSTANT)
    // The talkativeness values and the topics, in the order the panel offers them.
    Q_PROPERTY(QStringList talkativenessValues READ talkativenessValues CONSTANT)
    Q_PROPERTY(QStringList topics READ topics CONSTANT)
    // What she said as the list shows it: the newest line only, or all the model keeps once
    // expanded; each a map of "line" (an answer marked as one), "time" (a text) and "answer".
    Q_PROPERTY(QVariantList saidShown READ saidShown NOTIFY saidChanged)
    Q_PROPERTY(bool saidExpanded READ saidExpanded WRITE setSaidExpanded NOTIFY saidChanged)
    // "Show all (N)" or "Show less"; empty while there is only one line.
    Q_PROPERTY(QString saidToggle READ saidToggle NOTIFY saidChanged)

public:
    PanelState(CompanionModel* model, MachineAgent* machine, QObject* parent = nullptr);

    [[nodiscard]] QString lang() const;
    [[nodiscard]] QString version() const;
    [[nodiscard]] bool dark() const { return m_dark; }
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    [[nodiscard]] bool showGame() const;
    void setShowGame(bool show);
    [[nodiscard]] bool gameVisible() const;

    [[nodiscard]] bool showsStatus() const;
    [[nodiscard]] bool showsSetup() const;
    [[nodiscard]] bool showsHowTo() const;
    [[nodiscard]] QString machineState() const;
    [[nodiscard]] bool chromeInstalled() const;
    [[nodiscard]] QString statusTitle() const;
    [[nodiscard]] QString statusDetail() const;
    [[nodiscard]] QString statusTone() const;
    [[nodiscard]] bool statusPulsing() const;

    [[nodiscard]] QString gameText() const;
    [[nodiscard]] QString gameTone() const;
    [[nodiscard]] bool offerInstall() const;
    [[nodiscard]] bool needsPermission() const;
    [[nodiscard]] QString captureText() const;
    [[nodiscard]] bool offerScreenShare() const;
    [[nodiscard]] QString screenShareErrorText() const;
    [[nodiscard]] bool offerCaptureSettings() const;
    [[nodiscard]] QString accountView() const;
    [[nodiscard]] QString qrSource() const;
    [[nodiscard]] bool linking() const { return m_linking; }
    [[nodiscard]] QString talkLine() const;
    [[nodiscard]] QStringList talkKeys() const;
    [[nodiscard]] QStringList talkativenessValues() const;
    [[nodiscard]] QStringList topics() const;
    [[nodiscard]] QVariantList saidShown() const;
    [[nodiscard]] bool saidExpanded() const { return m_saidExpanded; }
    void setSaidExpanded(bool expanded);
    [[nodiscard]] QString saidToggle() const;
    // A time of the list as an interface language writes it ("14:05", "2:05 PM", "下午2:05").
    [[nodiscard]] static QString timeText(const QDateTime& time, const QString& language);

    // The key's text in the interface language, "%@" replaced by argument.
    Q_INVOKABLE QString text(const QString& key, const QString& argument = {}) const;

    // "Installed 1.2", "Not installed" or "Update available" for one of the model's flavours.
    Q_INVOKABLE QString flavorStatus(const QVariant& flavor) const;

    Q_INVOKABLE void pair(const QString& code);
    // The scan block asks for a code when it appears and drops it when it goes; a screenshot
    // asks the service for nothing.
    Q_INVOKABLE void startScanLink();
    Q_INVOKABLE void stopScanLink();
    Q_INVOKABLE void link(const QString& code);
    // Brings the sign-in browser forward while it still runs, else the agent's own browser.
    Q_INVOKABLE void openBrowser();
    Q_INVOKABLE void openChromeDownload();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void openSystemSettings();
    // Asks the player for the game folder; a folder picked goes to the model at once.
    Q_INVOKABLE void chooseGameFolder();
    Q_INVOKABLE void askForAccess();
    Q_INVOKABLE void quit();
    // A click on the footer: with Alt held (the Option key of other keyboards) it shows or
    // hides the game card, but only while the game card is not there for a link anyway.
    Q_INVOKABLE void footerTapped(int modifiers);

    // The user default behind the game card.
    static constexpr const char* showGameKey = "showGame";
    static constexpr const char* chromeDownload = "https://www.google.com/chrome/";

Q_SIGNALS:
    void showGameChanged();
    void machineChanged();
    void gameChanged();
    void flavorsChanged();
    void accountViewChanged();
    void scanCodeChanged();
    void linkingChanged();
    void talkChanged();
    void captureChanged();
    void saidChanged();

private:
    static QCoro::Task<> linkCode(QPointer<PanelState> self, QPointer<CompanionModel> model, QString code);
    void setLinking(bool linking);

    QPointer<CompanionModel> m_model;
    QPointer<MachineAgent> m_machine;
    bool m_dark;
    bool m_reduceMotion;
    bool m_linking = false;
    bool m_saidExpanded = false;
};

} // namespace orvanne

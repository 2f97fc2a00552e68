#include "OrvanneCompanion/ui/preview_shots.h"

#include "GlimmerlinkKit/commentary/local_lines.h"
#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/model/companion_model.h"
#include "OrvanneCompanion/ui/desktop_settings.h"
#include "OrvanneCompanion/ui/panel_host.h"
#include "OrvanneCompanion/ui/panel_state.h"
#include "OrvanneCompanion/ui/strings/localization.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>

namespace orvanne::Preview {

namespace {

using State = MachineAgent::State;

struct Shot {
    const char* name;
    bool paired;
    State state;
    const char* errorKey; // nullptr: no pairing error shown
    bool showGame;
    bool keyringLocked = false;
};

constexpr Shot series[] = {
    {"1-setup", false, State::unpaired, nullptr, false},
    {"2-setup-error", false, State::unpaired, "machine.offline", false},
    {"2-setup-badCode", false, State::unpaired, "machine.badCode", false},
    {"3-online", true, State::online, nullptr, false},
    {"4-busy", true, State::busy, nullptr, false},
    {"5-paused-game", true, State::paused, nullptr, true},
    {"6-keyring-locked", false, State::unpaired, nullptr, false, true},
};

// Fonts, images and the layouts' second pass land within a few event-loop turns.
constexpr std::chrono::milliseconds settle{150};

// The game shot needs "showGame" on for a moment; whatever the user had is put back after.
class ShowGameForShot {
public:
    explicit ShowGameForShot(bool show)
    {
        if (!show)
            return;
        QSettings settings = glimmerlink::settings();
        m_saved = settings.value(QLatin1String(PanelState::showGameKey));
        m_changed = true;
        settings.setValue(QLatin1String(PanelState::showGameKey), true);
    }
    ~ShowGameForShot()
    {
        if (!m_changed)
            return;
        QSettings settings = glimmerlink::settings();
        if (m_saved.isValid())
            settings.setValue(QLatin1String(PanelState::showGameKey), m_saved);
        else
            settings.remove(QLatin1String(PanelState::showGameKey));
    }
    ShowGameForShot(const ShowGameForShot&) = delete;
    ShowGameForShot& operator=(const ShowGameForShot&) = delete;

private:
    QVariant m_saved;
    bool m_changed = false;
};

// A few lines in the list of what she said, the newest an answer, so the game shot shows it
// open.
void stageSaid(CompanionModel& model)
{
    const bool chinese = L::lang().startsWith(QLatin1String("zh"));
    const auto local = [chinese](glimmerlink::Moment moment) { return glimmerlink::LocalLines::line(moment, chinese); };
    model.noteSaid(local({.kind = QStringLiteral("zone"), .zone = QStringLiteral("Westfall")}), false);
    model.noteSaid(local({.kind = QStringLiteral("rare_target"), .name = QStringLiteral("Old Murk-Eye")}), false);
    model.noteSaid(L::text(QStringLiteral("talk.offlineLine")), true);
}

QString sizeText(QSizeF size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

const QStringList& shotNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const Shot& shot : series)
            list << QString::fromLatin1(shot.name);
        return list;
    }();
    return names;
}

QCoro::Task<int32_t> shots(QString dir)
{
    QDir().mkpath(dir);
    PanelHost::prepare();
    const QString look =
        DesktopSettings::appearance() == DesktopSettings::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");

    for (const Shot& shot : series) {
        const ShowGameForShot showGame(shot.showGame);
        CompanionModel model;
        model.setPreviewKeyringLocked(shot.keyringLocked);
        MachineAgent machine;
        machine.setPreviewPaired(shot.paired);
        machine.setPreviewState(shot.state, shot.errorKey ? std::optional(L::text(QLatin1String(shot.errorKey)))
                                                          : std::nullopt);

        if (shot.showGame)
            stageSaid(model);

        const auto view = PanelHost::create(model, machine, PanelHost::Layout::picture);
        if (shot.showGame)
            PanelHost::state(*view)->setSaidExpanded(true);
        // Never on screen: a screenshot run must not flash windows at the user.
        view->setFlags(view->flags() | Qt::Tool);
        view->setPosition(4000, -10000);

        QTimer wait;
        wait.setSingleShot(true);
        wait.start(settle);
        co_await wait;

        // Layouts settle in the window's polish step, which only rendering runs here (the
        // window is never exposed). A wrapped line changes the height, which may wrap again:
        // render until the panel asks for the size it already has.
        QQuickItem* root = view->rootObject();
        QImage image = view->grabWindow();
        QSizeF fitting = root ? QSizeF(root->implicitWidth(), root->implicitHeight()) : QSizeF();
        // Nested layouts place their items one pass behind a size change, so the size has to
        // hold for a few renders in a row.
        for (int round = 0, steady = 0; root && round < 12 && steady < 3; ++round) {
            steady = view->size() == fitting.toSize() ? steady + 1 : 0;
            root->setSize(fitting);
            view->resize(fitting.toSize());
            image = view->grabWindow();
            fitting = QSizeF(root->implicitWidth(), root->implicitHeight());
        }
        std::fprintf(stderr, "size %s fitting %s\n", qPrintable(sizeText(view->size())), qPrintable(sizeText(fitting)));

        const QString path = QStringLiteral("%1/%2-%3-%4.png").arg(dir, QLatin1String(shot.name), L::lang(), look);
        if (!image.isNull())
            image.save(path, "PNG");
    }
    std::fflush(stdout);
    co_return 0;
}

} // namespace orvanne::Preview

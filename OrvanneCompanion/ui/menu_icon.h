#pragma once

#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/model/companion_model.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

namespace orvanne {

// The companion's symbol in the desktop's tray: a filled globe while the service is using
// the browser, a game controller while the game is being watched, a plain globe otherwise.
namespace MenuIcon {

enum class Symbol { busyBrowser, watchingGame, idle };

[[nodiscard]] Symbol symbol(MachineAgent::State machine, CompanionModel::GameStatus game);

// The drawing for a symbol, from the application's resources.
[[nodiscard]] QString resource(Symbol symbol);
[[nodiscard]] QIcon icon(Symbol symbol);

} // namespace MenuIcon

// The tray icon itself (StatusNotifierItem on desktops that speak it, the XEmbed tray
// elsewhere). It follows both models and opens the panel when clicked.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(CompanionModel* model, MachineAgent* machine, std::function<void()> showPanel,
             QObject* parent = nullptr);

    [[nodiscard]] MenuIcon::Symbol symbol() const { return m_symbol; }
    [[nodiscard]] bool visible() const { return m_tray.isVisible(); }

private:
    void refresh();

    QPointer<CompanionModel> m_model;
    QPointer<MachineAgent> m_machine;
    QSystemTrayIcon m_tray;
    MenuIcon::Symbol m_symbol = MenuIcon::Symbol::idle;
};

} // namespace orvanne

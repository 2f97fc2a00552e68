#include "OrvanneCompanion/ui/menu_icon.h"

#include "OrvanneCompanion/ui/strings/localization.h"

namespace orvanne {

namespace MenuIcon {

Symbol symbol(MachineAgent::State machine, CompanionModel::GameStatus game)
{
    if (machine == MachineAgent::State::busy)
        return Symbol::busyBrowser;
    if (game == CompanionModel::GameStatus::watching)
        return Symbol::watchingGame;
    return Symbol::idle;
}

QString resource(Symbol symbol)
{
    switch (symbol) {
    case Symbol::busyBrowser: return QStringLiteral(":/orvanne/ui/icons/tray-busy.svg");
    case Symbol::watchingGame: return QStringLiteral(":/orvanne/ui/icons/tray-game.svg");
    case Symbol::idle: break;
    }
    return QStringLiteral(":/orvanne/ui/icons/tray-idle.svg");
}

QIcon icon(Symbol symbol)
{
    return QIcon(resource(symbol));
}

} // namespace MenuIcon

TrayIcon::TrayIcon(CompanionModel* model, MachineAgent* machine, std::function<void()> showPanel,
                   QObject* parent)
    : QObject(parent), m_model(model), m_machine(machine)
{
    m_tray.setToolTip(L::text(QStringLiteral("title")));
    connect(&m_tray, &QSystemTrayIcon::activated, this,
            [showPanel = std::move(showPanel)](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showPanel();
            });
    connect(model, &CompanionModel::gameChanged, this, &TrayIcon::refresh);
    connect(machine, &MachineAgent::stateChanged, this, &TrayIcon::refresh);
    m_symbol = MenuIcon::symbol(machine->state(), model->game());
    m_tray.setIcon(MenuIcon::icon(m_symbol));
    // Without a tray on the desktop the panel window is the whole interface.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray.show();
}

void TrayIcon::refresh()
{
    if (!m_model || !m_machine)
        return;
    const MenuIcon::Symbol now = MenuIcon::symbol(m_machine->state(), m_model->game());
    if (now == m_symbol)
        return;
    m_symbol = now;
    m_tray.setIcon(MenuIcon::icon(now));
}

} // namespace orvanne

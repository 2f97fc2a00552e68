#include "OrvanneCompanion/entry/app_delegate.h"

#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/ui/panel_host.h"

#include <QCoreApplication>
#include <QScreen>

namespace orvanne {

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), m_model(std::make_unique<CompanionModel>()), m_machine(std::make_unique<MachineAgent>())
{
}

AppDelegate::~AppDelegate()
{
    // The window's scene reads both models; it goes first.
    m_window.reset();
    m_tray.reset();
}

void AppDelegate::launch()
{
    m_machine->start();
    const QString version = QCoreApplication::applicationVersion();
    Log::write(QStringLiteral("launched ") + (version.isEmpty() ? QStringLiteral("?") : version));
    m_tray = std::make_unique<TrayIcon>(m_model.get(), m_machine.get(), [this] { showPanel(); });
    showPanel();
}

void AppDelegate::terminate()
{
    Log::write(QStringLiteral("quitting"));
    Log::flush();
}

void AppDelegate::showPanel()
{
    if (!m_window) {
        m_window = PanelHost::create(*m_model, *m_machine, PanelHost::Layout::window);
        if (const QScreen* screen = m_window->screen()) {
            const QRect free = screen->availableGeometry();
            m_window->setPosition(free.center() - QPoint(PanelHost::width / 2, PanelHost::height / 2));
        }
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace orvanne

#include "OrvanneCompanion/entry/app_delegate.h"

#include "GlimmerlinkKit/service/transport_policy.h"
#include "OrvanneCompanion/common/log.h"
#include "OrvanneCompanion/ui/panel_host.h"
#include "OrvanneCompanion/ui/window_activation.h"

#include <QCoreApplication>
#include <QScreen>

namespace orvanne {

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), m_model(std::make_unique<CompanionModel>()), m_machine(std::make_unique<MachineAgent>())
{
    glimmerlink::service::setNoticeHook(&Log::write);
}

AppDelegate::~AppDelegate()
{
    // The window's scene reads both models; it goes first.
    m_window.reset();
    m_tray.reset();
}

void AppDelegate::launch(bool withPanel)
{
    m_machine->startAtLaunch();
    const QString version = QCoreApplication::applicationVersion();
    Log::write(QStringLiteral("launched ") + (version.isEmpty() ? QStringLiteral("?") : version));
    m_tray = std::make_unique<TrayIcon>(m_model.get(), m_machine.get(), [this] { showPanel(); });
    if (withPanel)
        showPanel();
}

void AppDelegate::terminate()
{
    Log::write(QStringLiteral("quitting"));
    Log::flush();
}

void AppDelegate::showPanel(const QByteArray& activationToken)
{
    if (!m_window) {
        m_window = PanelHost::create(*m_model, *m_machine, PanelHost::Layout::window);
        if (const QScreen* screen = m_window->screen()) {
            const QRect free = screen->availableGeometry();
            m_window->setPosition(free.center() - QPoint(PanelHost::width / 2, PanelHost::height / 2));
        }
    }
    WindowActivation::bringToFront(*m_window, activationToken);
}

} // namespace orvanne

#pragma once

#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/model/companion_model.h"
#include "OrvanneCompanion/ui/menu_icon.h"

#include <QObject>
#include <QQuickView>

#include <memory>

namespace orvanne {

// The running application: the two long-lived models, the tray icon and the panel window.
// Lives on the main thread for the whole process.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Creates the companion model first, then the machine agent.
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Starts the machine agent, logs the launch, puts up the tray icon and opens the panel
    // (unless `withPanel` is false: started with the session, she waits in the tray).
    void launch(bool withPanel = true);
    // Writes the last log line; the process ends next.
    void terminate();

    // Opens the panel window, creating it the first time, and brings it to the front; with the
    // activation token of the launch that asked for it, when there is one.
    void showPanel(const QByteArray& activationToken = {});

    [[nodiscard]] CompanionModel& model() { return *m_model; }
    [[nodiscard]] MachineAgent& machine() { return *m_machine; }
    [[nodiscard]] QQuickView* window() { return m_window.get(); }

private:
    std::unique_ptr<CompanionModel> m_model;
    std::unique_ptr<MachineAgent> m_machine;
    std::unique_ptr<TrayIcon> m_tray;
    // Created on first use, then reused: closing it only hides it.
    std::unique_ptr<QQuickView> m_window;
};

} // namespace orvanne

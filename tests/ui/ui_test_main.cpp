#include "OrvanneCompanion/common/owned_wait.h"

#include <QApplication>
#include <QQuickWindow>
#include <gtest/gtest.h>

// The panel tests put real windows on the test X server, and the tray icon is a widgets
// class, so these run inside a widgets application like the companion itself.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The CPU renderer: the test X server has no graphics driver to speak of.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the tests' objects posted as they went (last wake-ups, deleteLater) is delivered,
    // as in the companion after its event loop ends.
    orvanne::settleBeforeExit();
    return result;
}

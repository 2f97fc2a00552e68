#include "OrvanneCompanion/common/owned_wait.h"

#include <QCoreApplication>
#ifdef ORVANNE_TEST_GUI_AVAILABLE
#include <QGuiApplication>
#endif
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Tests run on the main thread of a real Qt application, like the companion itself.
// A binary that needs a GUI application (windows, fonts) is started with ORVANNE_TEST_GUI=1
// in its environment; everything else gets a plain core application and needs no display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
#ifdef ORVANNE_TEST_GUI_AVAILABLE
    if (qEnvironmentVariableIsSet("ORVANNE_TEST_GUI"))
        app = std::make_unique<QGuiApplication>(argc, argv);
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the tests' objects posted as they went (last wake-ups, deleteLater) is delivered,
    // as in the companion after its event loop ends.
    orvanne::settleBeforeExit();
    return result;
}

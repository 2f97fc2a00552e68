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
    return RUN_ALL_TESTS();
}

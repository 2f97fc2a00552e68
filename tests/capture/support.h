#pragma once
// Small helpers shared by the capture tests.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>

namespace orvanne::test {

// Runs the main thread's event loop until `done` holds or `limit` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Lets whatever is on its way arrive, so a test can check that nothing more came.
inline void settle(std::chrono::milliseconds span = std::chrono::milliseconds(400))
{
    waitUntil([] { return false; }, span);
}

// Runs a command to its end; its exit code.
inline int run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments);
}

}  // namespace orvanne::test

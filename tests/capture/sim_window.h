#pragma once
// The simulated game window (glimmerlink-sim) as a separate X client, as the game would be.

#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <memory>

namespace orvanne::test {

class SimWindow {
public:
    // `script` (its text) is played instead of the built-in session when given.
    explicit SimWindow(QStringList arguments, const QString& script = {})
    {
        if (!script.isEmpty()) {
            m_script = std::make_unique<QTemporaryFile>();
            EXPECT_TRUE(m_script->open());
            m_script->write(script.toUtf8());
            m_script->flush();
            arguments << QStringLiteral("--script") << m_script->fileName();
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ORVANNE_SIM_PATH), arguments);
        // The window's id comes once the window is up.
        if (m_process.waitForReadyRead(10000))
            m_id = m_process.readLine().trimmed().toULongLong();
        EXPECT_NE(m_id, 0u) << "glimmerlink-sim did not start";
    }
    ~SimWindow() { close(); }

    uint64_t id() const { return m_id; }

    void close()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    std::unique_ptr<QTemporaryFile> m_script;
    QProcess m_process;
    uint64_t m_id = 0;
};

}  // namespace orvanne::test

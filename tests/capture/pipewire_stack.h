#pragma once
// A private PipeWire daemon (and, when asked, the WirePlumber session manager) for one test, with
// its socket in a folder of its own; this process's PipeWire clients are pointed at it. And the
// stand-in video node (glimmerlink-pwsource) as a separate client, as gamescope would be.

#include "tests/capture/support.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <memory>

namespace orvanne::test {

class PipeWireStack {
public:
    explicit PipeWireStack(bool sessionManager = true)
    {
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_dir.path());
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        qputenv("PIPEWIRE_RUNTIME_DIR", m_dir.path().toUtf8());
        start();
        if (sessionManager) {
            m_manager.setProcessEnvironment(m_environment);
            m_manager.setProcessChannelMode(QProcess::MergedChannels);
            m_manager.start(QStringLiteral("wireplumber"), {});
            // Ready once it has registered as a client of the daemon.
            EXPECT_TRUE(waitUntil([&] { return clients().contains("WirePlumber"); }, std::chrono::seconds(15)))
                << "wireplumber did not start";
        }
    }
    ~PipeWireStack()
    {
        stop(m_manager);
        stop(m_daemon);
    }

    // The daemon ends (as when it crashes or the session logs out) and, with `start`, comes back.
    void stopDaemon() { stop(m_daemon); }
    void start()
    {
        m_daemon.setProcessEnvironment(m_environment);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(QStringLiteral("pipewire"), {});
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(m_dir.filePath(QStringLiteral("pipewire-0"))) && !clients().isEmpty(); },
                              std::chrono::seconds(10)))
            << "pipewire did not start";
    }

    const QProcessEnvironment& environment() const { return m_environment; }

    QByteArray clients() const
    {
        QProcess list;
        list.setProcessEnvironment(m_environment);
        list.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Client")});
        list.waitForFinished(5000);
        return list.readAllStandardOutput();
    }

private:
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    QProcess m_daemon;
    QProcess m_manager;
};

// A stand-in video node showing the add-on's grid with the scene of `script`.
class VideoNode {
public:
    VideoNode(const PipeWireStack& stack, QStringList arguments, const QString& script)
    {
        m_script.open();
        m_script.write(script.toUtf8());
        m_script.flush();
        arguments << QStringLiteral("--script") << m_script.fileName();
        m_process.setProcessEnvironment(stack.environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ORVANNE_PWSOURCE_PATH), arguments);
        // "node ID" once the node exists.
        if (m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("node "))
                m_id = line.mid(5).toUInt();
        }
        EXPECT_NE(m_id, 0u) << "glimmerlink-pwsource did not start";
    }
    ~VideoNode() { close(); }

    uint32_t id() const { return m_id; }

    void close()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QTemporaryFile m_script;
    QProcess m_process;
    uint32_t m_id = 0;
};

}  // namespace orvanne::test

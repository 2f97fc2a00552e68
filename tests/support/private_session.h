#pragma once
// A private session for running the built companion as a process of its own in a test: its own
// runtime folder (where the single-instance socket lives), log, settings and data; the service
// on loopback where nothing listens; no game folder. The sound server stays the test's, reached
// by its socket since the runtime folder moves.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class PrivateSession {
public:
    PrivateSession()
    {
        for (const char* folder : {"run", "state", "config", "data"})
            QDir().mkpath(m_root.filePath(QLatin1String(folder)));
        QFile::setPermissions(m_root.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        if (!m_env.contains("PULSE_SERVER") && m_env.contains("XDG_RUNTIME_DIR"))
            m_env.insert("PULSE_SERVER", "unix:" + m_env.value("XDG_RUNTIME_DIR") + "/pulse/native");
        m_env.insert("XDG_RUNTIME_DIR", m_root.filePath("run"));
        m_env.insert("XDG_STATE_HOME", m_root.filePath("state"));
        m_env.insert("XDG_CONFIG_HOME", m_root.filePath("config"));
        m_env.insert("XDG_DATA_HOME", m_root.filePath("data"));
        m_env.insert("ORVANNE_API", "http://127.0.0.1:9/");
        m_env.insert("GLIMMERLINK_WOW_DIR", m_root.filePath("no-game"));
        m_env.insert("QT_QUICK_BACKEND", "software");
    }

    [[nodiscard]] QString path(const QString& name) const { return m_root.filePath(name); }

    // The companion's log so far.
    [[nodiscard]] QString log() const
    {
        QFile file(m_root.filePath("state/Orvanne/Orvanne Companion.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

protected:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

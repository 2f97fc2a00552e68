#include "OrvanneCompanion/common/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace orvanne::Log {
namespace {

QString resolvePath()
{
    // XDG says a relative XDG_STATE_HOME is invalid and must be ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Orvanne/Orvanne Companion.log");
}

void append(const QString& file, const QByteArray& line)
{
    QFileInfo info(file);
    if (info.exists() && info.size() > maxBytes)
        QFile::remove(file);

    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // A fresh home has no ~/.local/state/Orvanne yet; make it once and try again.
        if (!QDir().mkpath(info.absolutePath()) || !out.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    out.write(line);
}

// One thread owns the file, so lines from every caller land whole and in call order.
class Writer {
public:
    Writer()
        : m_path(resolvePath())
        , m_thread([this] { run(); })
    {
    }

    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }

    void enqueue(QByteArray line)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(line));
            ++m_queued;
        }
        m_wake.notify_all();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t target = m_queued;
        m_done.wait(lock, [&] { return m_written >= target; });
    }

private:
    void run()
    {
        // Linux keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), QByteArray(queueLabel).left(15).constData());
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty())
                return; // stopping, and everything is written
            QByteArray line = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            append(m_path, line);
            lock.lock();
            ++m_written;
            m_done.notify_all();
        }
    }

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QByteArray> m_pending;
    std::uint64_t m_queued = 0;
    std::uint64_t m_written = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: started once everything above exists
};

Writer& writer()
{
    // Destroyed at exit after draining, so lines written just before quitting are kept.
    static Writer instance;
    return instance;
}

} // namespace

QString path()
{
    return writer().path();
}

void write(const QString& message)
{
    // Whole seconds in UTC, e.g. 2025-03-01T18:04:05Z.
    QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    line += QLatin1Char(' ');
    line += message;
    line += QLatin1Char('\n');
    writer().enqueue(line.toUtf8());
}

void flush()
{
    writer().flush();
}

} // namespace orvanne::Log

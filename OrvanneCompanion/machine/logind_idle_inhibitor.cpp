#include "OrvanneCompanion/machine/idle_inhibitor.h"

#include "OrvanneCompanion/common/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <map>

namespace orvanne {

namespace {

// systemd-logind holds an inhibitor for as long as the file descriptor it hands out stays open.
class LogindIdleInhibitor final : public IdleInhibitor {
public:
    std::uint32_t acquire(const QString& reason) override
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return 0;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << QStringLiteral("Orvanne Companion") << reason << QStringLiteral("block");
        // A bus that exists but has no logind must not hold the agent up for long.
        const QDBusMessage answer = bus.call(call, QDBus::Block, 2000);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            Log::write(QStringLiteral("idle inhibitor unavailable: ") + answer.errorMessage());
            return 0;
        }
        QDBusUnixFileDescriptor fd = qvariant_cast<QDBusUnixFileDescriptor>(answer.arguments().constFirst());
        if (!fd.isValid())
            return 0;
        const std::uint32_t id = ++m_lastId;
        m_holds.emplace(id, std::move(fd));
        return id;
    }

    void release(std::uint32_t id) override
    {
        m_holds.erase(id); // closing our copy of the descriptor ends the hold
    }

private:
    std::uint32_t m_lastId = 0;
    std::map<std::uint32_t, QDBusUnixFileDescriptor> m_holds;
};

} // namespace

std::unique_ptr<IdleInhibitor> IdleInhibitor::system()
{
    return std::make_unique<LogindIdleInhibitor>();
}

} // namespace orvanne

// The desktop portal keeps an inhibition for as long as the request object it returns is open;
// closing that request ends it.

#include "OrvanneCompanion/machine/idle_inhibitor_linux.h"

#include "OrvanneCompanion/common/log.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <map>

namespace orvanne {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// The portal's flag for "suspend": keeps the session from suspending the computer while idle
// (logging out and switching users stay allowed).
constexpr uint suspendFlag = 4;
// A portal that is installed but slow to start must not hold the agent up for long.
constexpr int answerMs = 2000;

class PortalIdleInhibitor final : public IdleInhibitor {
public:
    explicit PortalIdleInhibitor(QDBusConnection bus) : m_bus(std::move(bus)) {}

    ~PortalIdleInhibitor() override
    {
        for (const auto& [id, handle] : m_holds)
            close(handle);
    }

    std::uint32_t acquire(const QString& reason) override
    {
        if (!m_bus.isConnected())
            return 0;
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                           QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                           QStringLiteral("Inhibit"));
        // No parent window: the hold belongs to the companion, not to its panel.
        call << QString() << suspendFlag << QVariantMap{{QStringLiteral("reason"), reason}};
        const QDBusMessage answer = m_bus.call(call, QDBus::Block, answerMs);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            Log::write(QStringLiteral("portal inhibitor unavailable: ") + answer.errorName());
            return 0;
        }
        const QString handle = qvariant_cast<QDBusObjectPath>(answer.arguments().constFirst()).path();
        if (handle.isEmpty())
            return 0;
        const std::uint32_t id = ++m_lastId;
        m_holds.emplace(id, handle);
        return id;
    }

    void release(std::uint32_t id) override
    {
        const auto found = m_holds.find(id);
        if (found == m_holds.end())
            return;
        close(found->second);
        m_holds.erase(found);
    }

private:
    void close(const QString& handle)
    {
        m_bus.call(QDBusMessage::createMethodCall(portalService, handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
    }

    QDBusConnection m_bus;
    std::uint32_t m_lastId = 0;
    std::map<std::uint32_t, QString> m_holds;  // id → the portal's request object
};

// Hands each hold to the first back end that takes it, and its release to the same one.
class EitherIdleInhibitor final : public IdleInhibitor {
public:
    EitherIdleInhibitor(std::unique_ptr<IdleInhibitor> first, std::unique_ptr<IdleInhibitor> second)
        : m_first(std::move(first)), m_second(std::move(second))
    {
    }

    std::uint32_t acquire(const QString& reason) override
    {
        for (IdleInhibitor* backEnd : {m_first.get(), m_second.get()}) {
            if (const std::uint32_t inner = backEnd->acquire(reason)) {
                const std::uint32_t id = ++m_lastId;
                m_holds.emplace(id, std::pair(backEnd, inner));
                return id;
            }
        }
        return 0;
    }

    void release(std::uint32_t id) override
    {
        const auto found = m_holds.find(id);
        if (found == m_holds.end())
            return;
        found->second.first->release(found->second.second);
        m_holds.erase(found);
    }

private:
    std::unique_ptr<IdleInhibitor> m_first;
    std::unique_ptr<IdleInhibitor> m_second;
    std::uint32_t m_lastId = 0;
    std::map<std::uint32_t, std::pair<IdleInhibitor*, std::uint32_t>> m_holds;
};

} // namespace

std::unique_ptr<IdleInhibitor> portalIdleInhibitor(QDBusConnection bus)
{
    return std::make_unique<PortalIdleInhibitor>(std::move(bus));
}

std::unique_ptr<IdleInhibitor> eitherIdleInhibitor(std::unique_ptr<IdleInhibitor> first,
                                                   std::unique_ptr<IdleInhibitor> second)
{
    return std::make_unique<EitherIdleInhibitor>(std::move(first), std::move(second));
}

// The portal where the desktop offers one, logind otherwise.
std::unique_ptr<IdleInhibitor> IdleInhibitor::system()
{
    return eitherIdleInhibitor(portalIdleInhibitor(QDBusConnection::sessionBus()), logindIdleInhibitor());
}

} // namespace orvanne

// Keeping the computer awake while streams run: the desktop portal's Inhibit where the desktop
// offers it, logind otherwise. The portal is the real xdg-desktop-portal frontend on a private
// session bus; the desktop's part behind it (the backend a GNOME or KDE session provides,
// org.freedesktop.impl.portal.Inhibit) is played by this test, which records what it is asked.
// The backend answers on a thread of its own: the inhibitor's calls block the main thread
// until the frontend has heard back from it.

#include "OrvanneCompanion/machine/idle_inhibitor_linux.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace orvanne {
namespace {

const QString backendName = QStringLiteral("org.freedesktop.impl.portal.desktop.orvannetest");

// One inhibition the desktop holds: its request object, closed when the inhibition ends.
class BackendRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Request")
public:
    explicit BackendRequest(std::atomic<bool>* closed) : m_closed(closed) {}
public Q_SLOTS:
    void Close() { *m_closed = true; }

private:
    std::atomic<bool>* m_closed;
};

struct Inhibition {
    QString handle;
    uint flags = 0;
    QString reason;
    std::atomic<bool> closed = false;
};

class Backend : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Inhibit")
public:
    explicit Backend(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // What the desktop has been asked so far.
    std::vector<Inhibition*> inhibitions()
    {
        const QMutexLocker lock(&m_mutex);
        std::vector<Inhibition*> all;
        for (const auto& held : m_inhibitions)
            all.push_back(held.get());
        return all;
    }

public Q_SLOTS:
    void Inhibit(const QDBusObjectPath& handle, const QString&, const QString&, uint flags, const QVariantMap& options)
    {
        auto inhibition = std::make_unique<Inhibition>();
        inhibition->handle = handle.path();
        inhibition->flags = flags;
        inhibition->reason = options.value(QStringLiteral("reason")).toString();
        auto* request = new BackendRequest(&inhibition->closed);
        request->setParent(this);
        m_bus.registerObject(handle.path(), request, QDBusConnection::ExportAllSlots);
        const QMutexLocker lock(&m_mutex);
        m_inhibitions.push_back(std::move(inhibition));
    }

private:
    QDBusConnection m_bus;
    QMutex m_mutex;
    std::vector<std::unique_ptr<Inhibition>> m_inhibitions;
};

// A session bus of the test's own, and on it, when asked, the portal frontend with the test's
// backend described to it (with or without the Inhibit interface).
class PrivateDesktop {
public:
    enum class Portal { none, withoutInhibit, withInhibit };

    explicit PrivateDesktop(Portal portal)
    {
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        // Connections are looked up by name: each private bus gets names of its own.
        static int made = 0;
        const QString id = QString::number(++made);
        m_backendBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "backend" + id));
        m_clientBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "client" + id));
        if (portal == Portal::none)
            return;
        backend = std::make_unique<Backend>(*m_backendBus);
        backend->moveToThread(&m_backendThread);
        m_backendThread.start();
        m_backendBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), backend.get(),
                                     QDBusConnection::ExportAllSlots);
        m_backendBus->registerService(backendName);
        // The portal description the frontend reads; the backend is up before the frontend
        // starts, or the frontend keeps an empty view of it.
        QFile description(m_portals.filePath("orvannetest.portal"));
        description.open(QIODevice::WriteOnly);
        description.write("[portal]\nDBusName=" + backendName.toUtf8() + "\nInterfaces="
                          + (portal == Portal::withInhibit ? "org.freedesktop.impl.portal.Inhibit" : "org.freedesktop.impl.portal.None")
                          + "\nUseIn=orvannetest\n");
        description.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_address);
        env.insert("XDG_DESKTOP_PORTAL_DIR", m_portals.path());
        env.insert("XDG_CURRENT_DESKTOP", "orvannetest");
        m_frontend.setProcessEnvironment(env);
        m_frontend.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {"--replace"});
        (void)QTest::qWaitFor([this] { return bus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop"); },
                        20000);
    }

    ~PrivateDesktop()
    {
        for (QProcess* process : {&m_frontend, &m_bus}) {
            process->kill();
            process->waitForFinished(5000);
        }
        m_backendThread.quit();
        m_backendThread.wait();
        for (auto* connection : {m_backendBus.get(), m_clientBus.get()})
            if (connection)
                QDBusConnection::disconnectFromBus(connection->name());
    }

    [[nodiscard]] QDBusConnection& bus() { return *m_clientBus; }
    [[nodiscard]] bool ready() const { return !m_address.isEmpty(); }
    [[nodiscard]] bool portalUp() { return bus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop"); }

    std::unique_ptr<Backend> backend;

private:
    QThread m_backendThread;
    QProcess m_bus;
    QProcess m_frontend;
    QString m_address;
    QTemporaryDir m_portals;
    std::unique_ptr<QDBusConnection> m_backendBus;
    std::unique_ptr<QDBusConnection> m_clientBus;
};

// The other back end of the choice: records whether it was asked.
class Recording final : public IdleInhibitor {
public:
    explicit Recording(int* held) : m_held(held) {}
    std::uint32_t acquire(const QString&) override { return ++*m_held, 7; }
    void release(std::uint32_t id) override
    {
        if (id == 7)
            --*m_held;
    }

private:
    int* m_held;
};

struct ChoiceCase {
    const char* name;
    PrivateDesktop::Portal portal;
    bool byPortal;  // else by the second back end
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class IdleInhibitorChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(IdleInhibitorChoice, thePortalWhereItCanInhibitTheOtherBackEndElse)
{
    PrivateDesktop desktop(GetParam().portal);
    ASSERT_TRUE(desktop.ready()) << "no dbus-daemon";
    if (GetParam().portal != PrivateDesktop::Portal::none)
        ASSERT_TRUE(desktop.portalUp()) << "the portal frontend did not start";
    int otherHeld = 0;
    auto inhibitor = eitherIdleInhibitor(portalIdleInhibitor(desktop.bus()), std::make_unique<Recording>(&otherHeld));

    const std::uint32_t hold = inhibitor->acquire(QStringLiteral("Orvanne is using the browser"));
    ASSERT_NE(hold, 0u);
    if (GetParam().byPortal) {
        ASSERT_TRUE(desktop.backend);
        // The frontend answers with the request's handle and asks the desktop right after.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.backend->inhibitions().size() == 1; }, 10000));
        const Inhibition& held = *desktop.backend->inhibitions().front();
        EXPECT_EQ(held.flags, 4u) << "suspend";
        EXPECT_EQ(held.reason, QStringLiteral("Orvanne is using the browser"));
        EXPECT_EQ(otherHeld, 0);
        inhibitor->release(hold);
        EXPECT_TRUE(QTest::qWaitFor([&] { return held.closed.load(); }, 10000)) << "the inhibition was never ended";
    } else {
        EXPECT_EQ(otherHeld, 1);
        if (desktop.backend)
            EXPECT_TRUE(desktop.backend->inhibitions().empty());
        inhibitor->release(hold);
        EXPECT_EQ(otherHeld, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, IdleInhibitorChoice,
    ::testing::Values(ChoiceCase{"portalThatInhibits", PrivateDesktop::Portal::withInhibit, true},
                      ChoiceCase{"portalWithoutInhibit", PrivateDesktop::Portal::withoutInhibit, false},
                      ChoiceCase{"noPortal", PrivateDesktop::Portal::none, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdleInhibitorPortal, twoHoldsAreTwoInhibitionsEndedOneByOne)
{
    PrivateDesktop desktop(PrivateDesktop::Portal::withInhibit);
    ASSERT_TRUE(desktop.portalUp());
    auto inhibitor = portalIdleInhibitor(desktop.bus());
    const std::uint32_t first = inhibitor->acquire(QStringLiteral("one"));
    const std::uint32_t second = inhibitor->acquire(QStringLiteral("two"));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.backend->inhibitions().size() == 2; }, 10000));
    const std::vector<Inhibition*> held = desktop.backend->inhibitions();
    inhibitor->release(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return held[0]->closed.load(); }, 10000));
    EXPECT_FALSE(held[1]->closed);
    // Gone with the agent: what it still held ends too.
    inhibitor.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return held[1]->closed.load(); }, 10000));
}

} // namespace
} // namespace orvanne

#include "idle_inhibitor_test.moc"

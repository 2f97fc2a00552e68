#include "OrvanneCompanion/machine/network_events.h"

#include <QDBusConnection>
#include <QNetworkInformation>

namespace orvanne {

namespace {

class LinuxNetworkEvents final : public NetworkEvents {
    Q_OBJECT
public:
    explicit LinuxNetworkEvents(QDBusConnection bus) : m_bus(std::move(bus))
    {
        // logind sends PrepareForSleep(true) before the computer sleeps and (false) once it is
        // back; only the second matters here. Without the bus or logind nothing arrives.
        m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                      SLOT(prepareForSleep(bool)));

        // A new network is announced as reachability coming back (or changing medium while
        // online); losing the network needs nothing, the connection fails on its own.
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            return;
        const QNetworkInformation* information = QNetworkInformation::instance();
        connect(information, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability now) {
            if (now == QNetworkInformation::Reachability::Online)
                emit networkChanged();
        });
        connect(information, &QNetworkInformation::transportMediumChanged, this, [this, information] {
            if (information->reachability() == QNetworkInformation::Reachability::Online)
                emit networkChanged();
        });
    }

    ~LinuxNetworkEvents() override
    {
        m_bus.disconnect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                         SLOT(prepareForSleep(bool)));
    }

private slots:
    void prepareForSleep(bool sleeping)
    {
        if (!sleeping)
            emit resumed();
    }

private:
    QDBusConnection m_bus;
};

} // namespace

std::unique_ptr<NetworkEvents> NetworkEvents::system()
{
    return onBus(QDBusConnection::systemBus());
}

std::unique_ptr<NetworkEvents> NetworkEvents::onBus(const QDBusConnection& bus)
{
    return std::make_unique<LinuxNetworkEvents>(bus);
}

} // namespace orvanne

#include "network_events_linux.moc"

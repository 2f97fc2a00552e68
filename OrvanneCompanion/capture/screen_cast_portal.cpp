#include "OrvanneCompanion/capture/screen_cast_portal.h"

#include "OrvanneCompanion/capture/desktop_portal.h"
#include "OrvanneCompanion/capture/pipewire_source.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

namespace orvanne::ScreenCastPortal {

namespace {

const QString screenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

// Source types and persist modes of the portal's ScreenCast interface.
constexpr uint monitor = 1;
constexpr uint window = 2;
constexpr uint persistUntilRevoked = 2;

Failure failure(DesktopPortal::Response::Code code)
{
    return code == DesktopPortal::Response::Code::cancelled ? Failure::cancelled : Failure::failed;
}

// The first stream's node of a Start answer: a(ua{sv}).
std::optional<uint32_t> firstNode(const QVariant& streams)
{
    if (!streams.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    std::optional<uint32_t> node;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!node)
            node = id;
    }
    argument.endArray();
    return node;
}

QVariantMap sessionOptions()
{
    return {{QStringLiteral("session_handle_token"), DesktopPortal::token()}};
}

// One monitor or one window, remembered until the user revokes it.
QVariantMap sourceOptions(const QString& restoreToken)
{
    QVariantMap options{{QStringLiteral("types"), monitor | window},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("persist_mode"), persistUntilRevoked}};
    if (!restoreToken.isEmpty())
        options.insert(QStringLiteral("restore_token"), restoreToken);
    return options;
}

QVariant sessionPath(const QString& session)
{
    return QVariant::fromValue(QDBusObjectPath(session));
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

}  // namespace

QCoro::Task<std::variant<Cast, Failure>> start(QString restoreToken)
{
    // Argument lists are built before each co_await: GCC 12 cannot keep an initializer list's
    // array alive across a suspension in the same expression.
    const QVariantList property{screenCast, key("version")};
    const QVariantList version
        = co_await DesktopPortal::call(key("org.freedesktop.DBus.Properties"), key("Get"), property);
    if (version.isEmpty())
        co_return Failure::unavailable;

    const DesktopPortal::Response created
        = co_await DesktopPortal::request(screenCast, key("CreateSession"), QVariantList(), sessionOptions());
    if (created.code != DesktopPortal::Response::Code::success)
        co_return failure(created.code);
    const QString session = created.results.value(key("session_handle")).toString();
    if (session.isEmpty())
        co_return Failure::failed;

    // From here on an unfinished session is closed again, so the desktop stops offering it.
    const QVariantList chosen{sessionPath(session)};
    const DesktopPortal::Response selected
        = co_await DesktopPortal::request(screenCast, key("SelectSources"), chosen, sourceOptions(restoreToken));
    if (selected.code != DesktopPortal::Response::Code::success) {
        close(session);
        co_return failure(selected.code);
    }

    const QVariantList starting{sessionPath(session), QString()};
    const DesktopPortal::Response started
        = co_await DesktopPortal::request(screenCast, key("Start"), starting, QVariantMap());
    const std::optional<uint32_t> node = firstNode(started.results.value(key("streams")));
    if (started.code != DesktopPortal::Response::Code::success || !node) {
        close(session);
        co_return started.code == DesktopPortal::Response::Code::success ? Failure::failed : failure(started.code);
    }

    const QVariantList opening{sessionPath(session), QVariantMap()};
    const QVariantList remote = co_await DesktopPortal::call(screenCast, key("OpenPipeWireRemote"), opening);
    const auto descriptor = remote.isEmpty() ? QDBusUnixFileDescriptor() : remote.constFirst().value<QDBusUnixFileDescriptor>();
    // The descriptor object closes its own copy; the cast gets one of its own.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        close(session);
        co_return Failure::failed;
    }
    co_return Cast{fd, *node, session, started.results.value(key("restore_token")).toString()};
}

void close(const QString& session)
{
    if (session.isEmpty())
        return;
    QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), session, QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close")));
}

namespace {

class CastSource final : public WindowSource {
public:
    CastSource(Cast cast, double scale)
        : m_source(PipeWireSource::Target{{}, cast.node, CaptureOrigin::Kind::screenShare}, cast.fd, scale),
          m_session(cast.session)
    {
    }
    ~CastSource() override { close(m_session); }

    bool permitted() override { return m_source.permitted(); }
    std::vector<WindowInfo> windows() override { return m_source.windows(); }
    double scale() override { return m_source.scale(); }
    std::unique_ptr<StripStream> open(const WindowInfo& window) override { return m_source.open(window); }
    std::unique_ptr<StripStream> openGame() override { return m_source.openGame(); }

private:
    PipeWireSource m_source;
    QString m_session;
};

}  // namespace

std::unique_ptr<WindowSource> source(Cast cast, double scale)
{
    return std::make_unique<CastSource>(std::move(cast), scale);
}

}  // namespace orvanne::ScreenCastPortal

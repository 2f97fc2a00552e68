#include "OrvanneCompanion/capture/desktop_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusObjectPath>
#include <QObject>
#include <QRandomGenerator>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

namespace orvanne::DesktopPortal {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// Receives one request's Response signal.
class Answer : public QObject {
    Q_OBJECT
public:
    Response response;
    bool done = false;

public Q_SLOTS:
    void take(uint code, const QVariantMap& results)
    {
        done = true;
        response.code = code <= 2 ? Response::Code(code) : Response::Code::failed;
        response.results = results;
        Q_EMIT arrived();
    }

Q_SIGNALS:
    void arrived();
};

}  // namespace

QString token()
{
    return QStringLiteral("orvanne%1").arg(QRandomGenerator::global()->generate());
}

QCoro::Task<QVariantList> call(QString interface, QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = co_await QDBusConnection::sessionBus().asyncCall(message);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return QVariantList{};
    co_return reply.arguments();
}

QCoro::Task<Response> request(QString interface, QString method, QVariantList arguments, QVariantMap options)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return Response{};
    // The request's path is the caller's unique name without its colon, dots made underscores,
    // then the token.
    const QString handleToken = token();
    options.insert(QStringLiteral("handle_token"), handleToken);
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handleToken);

    Answer answer;
    bus.connect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                &answer, SLOT(take(uint, QVariantMap)));
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    arguments.append(options);
    message.setArguments(arguments);
    const QDBusMessage reply = co_await bus.asyncCall(message);
    bool answered = reply.type() == QDBusMessage::ReplyMessage;
    // An older portal may put the request elsewhere; it says where.
    if (answered && !reply.arguments().isEmpty()) {
        const QString actual = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        if (!actual.isEmpty() && actual != requestPath) {
            bus.disconnect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                           QStringLiteral("Response"), &answer, SLOT(take(uint, QVariantMap)));
            bus.connect(service, actual, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                        &answer, SLOT(take(uint, QVariantMap)));
        }
    }
    if (answered && !answer.done)
        co_await qCoro(&answer, &Answer::arrived);
    bus.disconnect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                   &answer, SLOT(take(uint, QVariantMap)));
    co_return answered ? answer.response : Response{};
}

}  // namespace orvanne::DesktopPortal

#include "desktop_portal.moc"

// The desktop's own folder chooser through the XDG desktop portal (org.freedesktop.portal.
// FileChooser), which GNOME, KDE and the other desktops with xdg-desktop-portal answer for.
// A call returns a request object at once; the answer comes later as that object's Response
// signal, so the signal is subscribed first, at the path the portal will use (made from our
// bus name and a token of our own), or an answer could arrive before anyone listens.

#include "OrvanneCompanion/ui/folder_chooser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

namespace orvanne::FolderChooser {

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooser = QStringLiteral("org.freedesktop.portal.FileChooser");

// A portal frontend without a chooser back end answers the property read with an error at
// once; a session without any portal after the bus's own refusal. Neither should keep the
// player waiting long.
constexpr int probeTimeoutMs = 2000;

// Waits for the Response of one request and hands on the folder picked.
class Request : public QObject {
    Q_OBJECT
public:
    Request(QObject* context, QString path, Done done)
        : QObject(context), m_path(std::move(path)), m_done(std::move(done))
    {
    }

    bool listen()
    {
        return QDBusConnection::sessionBus().connect(portal, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"), this,
                                                     SLOT(response(uint, QVariantMap)));
    }

    void forget()
    {
        QDBusConnection::sessionBus().disconnect(portal, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
        deleteLater();
    }

public Q_SLOTS:
    // 0: picked; 1: cancelled; 2: anything else. The folder comes as a file URI.
    void response(uint code, const QVariantMap& results)
    {
        std::optional<QString> folder;
        const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
        if (code == 0 && !uris.isEmpty()) {
            const QUrl uri(uris.first());
            if (uri.isLocalFile())
                folder = uri.toLocalFile();
        }
        const Done done = m_done;
        forget();
        done(folder);
    }

private:
    QString m_path;
    Done m_done;
};

// The request path the portal builds from the caller's unique name (":1.42" → "1_42").
QString requestPath(const QString& token)
{
    QString sender = QDBusConnection::sessionBus().baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    return portalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

void openChooser(QObject* context, const QString& title, const QString& start, Done done,
                 std::function<void()> unavailable)
{
    const QString token = QStringLiteral("orvanne_") + QUuid::createUuid().toString(QUuid::Id128);
    auto* request = new Request(context, requestPath(token), done);
    if (!request->listen()) {
        request->forget();
        unavailable();
        return;
    }
    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("directory"), true},
        {QStringLiteral("modal"), true},
    };
    if (!start.isEmpty()) {
        // A byte string ending in a zero byte, as the portal wants file names.
        options.insert(QStringLiteral("current_folder"), QByteArray(start.toUtf8()).append('\0'));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portal, portalPath, chooser, QStringLiteral("OpenFile"));
    call << QString() << title << options;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), request);
    const QPointer<Request> guard(request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [guard, unavailable](auto* finished) {
        finished->deleteLater();
        if (!finished->isError())
            return; // the answer comes as the request's Response
        guard->forget();
        unavailable();
    });
}

} // namespace

void platformChoose(QObject* context, const QString& title, const QString& start, Done done,
                    std::function<void()> unavailable)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        unavailable();
        return;
    }
    // The frontend lists the FileChooser interface only when a back end provides it.
    QDBusMessage probe = QDBusMessage::createMethodCall(portal, portalPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
    probe << chooser << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(probe, probeTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [context, title, start, done, unavailable](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (finished->isError())
                             unavailable();
                         else
                             openChooser(context, title, start, done, unavailable);
                     });
}

} // namespace orvanne::FolderChooser

#include "folder_chooser_portal.moc"

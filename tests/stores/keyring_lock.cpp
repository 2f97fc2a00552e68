#include "tests/stores/keyring_lock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>

namespace orvanne::testing {

namespace {
const QString secrets = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString login = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString prompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");

QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(secrets, servicePath, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 30'000);
}

// Answers every call with an error: the daemon takes the prompt as failed, as when the user
// dismisses it.
class Refuser : public QDBusVirtualObject {
public:
    explicit Refuser(std::shared_ptr<std::atomic<int>> prompts) : m_prompts(std::move(prompts)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("BeginPrompting"))
            ++*m_prompts;
        if (message.type() == QDBusMessage::MethodCallMessage)
            connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused by the test")));
        return true;
    }

private:
    std::shared_ptr<std::atomic<int>> m_prompts;
};
} // namespace

bool lockKeyring()
{
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(login)})});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool unlockKeyring(const QByteArray& password)
{
    // gnome-keyring's own interface for unlocking with the password in hand; the password
    // travels in a "plain" session on this connection.
    const QDBusMessage opened = call(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return false;
    const auto session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusArgument master;
    master.beginStructure();
    master << session << QByteArray() << password << QStringLiteral("text/plain");
    master.endStructure();
    const QDBusMessage reply = call(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                    QStringLiteral("UnlockWithMasterPassword"),
                                    {QVariant::fromValue(QDBusObjectPath(login)), QVariant::fromValue(master)});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool storeInCollection(const QString& collection, const QString& service, const QByteArray& secret)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=stored elsewhere"),
                QStringLiteral("--collection=") + collection, QStringLiteral("service"), service,
                QStringLiteral("account"), QStringLiteral("default")});
    tool.write(secret);
    tool.closeWriteChannel();
    return tool.waitForFinished(30'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

RefusingPrompter::RefusingPrompter()
{
    m_thread.start();
    // The connection and its object live on a thread of their own, so they answer the daemon
    // while the thread under test is blocked in a synchronous keyring call.
    m_holder = new QObject;
    m_holder->moveToThread(&m_thread);
    QObject* holder = m_holder;
    bool registered = false;
    QMetaObject::invokeMethod(
        holder,
        [&registered, holder, prompts = m_prompts] {
            QDBusConnection connection =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("refusing-prompter"));
            auto* refuser = new Refuser(prompts);
            refuser->setParent(holder);
            registered = connection.registerVirtualObject(QStringLiteral("/"), refuser, QDBusConnection::SubPath)
                && connection.registerService(prompterName);
        },
        Qt::BlockingQueuedConnection);
    m_registered = registered;
}

RefusingPrompter::~RefusingPrompter()
{
    QMetaObject::invokeMethod(
        m_holder,
        [] {
            QDBusConnection connection(QStringLiteral("refusing-prompter"));
            connection.unregisterService(prompterName);
            connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(QStringLiteral("refusing-prompter"));
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_holder;  // its thread has ended
}

} // namespace orvanne::testing

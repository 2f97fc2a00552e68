#include "GlimmerlinkKit/service/http_exchange.h"

#include "GlimmerlinkKit/service/transport_policy.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>

#include <array>
#include <cctype>
#include <coroutine>

namespace glimmerlink::service {

namespace {
WaitHook& waitHook()
{
    static WaitHook hook;
    return hook;
}

QPointer<QNetworkAccessManager>& sharedSession()
{
    static QPointer<QNetworkAccessManager> shared;
    return shared;
}

// Ends whatever is still in flight as a broken transfer, so the coroutines waiting on it run
// to their end (their owners are gone by then, and they stop there) instead of staying
// suspended past the end of the program. Returns how many it ended.
int abortRunning()
{
    if (!sharedSession())
        return 0;
    QList<QPointer<QNetworkReply>> running;
    for (QNetworkReply* reply : sharedSession()->findChildren<QNetworkReply*>())
        running.append(reply);
    int aborted = 0;
    for (const QPointer<QNetworkReply>& reply : running) {
        if (reply && reply->isRunning()) {
            reply->abort();
            ++aborted;
        }
    }
    return aborted;
}

constexpr std::chrono::milliseconds windDownGrace{250};
} // namespace

QNetworkAccessManager& session()
{
    // Owned by the application object so that it goes before the event loop does.
    QPointer<QNetworkAccessManager>& shared = sharedSession();
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        // The last resort, as the application object goes (before its children, the session
        // and its replies, do), for a program that never wound down.
        qAddPostRoutine([] { abortRunning(); });
    }
    return *shared;
}

void windDown()
{
    if (abortRunning() == 0)
        return;
    // An abort reaches the request's half on Qt's network thread as a posted event. That
    // thread stops with the session, and an event it has not taken by then is dropped with
    // the connection it was for, which then outlives the program. Nothing tells when the
    // thread has taken it, so it gets a moment that is ample for a thread that only has to
    // be scheduled once.
    QEventLoop settling;
    QTimer::singleShot(windDownGrace, &settling, &QEventLoop::quit);
    settling.exec();
}

void setWaitHook(WaitHook hook)
{
    waitHook() = std::move(hook);
}

QNetworkRequest request(const QUrl& url, std::chrono::seconds timeout)
{
    QNetworkRequest req(url);
    const auto wait = waitHook() ? waitHook()(timeout)
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    req.setTransferTimeout(int(wait.count()));
    // Qt would follow a 307/308 with the Authorization header and the body to whatever host
    // the Location names. No service request is meant to be redirected: a 3xx comes back as
    // the request's own status and fails as an unexpected one.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

void ReplyDeleter::operator()(QNetworkReply* reply) const
{
    if (!reply)
        return;
    // Only our own waits, which all use the reply itself as their context. Qt ties the reply to
    // its worker on the network thread through the reply's signals too: cutting every
    // connection leaves that worker, its request and its connection behind for good.
    QObject::disconnect(reply, &QNetworkReply::metaDataChanged, reply, nullptr);
    QObject::disconnect(reply, &QNetworkReply::readyRead, reply, nullptr);
    QObject::disconnect(reply, &QNetworkReply::finished, reply, nullptr);
    // A reply that already failed (an error status, say) is wound down by its deletion.
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}

namespace {
// Resumes on the first of the reply's signals after which `ready` holds.
struct ReplyAwaiter {
    ReplyAwaiter(QNetworkReply* r, std::function<bool()> f) : reply(r), ready(std::move(f)) {}
    QNetworkReply* reply;
    std::function<bool()> ready;
    std::array<QMetaObject::Connection, 3> connections;

    bool await_ready() const { return ready(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto resumeOnce = [this, waiting] {
            if (!ready())
                return;  // e.g. the meta data of a redirect
            const auto resume = waiting;  // the slot goes with its connection
            for (auto& c : connections)
                QObject::disconnect(c);
            resume.resume();
        };
        connections[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, resumeOnce);
        connections[1] = QObject::connect(reply, &QNetworkReply::readyRead, reply, resumeOnce);
        connections[2] = QObject::connect(reply, &QNetworkReply::finished, reply, resumeOnce);
    }
    void await_resume() const {}
};
} // namespace

QCoro::Task<void> headersIn(QNetworkReply* reply)
{
    co_await ReplyAwaiter{reply, [reply] {
        return reply->isFinished()
            || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }};
}

QCoro::Task<void> bytesOrEnd(QNetworkReply* reply)
{
    co_await ReplyAwaiter{reply, [reply] { return reply->isFinished() || reply->bytesAvailable() > 0; }};
}

Outcome outcomeOf(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply.error();
    // Qt also reports HTTP error statuses as errors; only the ones below the protocol level
    // (no connection, time-out, a broken transfer or framing) mean the transport failed.
    const bool transport = error != QNetworkReply::NoError
        && (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure
            || !status.isValid());
    if (transport)
        return {Outcome::Kind::transport, 0};
    if (!status.isValid())
        return {Outcome::Kind::notHttp, 0};
    return {Outcome::Kind::http, status.toInt()};
}

QCoro::Task<std::optional<QByteArray>> readCapped(QNetworkReply* reply)
{
    QByteArray body;
    for (;;) {
        // An aborted reply (timed out, or ended at exit) is closed and has nothing to read.
        if (reply->isOpen())
            body += reply->read(maxReplyBytes + 1 - body.size());
        if (body.size() > maxReplyBytes) {
            notice(QStringLiteral("reply from %1 dropped: over %2 bytes")
                       .arg(reply->url().host())
                       .arg(maxReplyBytes));
            reply->abort();
            co_return std::nullopt;
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            co_return body;
        co_await bytesOrEnd(reply);
    }
}

QCoro::Task<Exchange> exchange(QNetworkRequest request, QByteArray verb, QByteArray body)
{
    ReplyPtr reply(verb == "GET" ? session().get(request)
                                 : session().sendCustomRequest(request, verb, body));
    std::optional<QByteArray> received = co_await readCapped(reply.get());
    if (!received)
        co_return Exchange{{Outcome::Kind::notHttp, 0}, {}};
    Exchange result{outcomeOf(*reply), {}};
    if (result.outcome.kind != Outcome::Kind::transport)
        result.body = std::move(*received);
    co_return result;
}


} // namespace glimmerlink::service

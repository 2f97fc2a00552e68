#include "GlimmerlinkKit/service/transport_policy.h"

#include <QHostAddress>

namespace glimmerlink::service {

namespace {
NoticeHook& noticeHook()
{
    static NoticeHook hook;
    return hook;
}
} // namespace

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).isLoopback();
    return address.isLoopback();
}

bool isSecureTransport(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return isLoopbackHost(url.host());
    return false;
}

QUrl securedOrEmpty(const QUrl& url, const QString& what)
{
    if (isSecureTransport(url))
        return url;
    // Only scheme and host: a refused URL may still carry a query with a key in it.
    notice(QStringLiteral("refused %1 %2://%3: plain or unknown transport to a host other than this computer")
               .arg(what, url.scheme(), url.host()));
    return {};
}

void setNoticeHook(NoticeHook hook)
{
    noticeHook() = std::move(hook);
}

void notice(const QString& line)
{
    if (noticeHook())
        noticeHook()(line);
}

} // namespace glimmerlink::service

#pragma once
// Requests to the XDG desktop portal (org.freedesktop.portal.Desktop on the session bus). A
// portal call returns at once with a request object; the answer comes later as that object's
// Response signal, once the desktop has shown whatever dialog it needs. The signal is subscribed
// to before the call, on the path the portal will use, so a quick answer is never missed.

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace orvanne::DesktopPortal {

struct Response {
    enum class Code : uint { success = 0, cancelled = 1, failed = 2 };
    Code code = Code::failed;
    QVariantMap results;
};

// Calls `method` of the portal's `interface` with `arguments`, then an options dictionary with
// a fresh handle token added, and waits for the answer. No portal, or a call it refuses, is
// `failed`.
QCoro::Task<Response> request(QString interface, QString method, QVariantList arguments, QVariantMap options);

// Calls a portal method that answers directly (no request object); the reply's arguments, empty
// on failure.
QCoro::Task<QVariantList> call(QString interface, QString method, QVariantList arguments);

// A token for the portal's handle_token and session_handle_token options.
QString token();

}  // namespace orvanne::DesktopPortal

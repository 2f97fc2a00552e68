#pragma once
// Which addresses may carry this application's credentials (link keys, identity tokens,
// device tokens, relay tickets, passwords) and the relayed browser traffic: encrypted
// transports anywhere, plain ones only to this computer, where the stand-ins and the local
// emulators live.

#include <QString>
#include <QUrl>

#include <functional>

namespace glimmerlink::service {

// "localhost", 127.0.0.0/8 or ::1 (an IPv4-mapped loopback address counts too).
bool isLoopbackHost(const QString& host);

// https and wss to any host; http and ws to a loopback host only; nothing else (no other
// scheme, no relative or host-less URL).
bool isSecureTransport(const QUrl& url);

// The URL itself when it passes isSecureTransport, else an empty URL (every request to it
// then fails as a transport failure, the offline path) after a notice naming `what`.
QUrl securedOrEmpty(const QUrl& url, const QString& what);

// Where the library's notices go (the application's log); nowhere until one is set.
using NoticeHook = std::function<void(const QString&)>;
void setNoticeHook(NoticeHook hook);
void notice(const QString& line);

} // namespace glimmerlink::service

#pragma once
// The body of an open HTTP reply read chunk by chunk as it arrives, never held whole.

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QNetworkReply;

namespace glimmerlink {

class ReplyStream {
public:
    // Takes ownership of a reply whose headers are in.
    explicit ReplyStream(QNetworkReply* reply);
    ~ReplyStream();  // aborts a transfer still running
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    // The next chunk of bytes, waiting for it if none has arrived yet; nothing once the body
    // has ended (cleanly or not; failed() tells which).
    QCoro::Task<std::optional<QByteArray>> next();
    // The transfer broke off (connection lost, time-out) before the body was complete.
    bool failed() const;

private:
    struct Deleter {
        void operator()(QNetworkReply* reply) const;
    };
    std::unique_ptr<QNetworkReply, Deleter> m_reply;
    bool m_failed = false;
};

} // namespace glimmerlink

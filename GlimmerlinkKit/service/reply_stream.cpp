#include "GlimmerlinkKit/service/reply_stream.h"

#include "GlimmerlinkKit/service/http_exchange.h"

#include <QNetworkReply>

namespace glimmerlink {

ReplyStream::ReplyStream(QNetworkReply* reply) : m_reply(reply) {}

ReplyStream::~ReplyStream() = default;

void ReplyStream::Deleter::operator()(QNetworkReply* reply) const
{
    service::ReplyDeleter{}(reply);
}

QCoro::Task<std::optional<QByteArray>> ReplyStream::next()
{
    while (m_reply) {
        if (m_reply->bytesAvailable() > 0)
            co_return m_reply->readAll();
        if (m_reply->isFinished()) {
            m_failed = service::outcomeOf(*m_reply).kind == service::Outcome::Kind::transport;
            m_reply.reset();
            break;
        }
        co_await service::bytesOrEnd(m_reply.get());
    }
    co_return std::nullopt;
}

bool ReplyStream::failed() const
{
    return m_failed;
}

} // namespace glimmerlink

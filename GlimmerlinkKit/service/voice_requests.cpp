// The two voice requests of OrvanneAPI and the talk body.
#include "GlimmerlinkKit/service/orvanne_api.h"

#include "GlimmerlinkKit/common/first_characters.h"
#include "GlimmerlinkKit/common/url_path.h"
#include "GlimmerlinkKit/decoding/game_state.h"
#include "GlimmerlinkKit/service/api_post.h"
#include "GlimmerlinkKit/service/http_exchange.h"
#include "GlimmerlinkKit/service/reply_decoding.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace glimmerlink::OrvanneAPI {

namespace {
constexpr std::chrono::seconds talkTimeout{40};
constexpr std::size_t recentTurns = 12;
constexpr int turnCharacters = 600;

QJsonObject gameObject(const GameState& state)
{
    QJsonObject game{{"level", qint64(state.level)},
                     {"combat", state.combat},
                     {"dead", state.dead || state.ghost}};
    if (!state.zone.isEmpty())
        game["zone"] = state.zone;
    if (!state.subzone.isEmpty() && state.subzone != state.zone)
        game["subzone"] = state.subzone;
    if (state.hp)
        game["health"] = std::clamp(*state.hp, 0.0, 1.0);
    if (state.target && !state.target->name.isEmpty()) {
        const Target& t = *state.target;
        QJsonObject target{{"name", t.name}, {"hostile", t.reaction == QStringLiteral("hostile")}};
        if (t.level)
            target["level"] = qint64(*t.level);
        if (t.classification)
            target["classification"] = *t.classification;
        game["target"] = target;
    }
    return game;
}

QByteArray mimeTypeOf(const QNetworkReply& reply)
{
    QByteArray contentType = reply.rawHeader("Content-Type");
    if (const qsizetype parameters = contentType.indexOf(';'); parameters >= 0)
        contentType.truncate(parameters);
    return contentType.trimmed().toLower();
}
} // namespace


QJsonObject talkBody(const QString& text, const QString& language,
                     const std::optional<GameState>& state, const std::vector<Turn>& recent)
{
    QJsonObject body{{"text", text}, {"language", language}};
    if (!recent.empty()) {
        QJsonArray turns;
        const auto from = recent.size() > recentTurns ? recent.end() - recentTurns : recent.begin();
        for (auto turn = from; turn != recent.end(); ++turn)
            turns.append(QJsonObject{{"role", turn->role},
                                     {"text", firstCharacters(turn->text, turnCharacters)}});
        body["recent"] = turns;
    }
    if (state)
        body["game"] = gameObject(*state);
    return body;
}

QCoro::Task<TalkReply> talk(const QJsonObject& body, const QString& key)
{
    QNetworkRequest req = service::request(
        appendPath(base(), QStringLiteral("v1/ruzo-vorova/wow/talk")), talkTimeout);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    service::ReplyPtr reply(service::session().post(req, service::compact(body)));
    co_await service::headersIn(reply.get());

    using K = service::Outcome::Kind;
    const service::Outcome opened = service::outcomeOf(*reply);
    if (opened.kind == K::transport)
        throw Failure::offline();
    if (opened.kind == K::notHttp)
        throw Failure::server(0);
    if (opened.status != 200 && !reply->isFinished())
        co_await reply.get();  // let an error reply wind down on its own; its body is unread
    switch (opened.status) {
    case 200: break;
    case 401: throw Failure::unlinked();
    case 429: throw Failure::allowance();
    default: throw Failure::server(opened.status);  // 400 included: no link code here
    }

    if (mimeTypeOf(*reply) == "audio/mpeg" && reply->hasRawHeader("x-orvanne-line")) {
        if (auto line = service::percentDecoded(reply->rawHeader("x-orvanne-line")))
            co_return TalkReply{*line, std::make_unique<ReplyStream>(reply.release())};
    }

    // A text-only answer, read to its end.
    if (!reply->isFinished())
        co_await reply.get();
    if (service::outcomeOf(*reply).kind == K::transport)
        throw Failure::offline();
    co_return TalkReply{textAnswer(reply->readAll()), nullptr};
}

QCoro::Task<MomentReply> moment(const QJsonObject& body, const QString& key)
{
    const QJsonObject reply = co_await post(QStringLiteral("v1/ruzo-vorova/wow/moment"), body, key);
    co_return momentReply(reply);
}

} // namespace glimmerlink::OrvanneAPI

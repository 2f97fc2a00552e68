#pragma once
// Turning the service's and the identity provider's reply bodies into typed results: the
// pure part of every request, kept apart so it can be exercised with arbitrary bytes.
// Each throws the request's Failure where a required value is missing or mistyped.

#include "GlimmerlinkKit/service/orvanne_account.h"
#include "GlimmerlinkKit/service/orvanne_api.h"

namespace glimmerlink::OrvanneAPI {
QString linkKey(const QJsonObject& redeemReply);
MomentReply momentReply(const QJsonObject& reply);
QString textAnswer(const QByteArray& talkBody);  // the line of a JSON-only talk answer
} // namespace glimmerlink::OrvanneAPI

namespace glimmerlink::OrvanneAccount {
Session sessionFrom(const QJsonObject& providerReply, const QString& email, const QDateTime& now);
Session refreshed(const QJsonObject& refreshReply, const Session& old, const QDateTime& now);
// The failure an error reply stands for.
Failure failureOf(int status, const QJsonObject& reply);
} // namespace glimmerlink::OrvanneAccount

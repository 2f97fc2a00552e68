#pragma once
// The request helpers shared by the account operations; internal to the service library.

#include "GlimmerlinkKit/service/orvanne_account.h"

#include <QNetworkRequest>

namespace glimmerlink::OrvanneAccount {

// Sends a prepared request and returns the reply object of a 2xx answer; everything else
// becomes a Failure by the error tables of the provider and the service.
QCoro::Task<QJsonObject> send(QNetworkRequest request, QByteArray verb, QByteArray body);
// A POST to the Orvanne service with the ID token as bearer credential (20 s).
QCoro::Task<QJsonObject> api(const QString& path, const QJsonObject& body, const QString& token);

// The body of a verification e-mail request.
QJsonObject localeBody(const QString& language);

} // namespace glimmerlink::OrvanneAccount

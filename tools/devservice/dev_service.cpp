/*
 * Runs a loopback HTTP server whose routes answer the companion's service requests from in-memory
 * state: one-use link codes, pairing codes and tickets, issued link keys and device tokens,
 * registered identity tokens, and accounts created on first lookup. Every request goes through
 * handleRequest, which records it under its path. It then either spends the oldest Fault queued
 * for that path or calls the handler registered for that method and path; anything else ends in a
 * JSON 404. Most handlers answer at once in JSON, but the talk route and the cutBody fault give
 * their responder to a Stream that a timer sends out in chunks. Tests call the public setters
 * directly, and enableControl exposes some of them as control/ requests.
 */
#include "tools/devservice/dev_service.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace orvanne::devservice {

namespace {
using Status = QHttpServerResponder::StatusCode;

// Paths have no leading slash because handleRequest strips it before looking up faults, records
// and routes.
const QString redeemPath = QStringLiteral("v1/ruzo-vorova/wow/redeem");
const QString momentPath = QStringLiteral("v1/ruzo-vorova/wow/moment");
const QString talkPath = QStringLiteral("v1/ruzo-vorova/wow/talk");
const QString linkPath = QStringLiteral("v1/ruzo-vorova/wow/link");
const QString verificationPath = QStringLiteral("v1/auth/email-verification");
const QString consentsPath = QStringLiteral("v1/legal-consents");
const QString agePath = QStringLiteral("v1/age-verification");
const QString pairPath = QStringLiteral("v1/browser-devices/pair");
const QString ticketPath = QStringLiteral("v1/browser-devices/ticket");

// Fills `bytes` random bytes from the system generator and Base64url-encodes them without padding,
// so 24 bytes give 32 characters, 18 give 24 and 6 give 8.
QString randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Codes in the companion's own alphabet (no I, L, O, U), so typed codes read back cleanly.
QString randomCode(int length, int hyphenAt)
{
    // Has exactly 32 symbols, so the top five bits of a 32-bit draw (generate() >> 27, a value
    // from 0 to 31) index it with no bias.
    static const char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    QString code;
    for (int i = 0; i < length; ++i) {
        // The hyphen goes in before character `hyphenAt` and does not count toward `length`.
        // Length 10 with hyphenAt 5 gives five symbols, a hyphen and five more, 11 characters in
        // all; hyphenAt -1 never matches, so there is no hyphen.
        if (i == hyphenAt)
            code += u'-';
        code += QLatin1Char(alphabet[QRandomGenerator::system()->generate() >> 27]);
    }
    return code;
}

// Writes the whole reply at once with the given status and a JSON content type.
void replyJson(QHttpServerResponder& responder, int status, const QJsonObject& object)
{
    responder.write(QJsonDocument(object).toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}}, Status(status));
}

// The service's error replies: {"error": {"code": ..., "message": ...}}.
void replyError(QHttpServerResponder& responder, int status, const char* code, const char* message)
{
    replyJson(responder, status,
              {{"error", QJsonObject{{"code", QLatin1String(code)}, {"message", QLatin1String(message)}}}});
}

// "Bearer " is seven bytes, so the size check rejects a header that carries the scheme but no
// token. A missing header also yields nothing.
std::optional<QString> bearer(const QHttpServerRequest& request)
{
    const QByteArray value = request.value("Authorization");
    if (!value.startsWith("Bearer ") || value.size() <= 7)
        return std::nullopt;
    return QString::fromUtf8(value.mid(7));
}

// Returns nothing for an empty body, for invalid JSON, and for JSON whose top level is an array or
// a scalar.
std::optional<QJsonObject> jsonBody(const QHttpServerRequest& request)
{
    const QJsonDocument doc = QJsonDocument::fromJson(request.body());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A key that is missing, null or of another JSON type fails the check just like an empty request
// does. An empty string passes.
bool hasStrings(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (!object.value(QLatin1String(key)).isString())
            return false;
    return true;
}

// The user id of an unsigned token from the identity provider's local emulator. Only tokens
// of "demo-" projects count: those exist nowhere but in an emulator.
std::optional<QString> emulatorUser(const QString& token)
{
    // Only the first two dot-separated parts are read (header and claims); any signature part is
    // ignored.
    const QStringList parts = token.split(u'.');
    if (parts.size() < 2)
        return std::nullopt;
    // If a part does not decode to a JSON object, the result is an empty object, so its checks
    // below simply fail.
    const auto decode = [](const QString& part) {
        return QJsonDocument::fromJson(QByteArray::fromBase64(
                   part.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            .object();
    };
    const QJsonObject header = decode(parts[0]);
    const QJsonObject claims = decode(parts[1]);
    const QString issuer = claims.value(QStringLiteral("iss")).toString();
    const QString subject = claims.value(QStringLiteral("sub")).toString();
    // A missing or non-numeric "exp" reads as 0, which is always in the past, so such a token is
    // rejected.
    const qint64 expiry = claims.value(QStringLiteral("exp")).toInteger();
    if (header.value(QStringLiteral("alg")).toString() != QStringLiteral("none")
        || !issuer.startsWith(QStringLiteral("https://securetoken.google.com/demo-"))
        || subject.isEmpty() || expiry < QDateTime::currentSecsSinceEpoch())
        return std::nullopt;
    return subject;
}

// True from the 18th birthday itself onward, because that day compares equal to today.
bool adult(const QDate& birth, const QDate& today)
{
    return birth.addYears(18) <= today;
}
} // namespace

// Keeps Fault's default application/json content type and stores the object in compact form as the
// reply body.
Fault Fault::json(int code, const QJsonObject& object)
{
    return {Kind::reply, code, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// Reads the recorded body as a form-encoded query string, for requests posted in that form.
QUrlQuery Recorded::query() const
{
    return QUrlQuery(QString::fromUtf8(body));
}

QJsonObject Recorded::json() const
{
    // Gives an empty object when the body is not a JSON object.
    return QJsonDocument::fromJson(body).object();
}

// A reply body written in slow pieces, the way a voice answer arrives while it is made.
struct DevService::Stream {
    // Takes ownership of the responder, so the reply can still be written after the route handler
    // has returned.
    explicit Stream(QHttpServerResponder&& r) : responder(std::move(r)) {}
    QHttpServerResponder responder;
    QByteArray body;
    // Counts the bytes written so far, measured from the start of the body.
    qsizetype sent = 0;
    // When set, only the first half of the body goes out, and then the socket is aborted.
    bool cut = false;
    // Holds the chunk size copied from m_chunkBytes when the stream starts, so later setStreamPace
    // calls leave this stream alone.
    int chunk = 0;
    QTimer timer;
};

DevService::DevService(QObject* parent) : QAbstractHttpServer(parent)
{
    // Routes are installed here, so the normal service paths answer as soon as listenLoopback
    // succeeds. Control paths are added only by enableControl.
    installRoutes();
}

DevService::~DevService()
{
    // Close every connection while the whole server still exists. A client that gave up on a
    // stalled request may not have been seen to leave yet; its socket, destroyed later as a
    // child of the base class, would send its last signals into a half-destroyed server.
    m_streams.clear();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // Disconnecting first means the abort and the delete emit nothing into this server's
        // slots.
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

bool DevService::listenLoopback(quint16 port)
{
    // listen reports the bound port, or 0 on failure. With port 0 the system chooses a free port,
    // and m_port receives the real number.
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QUrl DevService::base() const
{
    // Uses the numeric loopback address that listenLoopback binds. Before a successful listen, the
    // port here is 0.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QString DevService::issueLinkCode()
{
    const QString code = randomCode(10, 5);
    // The code goes into the same set that approveScanCode fills, and the redeem route removes it
    // there, so each code is good for one redeem.
    m_linkCodes.insert(code);
    return code;
}

void DevService::approveScanCode(const QString& code)
{
    // Any string is accepted as is; the redeem route then honours it exactly once, like an issued
    // code.
    m_linkCodes.insert(code);
}

bool DevService::isLinkKey(const QString& key) const
{
    return m_linkKeys.contains(key);
}

void DevService::revokeLinkKeys()
{
    // Every key issued so far stops working, and the moment and talk routes answer later requests
    // with 401 UNLINKED.
    m_linkKeys.clear();
}

void DevService::addIdentity(const QString& token, const QString& uid)
{
    // A registered token is checked before emulator tokens, and registering the same token again
    // replaces its user id.
    m_identities.insert(token, uid);
}

Account& DevService::account(const QString& uid)
{
    // operator[] creates a default Account on first use: open, e-mail not verified, no birth date.
    // Any authenticated route that looks up a user therefore creates that user's account.
    return m_accounts[uid];
}

void DevService::setAutoVerifyEmail(bool on)
{
    m_autoVerify = on;
}

QString DevService::issuePairingCode()
{
    // Gives eight symbols with no hyphen, since -1 never equals an index.
    const QString code = randomCode(8, -1);
    m_pairingCodes.insert(code);
    return code;
}

void DevService::revokeDevices()
{
    // Afterwards the ticket route answers every earlier device token with 401 DEVICE_REMOVED.
    // Tickets already issued stay valid.
    m_deviceTokens.clear();
}

void DevService::setRelayBase(const QUrl& url)
{
    m_relayBase = url;
}

bool DevService::takeTicket(const QString& ticket)
{
    // Returns true only the first time for each issued ticket, because the ticket is removed as it
    // is checked.
    return m_tickets.remove(ticket);
}

void DevService::setTalkAudio(bool on)
{
    m_talkAudio = on;
}

void DevService::setMomentAudio(bool on)
{
    m_momentAudio = on;
}

void DevService::setStreamPace(int chunkBytes, int intervalMs)
{
    // A chunk of at least one byte means every tick makes progress. An interval of 0 makes the
    // timer fire on each pass of the event loop. Only streams started later use the new values.
    m_chunkBytes = std::max(1, chunkBytes);
    m_intervalMs = std::max(0, intervalMs);
}

QByteArray DevService::clip(const QString& name)
{
    // Reads from the Qt resource system. A missing clip gives an empty array, which streams as a
    // body of zero length.
    QFile file(QStringLiteral(":/devservice/%1.mp3").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void DevService::failNext(const QString& path, const Fault& fault, int times)
{
    auto& queue = m_faults[path];
    // Appends `times` copies to the path's queue, so earlier scripted faults are served first. A
    // count of 0 or less adds nothing.
    for (int i = 0; i < times; ++i)
        queue.push_back(fault);
}

void DevService::clearFaults()
{
    m_faults.clear();
}

std::optional<Recorded> DevService::lastRequest(const QString& path) const
{
    // The returned Recorded is a copy of the newest entry. A path never requested, or one with no
    // entries, gives nothing.
    const auto it = m_recorded.find(path);
    if (it == m_recorded.end() || it->empty())
        return std::nullopt;
    return it->back();
}

int DevService::openStreams() const
{
    return int(m_streams.size());
}

int DevService::requestCount(const QString& path) const
{
    // QHash::value returns an empty vector for an unknown path, so the count is 0. Requests
    // answered by faults, by the 404 handler and by control routes all count.
    return int(m_recorded.value(path).size());
}

void DevService::route(const QByteArray& method, const QString& path, Handler handler)
{
    // The key joins method and path, as in "POST v1/age-verification", so one path can have
    // separate GET and POST handlers. Registering the same pair again replaces the earlier
    // handler.
    m_routes.insert(method + ' ' + path, {method, std::move(handler)});
}

bool DevService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Drops the leading slash so the path matches the keys of routes, faults and records.
    const QString path = request.url().path().mid(1);
    // Converts the method enum to its name and upper-cases it, so Post becomes POST and matches
    // the route keys.
    const QByteArray method = QVariant::fromValue(request.method()).toByteArray().toUpper();
    Recorded record{method, {}, request.body()};
    // Header names are stored in lower case. If a name repeats, the later value replaces the
    // earlier one.
    for (const auto& [name, value] : request.headers())
        record.headers.insert(name.toLower(), value);
    // The request is recorded before faults and routes are checked, so every request is counted
    // whichever way it is answered.
    m_recorded[path].push_back(record);

    // A scripted fault applies to any path, so it can stand in for other peers' failures too.
    auto faults = m_faults.find(path);
    // The fault matches on path alone, whatever the method. It is used up before routing, so the
    // route handler does not run, and state such as a link code stays untouched.
    if (faults != m_faults.end() && !faults->empty()) {
        const Fault fault = faults->front();
        faults->erase(faults->begin());
        QHttpServerResponder responder = makeResponder(request, socket);
        serveFault(fault, request, responder);
        return true;
    }
    const auto route = m_routes.find(method + ' ' + path);
    // Returning false makes the base class call missingHandler, which sends the JSON 404.
    if (route == m_routes.end())
        return false;
    QHttpServerResponder responder = makeResponder(request, socket);
    route->second(request, responder);
    return true;
}

void DevService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    replyError(responder, 404, "NOT_FOUND", "no such endpoint");
}

void DevService::serveFault(const Fault& fault, const QHttpServerRequest&, QHttpServerResponder& responder)
{
    QTcpSocket* socket = responder.socket();
    switch (fault.kind) {
    // Writes status, content type, any extra headers, the exact Content-Length and the body, in
    // that order, so the scripted headers follow the content type.
    case Fault::Kind::reply:
        responder.writeStatusLine(Status(fault.status));
        responder.writeHeader("Content-Type", fault.contentType);
        for (const auto& [name, value] : fault.headers)
            responder.writeHeader(name, value);
        responder.writeHeader("Content-Length", QByteArray::number(fault.body.size()));
        responder.writeBody(fault.body);
        return;
    case Fault::Kind::stall:
        return;  // the connection stays open and silent until the client gives up
    case Fault::Kind::drop:
        // The abort is queued rather than run here, so it happens after handleRequest has
        // returned. Using the socket as context means the call is dropped if the socket is
        // destroyed first.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
        return;
    case Fault::Kind::cutBody:
        // The status is always 200 here, whatever fault.status says. The client gets headers
        // promising the whole talk clip, then half of it, then a closed connection.
        streamBody(responder, clip(QStringLiteral("talk")),
                   {{"Content-Type", "audio/mpeg"}, {"x-orvanne-line", "cut%20short"}}, true);
        return;
    }
}

void DevService::streamBody(QHttpServerResponder& responder, QByteArray body,
                            std::initializer_list<std::pair<QByteArray, QByteArray>> headers, bool cut)
{
    // The responder moves into a heap Stream kept in m_streams, so it outlives this call and the
    // handler that created it.
    auto stream = std::make_unique<Stream>(std::move(responder));
    Stream* s = stream.get();
    s->body = std::move(body);
    s->cut = cut;
    s->chunk = m_chunkBytes;
    s->responder.writeStatusLine(Status::Ok);
    s->responder.writeHeaders(headers);
    // The length announced is always the full body, even for a cut stream. A client can therefore
    // tell that the connection closed early.
    s->responder.writeHeader("Content-Length", QByteArray::number(s->body.size()));
    // The QPointer becomes null if the socket is deleted while the stream is running, and each
    // tick checks for that.
    QPointer<QTcpSocket> socket = s->responder.socket();
    // Marks where sending stops. For a 10000-byte clip that is cut, end is 5000; at 2048 bytes a
    // chunk that goes out as 2048, 2048 and 904 bytes over three ticks.
    const qsizetype end = cut ? s->body.size() / 2 : s->body.size();
    auto finish = [this, s] {
        s->timer.stop();
        // The Stream is erased on a later pass of the event loop, not here. finish runs inside the
        // timer's own timeout slot, and erasing now would destroy that QTimer while its signal is
        // still being delivered.
        QTimer::singleShot(0, this, [this, s] {
            std::erase_if(m_streams, [s](const auto& p) { return p.get() == s; });
        });
    };
    QObject::connect(&s->timer, &QTimer::timeout, this, [s, socket, end, finish] {
        // A client that has gone away ends the stream without writing anything more.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return finish();
        // The last piece is cut short so it never goes past `end`. An empty body makes an empty
        // piece and finishes on the first tick.
        const QByteArray piece = s->body.mid(s->sent, std::min<qsizetype>(end - s->sent, s->chunk));
        s->responder.writeBody(piece);
        s->sent += piece.size();
        if (s->sent >= end) {
            // The socket is aborted after the last piece of the half body, so the connection ends
            // before the announced length is reached.
            if (s->cut)
                socket->abort();
            finish();
        }
    });
    // The Stream is kept alive until finish erases it, and openStreams counts it until then.
    s->timer.start(m_intervalMs);
    m_streams.push_back(std::move(stream));
}

std::optional<QString> DevService::identityOf(const QHttpServerRequest& request) const
{
    const auto token = bearer(request);
    if (!token)
        return std::nullopt;
    // A token registered with addIdentity wins. Any other token is accepted only as an unexpired
    // emulator token of a demo project.
    if (const auto it = m_identities.find(*token); it != m_identities.end())
        return *it;
    return emulatorUser(*token);
}

bool DevService::hasLinkKey(const QHttpServerRequest& request) const
{
    const auto token = bearer(request);
    // Accepts only keys issued by the redeem route and not revoked since.
    return token && m_linkKeys.contains(*token);
}

void DevService::installRoutes()
{
    route("POST", redeemPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto body = jsonBody(request);
        // Removing the code both checks it and uses it up, so a second redeem of the same code
        // gets 400 BAD_CODE. deviceName must be a string but is not used otherwise.
        if (!body || !hasStrings(*body, {"code", "deviceName"})
            || !m_linkCodes.remove(body->value(QStringLiteral("code")).toString()))
            return replyError(responder, 400, "BAD_CODE", "wrong or expired link code");
        const QString key = QStringLiteral("lk_") + randomToken(24);
        m_linkKeys.insert(key);
        replyJson(responder, 200, {{"key", key}});
    });

    route("POST", momentPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        // The key is checked before the body, so an unlinked request with a bad body still gets
        // 401.
        if (!hasLinkKey(request))
            return replyError(responder, 401, "UNLINKED", "link key not accepted");
        const auto body = jsonBody(request);
        if (!body)
            return replyError(responder, 400, "BAD_REQUEST", "body is not a JSON object");
        // A "kind" that is missing or not a string falls back to "moment", which gives the line
        // "Noted: moment.".
        const QString kind = body->value(QStringLiteral("kind")).toString(QStringLiteral("moment"));
        QJsonObject reply{{"line", QStringLiteral("Noted: %1.").arg(kind)}};
        if (m_momentAudio)
            reply["audio"] = QJsonObject{{"base64", QString::fromLatin1(clip(QStringLiteral("moment")).toBase64())}};
        replyJson(responder, 200, reply);
    });

    route("POST", talkPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        if (!hasLinkKey(request))
            return replyError(responder, 401, "UNLINKED", "link key not accepted");
        const auto body = jsonBody(request);
        if (!body || !hasStrings(*body, {"text", "language"}))
            return replyError(responder, 400, "BAD_REQUEST", "text and language are required");
        // The curly quotes make the line non-ASCII, which is why the streamed reply sends it
        // percent-encoded in a header.
        const QString line = QStringLiteral("You said: “%1”").arg(body->value(QStringLiteral("text")).toString());
        if (!m_talkAudio)
            return replyJson(responder, 200, {{"line", line}});
        streamBody(responder, clip(QStringLiteral("talk")),
                   {{"Content-Type", "audio/mpeg"}, {"x-orvanne-line", QUrl::toPercentEncoding(line)}},
                   false);
    });

    // Records the locale requested for the e-mail. When auto-verify is on, it also marks the
    // address verified at once. The reply is the same either way.
    route("POST", verificationPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto uid = identityOf(request);
        if (!uid)
            return replyError(responder, 401, "UNAUTHENTICATED", "identity token not accepted");
        const auto body = jsonBody(request);
        if (!body || !hasStrings(*body, {"locale"}))
            return replyError(responder, 400, "BAD_REQUEST", "locale is required");
        Account& acc = account(*uid);
        acc.verificationLocale = body->value(QStringLiteral("locale")).toString();
        if (m_autoVerify)
            acc.emailVerified = true;
        replyJson(responder, 200, {{"sent", true}});
    });

    route("POST", consentsPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto uid = identityOf(request);
        if (!uid)
            return replyError(responder, 401, "UNAUTHENTICATED", "identity token not accepted");
        const auto body = jsonBody(request);
        if (!body || !hasStrings(*body, {"termsVersion", "privacyVersion", "source", "context"}))
            return replyError(responder, 400, "BAD_REQUEST", "consent fields are required");
        // The whole body, extra fields included, replaces any earlier consents for the account.
        account(*uid).consents = *body;
        replyJson(responder, 200, {{"recorded", true}});
    });

    route("GET", agePath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto uid = identityOf(request);
        if (!uid)
            return replyError(responder, 401, "UNAUTHENTICATED", "identity token not accepted");
        const auto birth = account(*uid).birthDate;
        // Reports verified only when a birth date is stored and still shows an adult on today's
        // date.
        replyJson(responder, 200, {{"verified", birth && adult(*birth, QDate::currentDate())}});
    });

    route("POST", agePath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto uid = identityOf(request);
        if (!uid)
            return replyError(responder, 401, "UNAUTHENTICATED", "identity token not accepted");
        const auto body = jsonBody(request);
        // The pattern forces exactly four, two and two digits. QDate::fromString then rejects
        // dates that do not exist, such as a 31st in a 30-day month, and the last check rejects
        // future dates.
        static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
        const QString text = body ? body->value(QStringLiteral("birthDate")).toString() : QString();
        const QDate birth = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        const QDate today = QDate::currentDate();
        // A missing body or a missing "birthDate" gives an empty string, which fails the pattern,
        // so such a request gets 400 rather than 403.
        if (!form.match(text).hasMatch() || !birth.isValid() || birth > today)
            return replyError(responder, 400, "INVALID_BIRTH_DATE", "birth date is not a real date");
        if (!adult(birth, today))
            return replyError(responder, 403, "UNDERAGE", "the companion is for adults");
        account(*uid).birthDate = birth;
        replyJson(responder, 200, {{"verified", true}});
    });

    route("POST", linkPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto uid = identityOf(request);
        if (!uid)
            return replyError(responder, 401, "UNAUTHENTICATED", "identity token not accepted");
        const Account& acc = account(*uid);
        // The checks run in a fixed order: account open, then e-mail verified, then age. The first
        // one that fails decides the 403 reply, and only the first carries no error body.
        if (!acc.open)
            return responder.write(Status::Forbidden);  // a bare 403: not open to this account
        if (!acc.emailVerified)
            return replyError(responder, 403, "EMAIL_NOT_VERIFIED", "verify the e-mail first");
        if (!acc.birthDate || !adult(*acc.birthDate, QDate::currentDate()))
            return replyError(responder, 403, "UNDERAGE", "age not verified");
        // Each successful call issues a new one-use code, so one account can hold several
        // unredeemed codes at the same time.
        replyJson(responder, 200, {{"code", issueLinkCode()}});
    });

    route("POST", pairPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto body = jsonBody(request);
        if (!body || !hasStrings(*body, {"code", "name", "kind"})
            || !m_pairingCodes.remove(body->value(QStringLiteral("code")).toString()))
            return replyError(responder, 403, "BAD_CODE", "wrong or expired pairing code");
        const QString token = QStringLiteral("dt_") + randomToken(24);
        m_deviceTokens.insert(token);
        // The device id is random and is not stored. Only the token is checked later, by the
        // ticket route.
        replyJson(responder, 200, {{"deviceId", QStringLiteral("dev_") + randomToken(6)}, {"deviceToken", token}});
    });

    route("POST", ticketPath, [this](const QHttpServerRequest& request, QHttpServerResponder& responder) {
        const auto token = bearer(request);
        if (!token || !m_deviceTokens.contains(*token))
            return replyError(responder, 401, "DEVICE_REMOVED", "device token not accepted");
        const QString ticket = QStringLiteral("tk_") + randomToken(18);
        m_tickets.insert(ticket);
        const QUrl relay = m_relayBase.isValid() ? m_relayBase
                                                 : QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port));
        replyJson(responder, 200, {{"url", relay.toString()}, {"ticket", ticket}});
    });
}

void DevService::enableControl()
{
    // Wraps each action so that a body that is missing or not a JSON object reaches it as an empty
    // object, and the reply is always 200 with the object the action returns.
    const auto handler = [this](auto action) {
        return [this, action](const QHttpServerRequest& request, QHttpServerResponder& responder) {
            replyJson(responder, 200, action(jsonBody(request).value_or(QJsonObject())));
        };
    };
    route("POST", QStringLiteral("control/link-code"), handler([this](const QJsonObject&) {
        return QJsonObject{{"code", issueLinkCode()}};
    }));
    route("POST", QStringLiteral("control/approve"), handler([this](const QJsonObject& body) {
        approveScanCode(body.value(QStringLiteral("code")).toString());
        return QJsonObject{};
    }));
    route("POST", QStringLiteral("control/pairing-code"), handler([this](const QJsonObject&) {
        return QJsonObject{{"code", issuePairingCode()}};
    }));
    route("POST", QStringLiteral("control/identity"), handler([this](const QJsonObject& body) {
        addIdentity(body.value(QStringLiteral("token")).toString(), body.value(QStringLiteral("uid")).toString());
        return QJsonObject{};
    }));
    // {"path": "v1/...", "kind": "reply"|"stall"|"drop"|"cutBody", "status": 500,
    //  "body": "...", "contentType": "...", "headers": {"name": "value"}, "times": 1}
    route("POST", QStringLiteral("control/fault"), handler([this](const QJsonObject& body) {
        static const QHash<QString, Fault::Kind> kinds{{"reply", Fault::Kind::reply},
                                                       {"stall", Fault::Kind::stall},
                                                       {"drop", Fault::Kind::drop},
                                                       {"cutBody", Fault::Kind::cutBody}};
        Fault fault;
        // An unknown or missing kind becomes a reply fault. The status defaults to 500, the times
        // count to 1 and the content type to JSON. Header values that are not strings are sent
        // empty.
        fault.kind = kinds.value(body.value(QStringLiteral("kind")).toString(), Fault::Kind::reply);
        fault.status = body.value(QStringLiteral("status")).toInt(500);
        fault.body = body.value(QStringLiteral("body")).toString().toUtf8();
        fault.contentType = body.value(QStringLiteral("contentType")).toString(QStringLiteral("application/json")).toUtf8();
        const QJsonObject headers = body.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            fault.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
        failNext(body.value(QStringLiteral("path")).toString(), fault,
                 body.value(QStringLiteral("times")).toInt(1));
        return QJsonObject{};
    }));
}

} // namespace orvanne::devservice

#pragma once
// A stand-in for the Orvanne service on loopback, answering every HTTP request the companion
// makes exactly as the real service's wire does: link codes and link keys, the voice requests
// (talk streamed as MP3 in slow chunks, moment with a Base64 clip), the account requests on
// an identity token, and the browser-device pair and ticket requests. Tests script failures
// per path; a person can run it to try the linked voice path locally.

#include <QAbstractHttpServer>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

namespace orvanne::devservice {

// A scripted answer that replaces the normal one.
struct Fault {
    enum class Kind {
        reply,    // any status with any body
        stall,    // read the request and never answer
        drop,     // close the connection without answering
        cutBody,  // send the headers and half the body, then close the connection
    };
    Kind kind = Kind::reply;
    int status = 500;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;  // sent after the content type

    static Fault withStatus(int code, QByteArray body = {}) { return {Kind::reply, code, std::move(body)}; }
    static Fault json(int code, const QJsonObject& object);
    static Fault notJson() { return {Kind::reply, 200, "<html>upstream timeout</html>", "text/html"}; }
    static Fault stall() { return {Kind::stall, 0, {}}; }
    static Fault drop() { return {Kind::drop, 0, {}}; }
    static Fault cutBody() { return {Kind::cutBody, 200, {}}; }
};

// One request as it arrived, for tests that check what went over the wire.
struct Recorded {
    QByteArray method;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QUrlQuery query() const;
    QJsonObject json() const;
};

// What the service knows of one e-mail account, keyed by the identity's user id.
struct Account {
    bool open = true;  // the companion is enabled for this account
    bool emailVerified = false;
    std::optional<QDate> birthDate;
    QString verificationLocale;
    QJsonObject consents;
};

class DevService : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&)>;

    explicit DevService(QObject* parent = nullptr);
    ~DevService() override;

    // Listens on 127.0.0.1 only; port 0 picks a free one. False when the port is taken.
    bool listenLoopback(quint16 port = 0);
    QUrl base() const;

    // Link codes: one the phone app would show for typing, or the companion's own scan code
    // once the phone has scanned it. Each is good for one redeem.
    QString issueLinkCode();
    void approveScanCode(const QString& code);
    bool isLinkKey(const QString& key) const;
    void revokeLinkKeys();

    // Identity tokens: one registered here, or an emulator token of a demo project.
    void addIdentity(const QString& token, const QString& uid);
    Account& account(const QString& uid);
    // Verification e-mails mark the address verified at once (there is no mailbox here).
    void setAutoVerifyEmail(bool on);

    // Browser devices: a pairing code as the phone app would show it, device tokens and the
    // one-time relay tickets handed out against them.
    QString issuePairingCode();
    void revokeDevices();
    void setRelayBase(const QUrl& url);
    bool takeTicket(const QString& ticket);

    // Voice replies: talk as an MP3 stream or as JSON only, moment with or without a clip,
    // and the pace of the streamed body.
    void setTalkAudio(bool on);
    void setMomentAudio(bool on);
    void setStreamPace(int chunkBytes, int intervalMs);
    static QByteArray clip(const QString& name);  // "moment" or "talk"
    int openStreams() const;  // streamed bodies still being sent

    // The next `times` requests to `path` (e.g. "v1/ruzo-vorova/wow/talk") get the fault.
    void failNext(const QString& path, const Fault& fault, int times = 1);
    void clearFaults();

    std::optional<Recorded> lastRequest(const QString& path) const;
    int requestCount(const QString& path) const;

    // Serves more paths on the same server (the relay's, say). Path without a leading slash.
    void route(const QByteArray& method, const QString& path, Handler handler);
    // Adds control requests under "control/" for scripting a separately running server.
    void enableControl();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Stream;
    void installRoutes();
    std::optional<QString> identityOf(const QHttpServerRequest& request) const;
    bool hasLinkKey(const QHttpServerRequest& request) const;
    void serveFault(const Fault& fault, const QHttpServerRequest& request, QHttpServerResponder& responder);
    void streamBody(QHttpServerResponder& responder, QByteArray body,
                    std::initializer_list<std::pair<QByteArray, QByteArray>> headers, bool cut);

    quint16 m_port = 0;
    QHash<QString, std::pair<QByteArray, Handler>> m_routes;
    QHash<QString, std::vector<Fault>> m_faults;
    QHash<QString, std::vector<Recorded>> m_recorded;
    QSet<QString> m_linkCodes, m_linkKeys;
    QHash<QString, QString> m_identities;
    QHash<QString, Account> m_accounts;
    QSet<QString> m_pairingCodes, m_deviceTokens, m_tickets;
    QUrl m_relayBase;
    bool m_autoVerify = true, m_talkAudio = true, m_momentAudio = true;
    int m_chunkBytes = 2048, m_intervalMs = 40;
    std::vector<std::unique_ptr<Stream>> m_streams;
};

} // namespace orvanne::devservice

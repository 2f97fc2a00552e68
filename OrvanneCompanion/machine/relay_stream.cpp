#include "OrvanneCompanion/machine/relay_stream.h"

#include "OrvanneCompanion/machine/relay_socket.h"

namespace orvanne {

namespace {

// Either direction ending ends the stream: it closes both sockets when it stops, which ends the
// other direction too.
QCoro::Task<> direction(RelaySocket& from, RelaySocket& to)
{
    co_await RelayStream::pump(from, to);
    from.close();
    to.close();
}

QCoro::Task<> relay(RelaySocket& worker, RelaySocket& browser)
{
    auto up = direction(worker, browser);
    auto down = direction(browser, worker);
    co_await up;
    co_await down;
}

} // namespace

RelayStream::RelayStream(QNetworkRequest worker, QNetworkRequest browser, std::chrono::milliseconds handshakeDeadline,
                         QObject* parent)
    : QThread(parent)
    , m_workerRequest(std::move(worker))
    , m_browserRequest(std::move(browser))
    , m_handshakeDeadline(handshakeDeadline)
{
    setObjectName(QStringLiteral("relay stream"));
    m_inThread.moveToThread(this);
}

RelayStream::~RelayStream()
{
    close();
    wait();
}

void RelayStream::close()
{
    // Posted events wait until run() has created the sockets and entered its loop; one posted
    // after the relay ended is dropped with m_inThread.
    QMetaObject::invokeMethod(
        &m_inThread,
        [this] {
            if (m_worker)
                m_worker->close();
            if (m_browser)
                m_browser->close();
        },
        Qt::QueuedConnection);
}

void RelayStream::run()
{
    RelaySocket worker(m_workerRequest);
    RelaySocket browser(m_browserRequest, true);
    worker.setHandshakeDeadline(m_handshakeDeadline);
    browser.setHandshakeDeadline(m_handshakeDeadline);
    m_worker = &worker;
    m_browser = &browser;
    worker.resume();
    browser.resume();
    QCoro::waitFor(relay(worker, browser));
    m_worker = nullptr;
    m_browser = nullptr;
    if (worker.failure() == RelaySocket::Failure::handshakeTimedOut)
        m_failure = QStringLiteral("the relay did not open the stream in time");
    else if (browser.failure() == RelaySocket::Failure::handshakeTimedOut)
        m_failure = QStringLiteral("the browser did not open its DevTools socket in time");
}

QCoro::Task<> RelayStream::pump(RelaySocket& from, RelaySocket& to)
{
    while (auto message = co_await from.next()) {
        if (!co_await to.send(std::move(*message)))
            co_return;
    }
}

} // namespace orvanne

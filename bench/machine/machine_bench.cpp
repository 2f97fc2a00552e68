// The relay's cost: the same DevTools calls to the same Chromium, once straight to its endpoint
// (the baseline) and once through the relay stand-in and the machine agent, in one run.
//   relay_ratio on the relay row = relay median round trip / direct median (target <= 1.5)
// Needs an X server for Chromium; without DISPLAY it runs itself inside scripts/with-services.
#include "OrvanneCompanion/machine/idle_inhibitor.h"
#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "tools/devservice/dev_service.h"
#include "tools/relay/relay_standin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

using namespace orvanne;

namespace {

template<typename Predicate>
bool waitUntil(Predicate predicate, int milliseconds = 30000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A minimal DevTools client: one page target attached in flat mode, calls answered by id.
class DevTools {
public:
    bool open(const QUrl& url, const QString& page)
    {
        m_socket.setMaxAllowedIncomingMessageSize(64ull << 20);
        m_socket.setMaxAllowedIncomingFrameSize(64ull << 20);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            if (text.startsWith(m_expect))
                m_answer = text;
        });
        m_socket.open(url);
        if (!waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        const QString target = object(call("Target.createTarget", {{"url", page}}, false)).value("targetId").toString();
        m_session = object(call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false))
                        .value("sessionId").toString();
        call("Page.enable", {});
        // The noise page paints itself in a script: wait until it has.
        waitUntil([&] { return call("Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}})
                                   .contains("complete"); }, 60000);
        return !m_session.isEmpty();
    }

    // The answer's text, untouched (a screenshot answer is megabytes of it).
    QString call(const char* method, const QJsonObject& params, bool inSession = true)
    {
        const int id = m_nextId++;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (inSession)
            message.insert("sessionId", m_session);
        m_expect = QStringLiteral("{\"id\":%1,").arg(id);
        m_answer.clear();
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        waitUntil([&] { return !m_answer.isEmpty(); }, 60000);
        return std::exchange(m_answer, {});
    }

    static QJsonObject object(const QString& answer)
    {
        return QJsonDocument::fromJson(answer.toUtf8()).object().value("result").toObject();
    }

private:
    QWebSocket m_socket;
    QString m_session, m_expect, m_answer;
    int m_nextId = 1;
};

class NoInhibitor final : public IdleInhibitor {
public:
    std::uint32_t acquire(const QString&) override { return 1; }
    void release(std::uint32_t) override { }
};

// Everything the two paths share, set up once: the stand-ins, a paired agent, the browser.
struct Rig {
    QTemporaryDir scratch;
    devservice::DevService service;
    relay::RelayStandIn relay;
    std::unique_ptr<MachineAgent> agent;
    DevTools direct, relayed;
    QString page;
    double directRoundTrip = 0;

    bool setUp()
    {
        // A tall canvas of noise: its full-page PNG screenshot is about 10 MB of base64.
        QFile file(scratch.filePath("page.html"));
        file.open(QIODevice::WriteOnly);
        file.write(R"(<!doctype html><html><head><title>bench</title><style>body{margin:0}canvas{display:block}</style></head>
<body><canvas id="c" width="1200" height="2600"></canvas><script>
const c=document.getElementById('c'),g=c.getContext('2d'),img=g.createImageData(c.width,c.height);
let s=7;for(let i=0;i<img.data.length;i++){s=(s*1103515245+12345)>>>0;img.data[i]=(i%4==3)?255:(s>>>24);}
g.putImageData(img,0,0);</script></body></html>)");
        file.close();
        page = QUrl::fromLocalFile(file.fileName()).toString();

        if (!service.listenLoopback() || !relay.listenLoopback())
            return false;
        service.setRelayBase(relay.base());
        relay.setControlTicketCheck([this](const QString& ticket) { return service.takeTicket(ticket); });
        qputenv("ORVANNE_API", service.base().toString().toUtf8());
        MachineAgent::Options options;
        options.inhibitor = std::make_unique<NoInhibitor>();
        agent = std::make_unique<MachineAgent>(std::move(options));
        auto pairing = agent->pair(service.issuePairingCode());
        if (!waitUntil([&] { return agent->state() == MachineAgent::State::online && relay.controlOpen(); }))
            return false;
        relay::RelayStandIn::Stream* stream = relay.open();
        if (!stream || !waitUntil([&] { return stream->worker != nullptr; }))
            return false;
        const auto endpoint = MachineChrome::endpoint();
        return endpoint && direct.open(endpoint->webSocketUrl(), page) && relayed.open(stream->clientUrl(), page);
    }
};

Rig* rig = nullptr;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void evaluateRoundTrip(benchmark::State& state, bool throughRelay)
{
    DevTools& client = throughRelay ? rig->relayed : rig->direct;
    double result = 0;
    for (auto _ : state) {
        std::vector<double> trips;
        trips.reserve(500);
        for (int i = 0; i < 500; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(client.call("Runtime.evaluate", {{"expression", "1 + 1"}, {"returnByValue", true}}));
            trips.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        result = median(trips);
    }
    state.counters["median_us"] = result;
    if (!throughRelay)
        rig->directRoundTrip = result;
    else if (rig->directRoundTrip > 0)
        state.counters["relay_ratio"] = result / rig->directRoundTrip;
}

BENCHMARK_CAPTURE(evaluateRoundTrip, direct, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(evaluateRoundTrip, relay, true)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("ORVANNE_BENCH_INNER")) {
        qputenv("ORVANNE_BENCH_INNER", "1");
        std::vector<char*> args{const_cast<char*>(ORVANNE_WITH_SERVICES)};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(ORVANNE_WITH_SERVICES, args.data());
        return 1;
    }
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORVANNE_CHROME"))
        qputenv("ORVANNE_CHROME", ORVANNE_BENCH_CHROME);
    ::benchmark::Initialize(&argc, argv);
    Rig setup;
    rig = &setup;
    if (!setup.setUp()) {
        fprintf(stderr, "machine_bench: could not set up the agent, the relay and Chromium\n");
        return 1;
    }
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    setup.agent->stop();
    QCoro::waitFor(MachineChrome::closeDebugging());
    return 0;
}

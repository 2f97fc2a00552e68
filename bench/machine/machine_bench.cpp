// The relay's cost: the same DevTools calls to the same Chromium, once straight to the page's
// own DevTools socket (the baseline) and once through the relay stand-in and the machine agent,
// in one run.
//   evaluateRoundTrip: median round trip of 500 small Runtime.evaluate calls on each path
//     relay_ratio = relay median / direct median (target <= 1.5)
//   screenshotThroughput: 15 full-page PNG screenshots of a tall page of noise on each path,
//     each answer one text message of about 12.5 MB
//     relay_ratio = relay MB/s / direct MB/s (target >= 0.7)
// Needs an X server for Chromium; without DISPLAY it runs itself inside scripts/with-services.
#include "bench/machine/bench_support.h"
#include "bench/support/inside_services.h"

#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/machine/machine_chrome.h"
#include "tools/devservice/dev_service.h"
#include "tools/relay/relay_standin.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace orvanne;
using orvanne::bench::NoInhibitor;
using orvanne::bench::waitUntil;

namespace {

constexpr int evaluateCalls = 500;
constexpr int screenshots = 15;

// A minimal DevTools client: calls answered by id, either on a page's own socket or, through
// the browser's socket, in a flat session attached to one page.
class DevTools {
public:
    bool connect(const QUrl& url)
    {
        m_socket.setMaxAllowedIncomingMessageSize(64ull << 20);
        m_socket.setMaxAllowedIncomingFrameSize(64ull << 20);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            if (text.startsWith(m_expect))
                m_answer = text;
        });
        m_socket.open(url);
        return waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }

    // A new page showing url, as its target id. Each page gets a window of its own: Chromium
    // paints no frames for a tab in the background, and a screenshot of one never comes.
    QString createPage(const QString& url)
    {
        return result(call("Target.createTarget", {{"url", url}, {"newWindow", true}})).value("targetId").toString();
    }

    // From here every call goes to that page.
    bool attach(const QString& targetId)
    {
        m_session = result(call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}))
                        .value("sessionId").toString();
        return !m_session.isEmpty();
    }

    // Once the page has painted itself (its script fills the canvas).
    bool pageReady()
    {
        call("Page.enable", {});
        return waitUntil([&] {
            return call("Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}})
                .contains(QLatin1String("complete"));
        }, 60000);
    }

    // The answer's text, untouched (a screenshot answer is megabytes of it); empty when none came.
    QString call(const char* method, const QJsonObject& params)
    {
        const int id = m_nextId++;
        QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
        if (!m_session.isEmpty())
            message.insert("sessionId", m_session);
        m_expect = QStringLiteral("{\"id\":%1,").arg(id);
        m_answer.clear();
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        waitUntil([&] { return !m_answer.isEmpty(); }, 60000);
        return std::exchange(m_answer, {});
    }

    static QJsonObject result(const QString& answer)
    {
        return QJsonDocument::fromJson(answer.toUtf8()).object().value("result").toObject();
    }

private:
    QWebSocket m_socket;
    QString m_session, m_expect, m_answer;
    int m_nextId = 1;
};

// Everything the two paths share, set up once: the stand-ins, a paired agent, the browser and
// one page per path.
struct Rig {
    QTemporaryDir scratch;
    devservice::DevService service;
    relay::RelayStandIn relay;
    std::unique_ptr<MachineAgent> agent;
    DevTools browser, direct, relayed;
    QString page;
    QJsonObject screenshot;
    int expectedWidth = 0, expectedHeight = 0;

    bool setUp()
    {
        // A tall canvas of colour noise: PNG cannot shrink it, so its full-page screenshot is
        // about 9 MB of PNG, 12 MB of base64 in one answer. (The generator multiplies with
        // Math.imul: a plain product loses its low bits to floating point, the noise turns into
        // a pattern and the PNG shrinks to a hundred kilobytes.)
        QFile file(scratch.filePath("page.html"));
        file.open(QIODevice::WriteOnly);
        file.write(R"(<!doctype html><html><head><title>bench</title><style>body{margin:0}canvas{display:block}</style></head>
<body><canvas id="c" width="1200" height="2600"></canvas><script>
const c=document.getElementById('c'),g=c.getContext('2d'),img=g.createImageData(c.width,c.height);
let s=7;for(let i=0;i<img.data.length;i++){s=(Math.imul(s,1103515245)+12345)>>>0;img.data[i]=(i%4==3)?255:(s>>>24);}
g.putImageData(img,0,0);</script></body></html>)");
        file.close();
        page = QUrl::fromLocalFile(file.fileName()).toString();

        if (!service.listenLoopback() || !relay.listenLoopback())
            return failed("the stand-ins do not listen");
        service.setRelayBase(relay.base());
        relay.setControlTicketCheck([this](const QString& ticket) { return service.takeTicket(ticket); });
        qputenv("ORVANNE_API", service.base().toString().toUtf8());
        MachineAgent::Options options;
        options.inhibitor = std::make_unique<NoInhibitor>();
        agent = std::make_unique<MachineAgent>(std::move(options));
        auto pairing = agent->pair(service.issuePairingCode());
        if (!waitUntil([&] { return agent->state() == MachineAgent::State::online && relay.controlOpen(); }))
            return failed("the agent did not come online");
        relay::RelayStandIn::Stream* stream = relay.open();
        // The worker socket arrives once the agent has Chromium running.
        if (!stream || !waitUntil([&] { return stream->worker != nullptr; }, 60000))
            return failed("the agent opened no stream");
        const auto endpoint = MachineChrome::endpoint();
        if (!endpoint || !browser.connect(endpoint->webSocketUrl()))
            return failed("Chromium's DevTools endpoint does not answer");

        // Straight to Chromium the way a DevTools client usually goes: the page's own socket.
        const QString directPage = browser.createPage(page);
        if (directPage.isEmpty()
            || !direct.connect(QUrl(QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(endpoint->port).arg(directPage)))
            || !direct.pageReady())
            return failed("the page's own DevTools socket does not answer");
        // Through the relay there is only the browser's socket, so a flat session on a page.
        if (!relayed.connect(stream->clientUrl()) || !relayed.attach(relayed.createPage(page)) || !relayed.pageReady())
            return failed("the relayed DevTools connection does not answer");

        const QJsonObject metrics = DevTools::result(direct.call("Page.getLayoutMetrics", {}));
        const QJsonObject size = metrics.value("cssContentSize").toObject();
        expectedWidth = size.value("width").toInt();
        expectedHeight = size.value("height").toInt();
        // The whole page, not only the window: captureBeyondViewport with a clip of the content.
        screenshot = QJsonObject{
            {"format", "png"},
            {"captureBeyondViewport", true},
            {"clip", QJsonObject{{"x", 0}, {"y", 0}, {"width", expectedWidth}, {"height", expectedHeight}, {"scale", 1}}},
        };
        return expectedWidth >= 1200 && expectedHeight >= 2600 ? true : failed("the page has the wrong size");
    }

    // A screenshot answer that is not a whole PNG of the whole page would make the figures lie.
    [[nodiscard]] bool wholePage(const QString& answer) const
    {
        const QByteArray png = QByteArray::fromBase64(DevTools::result(answer).value("data").toString().toLatin1());
        const QImage image = QImage::fromData(png, "PNG");
        return image.width() == expectedWidth && image.height() == expectedHeight;
    }

    static bool failed(const char* why)
    {
        fprintf(stderr, "machine_bench: %s\n", why);
        return false;
    }
};

Rig* rig = nullptr;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template<typename Call>
double timed(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The two paths take turns, call for call, so that whatever else the shared machine is doing
// weighs on both alike.
void evaluateRoundTrip(benchmark::State& state)
{
    std::vector<double> direct, relayed;
    for (auto _ : state) {
        for (int i = 0; i < evaluateCalls; ++i) {
            for (auto [client, trips] : {std::pair{&rig->direct, &direct}, std::pair{&rig->relayed, &relayed}})
                trips->push_back(timed([&] {
                    benchmark::DoNotOptimize(client->call("Runtime.evaluate", {{"expression", "1 + 1"}, {"returnByValue", true}}));
                }));
        }
    }
    state.counters["direct_us"] = median(direct) * 1000;
    state.counters["relay_us"] = median(relayed) * 1000;
    state.counters["relay_ratio"] = median(relayed) / median(direct);
}

void screenshotThroughput(benchmark::State& state)
{
    // A first screenshot on each path, untimed, shows that it is the whole page.
    struct Path {
        DevTools* client;
        std::vector<double> trips;
        qsizetype answerSize = 0;
    };
    Path direct{&rig->direct}, relayed{&rig->relayed};
    for (Path* path : {&direct, &relayed}) {
        const QString first = path->client->call("Page.captureScreenshot", rig->screenshot);
        if (!rig->wholePage(first)) {
            state.SkipWithError("a screenshot answer is not a PNG of the whole page");
            return;
        }
        path->answerSize = first.size();
    }
    for (auto _ : state) {
        for (int i = 0; i < screenshots; ++i) {
            for (Path* path : {&direct, &relayed}) {
                QString answer;
                path->trips.push_back(timed([&] { answer = path->client->call("Page.captureScreenshot", rig->screenshot); }));
                // The same pixels every time; only the id's digits change the length.
                if (std::abs(answer.size() - path->answerSize) >= 8) {
                    state.SkipWithError("a screenshot answer did not come or was not like the first");
                    return;
                }
            }
        }
    }
    const double directMs = median(direct.trips), relayMs = median(relayed.trips);
    // The answer is ASCII, one byte a character; the relayed one also names its session.
    const double megabytes = double(direct.answerSize) / 1e6;
    state.counters["answer_MB"] = megabytes;
    state.counters["direct_ms"] = directMs;
    state.counters["relay_ms"] = relayMs;
    state.counters["direct_MB_per_s"] = megabytes / (directMs / 1000);
    state.counters["relay_MB_per_s"] = megabytes / (relayMs / 1000);
    // Throughput is the inverse of the round trip: relay MB/s over direct MB/s.
    state.counters["relay_ratio"] = directMs / relayMs;
}

BENCHMARK(evaluateRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(screenshotThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    orvanne::bench::runInsideServices(argc, argv, qEnvironmentVariableIsEmpty("DISPLAY"));
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("ORVANNE_CHROME"))
        qputenv("ORVANNE_CHROME", ORVANNE_BENCH_CHROME);
    ::benchmark::Initialize(&argc, argv);
    Rig setup;
    rig = &setup;
    if (!setup.setUp())
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    setup.agent->stop();
    QCoro::waitFor(MachineChrome::closeDebugging());
    return 0;
}

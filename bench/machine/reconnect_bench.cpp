// How long the agent stays away after its control connection dies without a word (a NAT box
// forgetting it, a cable pulled somewhere between), with the shipped intervals: from the moment
// the relay stand-in goes silent to `online` on a new connection, as a multiple of the ping
// interval, the baseline (target <= 1.5). Silence can fall anywhere between two pings, so it
// comes at phases spread evenly over one ping interval after the connection opened.
//   reconnectAfterSilentDrop: mean_ratio and worst_ratio over the phases, and their seconds
// With the shipped 30 s interval a run takes about three minutes. ORVANNE_BENCH_SCALE=30 divides
// every interval by 30 to check in seconds that the program works; the ticket request and the
// handshake do not shrink with it, so those figures are not the ones to quote.
// Runs itself inside scripts/with-services, for a keyring of its own.
#include "bench/machine/bench_support.h"
#include "bench/support/inside_services.h"

#include "OrvanneCompanion/machine/machine_agent.h"
#include "tools/devservice/dev_service.h"
#include "tools/relay/relay_standin.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>

using namespace orvanne;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int phases = 4;

MachineAgent::Options scaled(int scale)
{
    MachineAgent::Options options;
    options.backoffUnit /= scale;
    options.steadyAfter /= scale;
    options.handshakeDeadline /= scale;
    options.pingInterval /= scale;
    options.pongDeadline /= scale;
    options.inhibitor = std::make_unique<bench::NoInhibitor>();
    return options;
}

void reconnectAfterSilentDrop(benchmark::State& state)
{
    const int scale = std::max(1, qEnvironmentVariableIntValue("ORVANNE_BENCH_SCALE"));
    devservice::DevService service;
    relay::RelayStandIn relay;
    if (!service.listenLoopback() || !relay.listenLoopback()) {
        state.SkipWithError("the stand-ins do not listen");
        return;
    }
    service.setRelayBase(relay.base());
    relay.setControlTicketCheck([&](const QString& ticket) { return service.takeTicket(ticket); });
    qputenv("ORVANNE_API", service.base().toString().toUtf8());
    MachineAgent::Options options = scaled(scale);
    const auto ping = options.pingInterval;
    // Longer than any reconnect can take with a relay that answers.
    const int patience = int(std::chrono::milliseconds(4 * ping + options.pongDeadline + 10s).count());
    MachineAgent agent(std::move(options));
    const auto online = [&] { return agent.state() == MachineAgent::State::online && relay.controlOpen(); };
    auto pairing = agent.pair(service.issuePairingCode());
    if (!bench::waitUntil(online)) {
        state.SkipWithError("the agent did not come online");
        return;
    }

    std::vector<double> ratios;
    for (auto _ : state) {
        for (int phase = 0; phase < phases; ++phase) {
            // A fresh connection each time, so the phase counts from its first ping's start.
            const int connections = relay.controlConnections();
            relay.dropControl();
            if (!bench::waitUntil([&] { return relay.controlConnections() > connections && online(); }, patience)) {
                state.SkipWithError("the agent did not come back after a closed connection");
                return;
            }
            bench::waitUntil([] { return false; }, int(std::chrono::milliseconds(ping * phase / phases).count()));
            const int before = relay.controlConnections();
            relay.silenceControl();
            const auto silent = Clock::now();
            if (!bench::waitUntil([&] { return relay.controlConnections() > before && online(); }, patience)) {
                state.SkipWithError("the agent did not come back after the relay went silent");
                return;
            }
            ratios.push_back(std::chrono::duration<double>(Clock::now() - silent) / ping);
        }
    }
    const double mean = std::accumulate(ratios.begin(), ratios.end(), 0.0) / double(ratios.size());
    const double worst = *std::max_element(ratios.begin(), ratios.end());
    const double seconds = std::chrono::duration<double>(ping).count();
    state.counters["ping_interval_s"] = seconds;
    state.counters["mean_s"] = mean * seconds;
    state.counters["worst_s"] = worst * seconds;
    state.counters["mean_ratio"] = mean;
    state.counters["worst_ratio"] = worst;
    agent.stop();
}

BENCHMARK(reconnectAfterSilentDrop)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The agent keeps its credentials in the keyring: never the user's own.
    bench::runInsideServices(argc, argv);
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

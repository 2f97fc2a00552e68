#pragma once
// What the machine tests share: the stand-in service (pairing and ticket endpoints) and the
// relay stand-in on loopback, the agent's browser pointed at the offline Chromium wrapper,
// an idle inhibitor whose holds the tests can count, and resume and network events the tests
// raise themselves.

#include "OrvanneCompanion/machine/idle_inhibitor.h"
#include "OrvanneCompanion/machine/machine_agent.h"
#include "OrvanneCompanion/machine/machine_store.h"
#include "tools/devservice/dev_service.h"
#include "tools/relay/relay_standin.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvanne::testing {

struct Holds {
    int taken = 0;
    int released = 0;
    QString reason;
    [[nodiscard]] int held() const { return taken - released; }
};

class CountingInhibitor final : public IdleInhibitor {
public:
    explicit CountingInhibitor(std::shared_ptr<Holds> holds) : m_holds(std::move(holds)) { }
    std::uint32_t acquire(const QString& reason) override
    {
        m_holds->reason = reason;
        return ++m_holds->taken;
    }
    void release(std::uint32_t) override { ++m_holds->released; }

private:
    std::shared_ptr<Holds> m_holds;
};

template<typename Predicate>
[[nodiscard]] bool eventually(Predicate predicate, int milliseconds = 20000)
{
    return QTest::qWaitFor(predicate, milliseconds);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listenLoopback());
        ASSERT_TRUE(relay.listenLoopback());
        service.setRelayBase(relay.base());
        relay.setControlTicketCheck([this](const QString& ticket) { return service.takeTicket(ticket); });
        qputenv("ORVANNE_API", service.base().toString().toUtf8());
        qputenv("ORVANNE_CHROME", ORVANNE_TEST_CHROME);
        MachineStore::clear();
    }
    void TearDown() override
    {
        agent.reset();
        MachineStore::clear();
    }

    // Back-off units of 20 ms, and every connection that opened counts as held long enough to
    // start the back-off again; adjust changes anything before the agent is made.
    MachineAgent& makeAgent(const std::function<void(MachineAgent::Options&)>& adjust = {})
    {
        MachineAgent::Options options;
        options.backoffUnit = std::chrono::milliseconds(20);
        options.steadyAfter = std::chrono::milliseconds(0);
        options.inhibitor = std::make_unique<CountingInhibitor>(holds);
        options.hostName = [this] { return hostName; };
        auto ownEvents = std::make_unique<NetworkEvents>();
        events = ownEvents.get();
        options.events = std::move(ownEvents);
        if (adjust)
            adjust(options);
        agent = std::make_unique<MachineAgent>(std::move(options));
        return *agent;
    }

    // Pairs through the stand-in service with a code it issued and waits for the control socket.
    void pairAndConnect(MachineAgent& machine)
    {
        QCoro::waitFor(machine.pair(service.issuePairingCode()));
        ASSERT_TRUE(eventually([&] { return machine.state() == MachineAgent::State::online && relay.controlOpen(); }))
            << "state " << int(machine.state());
    }

    devservice::DevService service;
    relay::RelayStandIn relay;
    std::shared_ptr<Holds> holds = std::make_shared<Holds>();
    std::optional<QString> hostName = QStringLiteral("test-host");
    std::unique_ptr<MachineAgent> agent;
    // The agent's, for emitting resumed() and networkChanged().
    NetworkEvents* events = nullptr;
};

} // namespace orvanne::testing

// A wait that belongs to an object: it runs its time while the owner lives and ends inside the
// owner's destructor when the owner goes first, so the waiting loop can finish.
#include "OrvanneCompanion/common/owned_wait.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace orvanne;
using namespace std::chrono_literals;

namespace {

// A loop as the companion writes them: wait, then stop when the owner is gone.
QCoro::Task<> waitOnce(QObject* owner, std::chrono::milliseconds delay, std::optional<bool>* outcome)
{
    *outcome = co_await OwnedSleep(owner, delay);
}

} // namespace

TEST(OwnedSleep, RunsItsTimeWhileTheOwnerLives)
{
    QObject owner;
    std::optional<bool> outcome;
    QElapsedTimer clock;
    clock.start();
    waitOnce(&owner, 50ms, &outcome);
    EXPECT_FALSE(outcome.has_value());
    while (!outcome && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome);
    EXPECT_GE(clock.elapsed(), 50);
}

TEST(OwnedSleep, EndsInsideTheOwnersDestructor)
{
    auto owner = std::make_unique<QObject>();
    std::optional<bool> outcome;
    waitOnce(owner.get(), std::chrono::hours(1), &outcome);
    EXPECT_FALSE(outcome.has_value());
    owner.reset();
    // No event loop ran: the wait ended in the destructor itself.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(*outcome);
}

TEST(OwnedSleep, AnOwnerAlreadyGoneDoesNotWait)
{
    std::optional<bool> outcome;
    waitOnce(nullptr, std::chrono::hours(1), &outcome);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(*outcome);
}

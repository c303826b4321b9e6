#include "server/protocol/database_memory.h"

#include <gtest/gtest.h>
#include <thread>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A deadline that only a hang reaches.
SteadyClock::time_point Later() {
    return SteadyClock::now() + 60s;
}
SteadyClock::time_point Now() {
    return SteadyClock::now();
}

TEST(DatabaseMemoryBudget, TakesWhatFitsAndWaitsForTheRest) {
    const std::atomic<bool> stop{false};
    DatabaseMemoryBudget budget(100);
    const auto a = budget.NewTicket();
    const auto b = budget.NewTicket();
    EXPECT_TRUE(budget.Acquire("1.1.1.1", a, false, 80, Now(), stop));
    EXPECT_FALSE(budget.Acquire("2.2.2.2", b, false, 101, Later(), stop)); // never fits
    EXPECT_FALSE(budget.Acquire("2.2.2.2", b, false, 30, Now(), stop));    // not now
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        budget.Release("1.1.1.1", 80);
    });
    EXPECT_TRUE(budget.Acquire("2.2.2.2", b, false, 30, Later(), stop));
    release.join();
    EXPECT_EQ(budget.used(), 30u);
}

// Until `count` runs wait.
void AwaitWaiting(const DatabaseMemoryBudget& budget, std::size_t count) {
    for (int i = 0; i < 60000 && budget.waiting() != count; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(budget.waiting(), count);
}

// A run that needs more while an earlier run waits gives up at once, and a
// new run waits behind it, so that two runs never wait for each other.
TEST(DatabaseMemoryBudget, TheEarliestRunGoesFirst) {
    const std::atomic<bool> stop{false};
    DatabaseMemoryBudget budget(100);
    const auto first = budget.NewTicket();
    const auto second = budget.NewTicket();
    const auto third = budget.NewTicket();
    ASSERT_TRUE(budget.Acquire("a", first, false, 40, Now(), stop));
    ASSERT_TRUE(budget.Acquire("b", second, false, 20, Now(), stop));
    std::thread waiter([&] { EXPECT_TRUE(budget.Acquire("a", first, true, 50, Later(), stop)); });
    AwaitWaiting(budget, 1);
    EXPECT_FALSE(budget.Acquire("b", second, true, 5, Later(), stop));
    EXPECT_FALSE(budget.Acquire("c", third, false, 5, Now() + 10ms, stop));
    budget.Release("b", 20);
    waiter.join();
    EXPECT_EQ(budget.used(), 90u);
}

// While another address waits, an address gets no more than a quarter.
TEST(DatabaseMemoryBudget, NoAddressGetsMoreThanAShareWhileOthersWait) {
    const std::atomic<bool> stop{false};
    DatabaseMemoryBudget budget(100);
    const auto first = budget.NewTicket();
    const auto second = budget.NewTicket();
    ASSERT_TRUE(budget.Acquire("a", first, false, 20, Now(), stop));
    std::thread waiter([&] { EXPECT_TRUE(budget.Acquire("b", second, false, 90, Later(), stop)); });
    AwaitWaiting(budget, 1);
    EXPECT_FALSE(budget.Acquire("a", first, true, 10, Now(), stop)); // 30 of 100
    EXPECT_TRUE(budget.Acquire("a", first, true, 5, Now(), stop));   // 25 of 100
    budget.Release("a", 25);
    waiter.join(); // got its 90 once "a" gave its room back
    EXPECT_EQ(budget.used(), 90u);
}

TEST(DatabaseMemoryBudget, TheStopEndsAWait) {
    std::atomic<bool> stop{false};
    DatabaseMemoryBudget budget(10);
    ASSERT_TRUE(budget.Acquire("a", budget.NewTicket(), false, 10, Now(), stop));
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
        budget.WakeAll();
    });
    EXPECT_FALSE(budget.Acquire("b", budget.NewTicket(), false, 5, Later(), stop));
    stopper.join();
}

} // namespace
} // namespace ferro

#include "server/protocol/database_memory.h"
#include "server/protocol/server_state.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A deadline that only a hang reaches.
SteadyClock::time_point Later() {
    return SteadyClock::now() + 60s;
}
// A short wait that ends unanswered.
SteadyClock::time_point Soon() {
    return SteadyClock::now() + 10ms;
}

TEST(DatabaseWorkBudget, TakesWhatFitsAndWaitsForTheRest) {
    const std::atomic<bool> stop{false};
    DatabaseWorkBudget budget(100);
    const auto a = budget.NewTicket();
    const auto b = budget.NewTicket();
    EXPECT_TRUE(budget.Acquire("1.1.1.1", a, false, 80, Later(), stop));
    EXPECT_FALSE(budget.Acquire("2.2.2.2", b, false, 101, Later(), stop)); // never fits
    EXPECT_FALSE(budget.Acquire("2.2.2.2", b, false, 30, Soon(), stop));   // not now
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        budget.Release("1.1.1.1", 80);
    });
    EXPECT_TRUE(budget.Acquire("2.2.2.2", b, false, 30, Later(), stop));
    release.join();
    EXPECT_EQ(budget.used(), 30u);
}

// Until `count` runs wait.
void AwaitWaiting(const DatabaseWorkBudget& budget, std::size_t count) {
    for (int i = 0; i < 60000 && budget.waiting() != count; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(budget.waiting(), count);
}

// A run that needs more while an earlier run waits gives up at once, and a
// new run waits behind it, so that two runs never wait for each other (the
// share left aside: one address may take all).
TEST(DatabaseWorkBudget, TheEarliestRunGoesFirst) {
    const std::atomic<bool> stop{false};
    DatabaseWorkBudget budget(100, 100);
    const auto first = budget.NewTicket();
    const auto second = budget.NewTicket();
    const auto third = budget.NewTicket();
    ASSERT_TRUE(budget.Acquire("a", first, false, 40, Later(), stop));
    ASSERT_TRUE(budget.Acquire("b", second, false, 20, Later(), stop));
    std::thread waiter([&] { EXPECT_TRUE(budget.Acquire("a", first, true, 50, Later(), stop)); });
    AwaitWaiting(budget, 1);
    EXPECT_FALSE(budget.Acquire("b", second, true, 5, Later(), stop));
    EXPECT_FALSE(budget.Acquire("c", third, false, 5, Soon(), stop));
    budget.Release("b", 20);
    waiter.join();
    EXPECT_EQ(budget.used(), 90u);
}

// While another address waits, an address gets no more than a quarter.
TEST(DatabaseWorkBudget, NoAddressGetsMoreThanAShareWhileOthersWait) {
    const std::atomic<bool> stop{false};
    DatabaseWorkBudget budget(100);
    const auto first = budget.NewTicket();
    const auto second = budget.NewTicket();
    ASSERT_TRUE(budget.Acquire("a", first, false, 20, Later(), stop));
    std::thread waiter([&] { EXPECT_TRUE(budget.Acquire("b", second, false, 90, Later(), stop)); });
    AwaitWaiting(budget, 1);
    EXPECT_FALSE(budget.Acquire("a", first, true, 10, Soon(), stop)); // 30 of 100
    EXPECT_TRUE(budget.Acquire("a", first, true, 5, Later(), stop));  // 25 of 100
    budget.Release("a", 25);
    waiter.join(); // got its 90 once "a" gave its room back
    EXPECT_EQ(budget.used(), 90u);
}

TEST(DatabaseWorkBudget, TheStopEndsAWait) {
    std::atomic<bool> stop{false};
    DatabaseWorkBudget budget(10);
    ASSERT_TRUE(budget.Acquire("a", budget.NewTicket(), false, 10, Later(), stop));
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
        budget.WakeAll();
    });
    EXPECT_FALSE(budget.Acquire("b", budget.NewTicket(), false, 5, Later(), stop));
    stopper.join();
}

// Runs as units: four at once, two for one address while another waits. A
// run of an address beyond its share waits without holding up the runs of
// other addresses, and gets its turn once nobody else waits; waits beyond
// the bound are refused at once.
TEST(DatabaseWorkBudget, AWaiterBeyondItsShareDoesNotHoldUpOthers) {
    const std::atomic<bool> stop{false};
    DatabaseWorkBudget runs(4, 50, 1, 2);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(runs.Acquire("x", runs.NewTicket(), false, 1, Later(), stop));
    const auto fifth = runs.NewTicket();
    std::thread more([&] { EXPECT_TRUE(runs.Acquire("x", fifth, false, 1, Later(), stop)); });
    AwaitWaiting(runs, 1);
    const auto other = runs.NewTicket();
    std::thread first([&] { EXPECT_TRUE(runs.Acquire("y", other, false, 1, Later(), stop)); });
    AwaitWaiting(runs, 2);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(runs.Acquire("z", runs.NewTicket(), false, 1, Later(), stop)); // a third waiter
    EXPECT_LT(SteadyClock::now() - start, 30s);
    runs.Release("x", 1);
    first.join(); // "y" first, though "x" waited longer
    EXPECT_EQ(runs.waiting(), 1u);
    runs.Release("x", 1);
    more.join();
    EXPECT_EQ(runs.used(), 4u);
}

// Runs under the rule that always holds: an address never holds more than
// its share of the runs, nor waits in more than its share of the waiting
// places (8 per run), at least one of each, whether or not others wait.
// Beyond both it is refused at once; another address takes a run at once,
// ahead of the waiting ones; and these get their own address's runs as
// those end.
TEST(DatabaseWorkBudget, AnAddressNeverTakesMoreThanItsShareOfRunsAndPlaces) {
    struct Case {
        std::uint64_t runs;
        unsigned percent;
        std::uint64_t runsOfOne;
        std::size_t placesOfOne;
    };
    for (const Case c : {Case{8, 25, 2, 16}, Case{8, 1, 1, 1}, Case{3, 50, 1, 12}}) {
        SCOPED_TRACE(std::to_string(c.runs) + " runs, " + std::to_string(c.percent) + "%");
        std::atomic<bool> stop{false};
        DatabaseWorkBudget runs(c.runs, c.percent, 1, c.runs * 8,
                                DatabaseWorkBudget::ShareRule::Always);
        for (std::uint64_t i = 0; i < c.runsOfOne; ++i)
            ASSERT_TRUE(runs.Acquire("x", runs.NewTicket(), false, 1, Later(), stop));
        std::atomic<int> granted{0};
        std::vector<std::thread> waiters;
        for (std::size_t i = 0; i < c.placesOfOne; ++i) {
            waiters.emplace_back([&, ticket = runs.NewTicket()] {
                granted += runs.Acquire("x", ticket, false, 1, Later(), stop) ? 1 : 0;
            });
            AwaitWaiting(runs, i + 1);
        }
        EXPECT_EQ(runs.used(), c.runsOfOne); // though runs are free
        const auto start = SteadyClock::now();
        EXPECT_FALSE(runs.Acquire("x", runs.NewTicket(), false, 1, Later(), stop));
        EXPECT_TRUE(runs.Acquire("y", runs.NewTicket(), false, 1, Later(), stop));
        EXPECT_LT(SteadyClock::now() - start, 30s);
        runs.Release("x", 1);
        AwaitWaiting(runs, c.placesOfOne - 1);
        EXPECT_EQ(runs.used(), c.runsOfOne + 1);
        stop = true;
        runs.WakeAll();
        for (std::thread& waiter : waiters)
            waiter.join();
        EXPECT_EQ(granted, 1);
    }
}

// Nothing is given once the deadline has passed, though the units are
// there: a run whose wait ends at its deadline as units come back gets
// none, under either rule.
TEST(DatabaseWorkBudget, NothingIsGivenAfterTheDeadline) {
    const std::atomic<bool> stop{false};
    for (const auto rule :
         {DatabaseWorkBudget::ShareRule::WhileOthersWait, DatabaseWorkBudget::ShareRule::Always}) {
        DatabaseWorkBudget budget(8, 25, 1, 64, rule);
        EXPECT_FALSE(
            budget.Acquire("x", budget.NewTicket(), false, 1, SteadyClock::now() - 1ms, stop));
        EXPECT_EQ(budget.used(), 0u);
    }
}

// A run's first need (its own room and one step of SQLite's memory, 48 MB)
// is more than a quarter of 128 MB; the share never refuses it while the
// budget has room: two runs from two addresses that wait for room both get
// it as soon as it is given back.
TEST(DatabaseWorkBudget, AShareNeverRefusesARunItsFirstNeed) {
    TempDir dir;
    WriteFile(dir.path() + "/Ferrolink.ini",
              "[Settings]\r\nDatabaseMemoryMB=128\r\nAddressSharePercent=25\r\n");
    ServerState server(dir.path() + "/");
    DatabaseWorkBudget& budget = server.DatabaseMemory();
    ASSERT_EQ(budget.total(), 128u << 20);
    const std::atomic<bool> stop{false};
    constexpr std::uint64_t kFirstNeed = 48u << 20;
    ASSERT_TRUE(budget.Acquire("x", budget.NewTicket(), false, 100u << 20, Later(), stop));
    const auto a = budget.NewTicket();
    const auto b = budget.NewTicket();
    std::thread first(
        [&] { EXPECT_TRUE(budget.Acquire("a", a, false, kFirstNeed, Later(), stop)); });
    AwaitWaiting(budget, 1);
    std::thread second(
        [&] { EXPECT_TRUE(budget.Acquire("b", b, false, kFirstNeed, Later(), stop)); });
    AwaitWaiting(budget, 2);
    const auto released = SteadyClock::now();
    budget.Release("x", 100u << 20);
    first.join();
    second.join();
    EXPECT_LT(SteadyClock::now() - released, 30s); // not at the end of a wait
    EXPECT_EQ(budget.used(), 2 * kFirstNeed);
}

} // namespace
} // namespace ferro

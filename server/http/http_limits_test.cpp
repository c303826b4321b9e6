#include "server/http/http_limits.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace ferro {
namespace {

TEST(SharedBudget, RoomIsGrantedInTheOrderAskedAndGivenBack) {
    SharedBudget budget(100, 100);
    ASSERT_TRUE(budget.TryAcquire("a", 60));
    std::vector<int> granted;
    budget.Wait("b", 50, false, [&] { granted.push_back(1); });
    budget.Wait("c", 10, false, [&] { granted.push_back(2); });
    // A newcomer does not pass the queue, although it would fit.
    EXPECT_FALSE(budget.TryAcquire("d", 10));
    EXPECT_TRUE(granted.empty());
    budget.Release("a", 60);
    EXPECT_EQ(granted, (std::vector<int>{1, 2}));
    EXPECT_EQ(budget.used(), 60u);
    EXPECT_EQ(budget.held("b"), 50u);

    // A withdrawn wish lets the next one through; a granted one cannot be
    // withdrawn.
    const auto big = budget.Wait("d", 80, false, [&] { granted.push_back(3); });
    const auto small = budget.Wait("e", 30, false, [&] { granted.push_back(4); });
    EXPECT_TRUE(budget.Cancel(big));
    EXPECT_EQ(granted.back(), 4);
    EXPECT_FALSE(budget.Cancel(small));
    EXPECT_EQ(budget.used(), 90u);
    {
        BudgetReservation held;
        held.Add(budget, "e", 30);
        BudgetReservation moved = std::move(held);
        budget.Release("b", 50);
        budget.Release("c", 10);
    }
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_EQ(budget.held("e"), 0u);

    // A body on its way may grow past those that wait, within the total, and
    // its wish goes before theirs.
    ASSERT_TRUE(budget.TryAcquire("a", 60));
    budget.Wait("b", 50, false, [&] { granted.push_back(5); });
    EXPECT_FALSE(budget.TryAcquire("c", 10));
    EXPECT_TRUE(budget.TryAcquire("c", 30, true));
    EXPECT_FALSE(budget.TryAcquire("c", 20, true));
    budget.Wait("c", 20, true, [&] { granted.push_back(6); });
    budget.Release("a", 60);
    EXPECT_EQ(granted, (std::vector<int>{1, 2, 4, 6, 5}));
}

// While another address waits, one address gets no room beyond its share;
// a wish held back by its share lets others pass, a wish that does not fit
// in the total does not.
TEST(SharedBudget, NoAddressTakesMoreThanItsShareWhileOthersWait) {
    SharedBudget budget(100, 25);
    // Alone, an address may take it all.
    ASSERT_TRUE(budget.TryAcquire("a", 60));
    ASSERT_TRUE(budget.TryAcquire("a", 40, true));
    EXPECT_FALSE(budget.OverShareWhileOthersWait("a"));
    budget.Release("a", 20);

    std::vector<std::string> granted;
    const auto wish = [&](const char* key, std::uint64_t bytes, bool ahead) {
        return budget.Wait(key, bytes, ahead, [&granted, key] { granted.emplace_back(key); });
    };
    const auto b = wish("b", 25, false); // 20 free
    EXPECT_TRUE(budget.OverShareWhileOthersWait("a"));
    EXPECT_TRUE(budget.OthersOverShare("b"));
    EXPECT_FALSE(budget.OthersOverShare("a"));
    EXPECT_FALSE(budget.TryAcquire("a", 10, true)); // fits, but beyond the share
    EXPECT_TRUE(budget.TryAcquire("c", 10, true));  // within its share
    wish("a", 5, true);                             // first in the queue, held back
    wish("c", 5, false);                            // behind b, which does not fit
    EXPECT_TRUE(granted.empty());
    EXPECT_TRUE(budget.Cancel(b));
    // c passes a's wish; with nobody else waiting, a's wish follows.
    EXPECT_EQ(granted, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(budget.held("a"), 85u);
    EXPECT_EQ(budget.held("c"), 15u);
    EXPECT_EQ(budget.used(), 100u);
    // Wishes of the same address are no reason to hold it back.
    wish("a", 10, false);
    EXPECT_FALSE(budget.OverShareWhileOthersWait("a"));
    budget.Release("c", 15);
    EXPECT_EQ(granted.back(), "a");
    EXPECT_EQ(budget.used(), 95u);
}

TEST(ConnectionCounter, LimitsInAllAndPerAddress) {
    ConnectionCounter counter(3, 2);
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::TooManyFromAddress);
    EXPECT_EQ(counter.TryAdd("b"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("c"), ConnectionCounter::Admit::TooManyInAll);
    // Full, and the address at its own limit: that limit is the answer, so
    // nobody makes room for it.
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::TooManyFromAddress);
    counter.Remove("a");
    EXPECT_EQ(counter.TryAdd("c"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.total(), 3u);
    // Room made by closing another: only the per-address limit holds.
    EXPECT_EQ(counter.TryAdd("a", true), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("a", true), ConnectionCounter::Admit::TooManyFromAddress);
    EXPECT_EQ(counter.total(), 4u);
}

TEST(ConnectionCounter, IPv6ClientsCountByTheirNetwork) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%2", "fe80::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(AddressLimitKey(address), key) << address;
}

struct IdleEntry : IdleConnections::Entry {
    explicit IdleEntry(int number) : id(number) {}
    int id;
};

TEST(IdleConnections, TheOldestOfAllListsIsTakenFirstAndOnlyOnce) {
    using namespace std::chrono_literals;
    IdleConnections idle(2);
    IdleEntry a(1), b(2), c(3), d(4);
    const auto t0 = IdleConnections::Clock::now();
    idle.Add(0, a, t0);
    idle.Add(1, b, t0 + 1ms);
    idle.Add(0, c, t0 + 2ms);
    idle.Add(1, d, t0 + 3ms);
    idle.Remove(0, a); // began a request
    EXPECT_EQ(idle.size(), 3u);
    std::vector<int> taken;
    const auto takeOldest = [&] {
        return idle.TakeOldest(
            [&](IdleConnections::Entry& e) { taken.push_back(static_cast<IdleEntry&>(e).id); });
    };
    EXPECT_TRUE(takeOldest());
    idle.Remove(1, b); // taken already: the list stays as it is
    EXPECT_TRUE(takeOldest());
    // Idle again, now the youngest.
    idle.Add(0, a, t0 + 4ms);
    EXPECT_TRUE(takeOldest());
    EXPECT_TRUE(takeOldest());
    EXPECT_FALSE(takeOldest());
    EXPECT_EQ(taken, (std::vector<int>{2, 3, 4, 1}));
    EXPECT_EQ(idle.size(), 0u);
}

} // namespace
} // namespace ferro

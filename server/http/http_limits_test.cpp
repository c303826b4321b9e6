#include "server/http/http_limits.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(BodyBudget, RoomIsGrantedInTheOrderAskedAndGivenBack) {
    BodyBudget budget(100);
    ASSERT_TRUE(budget.TryAcquire(60));
    std::vector<int> granted;
    budget.Wait(50, [&] { granted.push_back(1); });
    budget.Wait(10, [&] { granted.push_back(2); });
    // A newcomer does not pass the queue, although it would fit.
    EXPECT_FALSE(budget.TryAcquire(10));
    EXPECT_TRUE(granted.empty());
    budget.Release(60);
    EXPECT_EQ(granted, (std::vector<int>{1, 2}));
    EXPECT_EQ(budget.used(), 60u);

    // A withdrawn wish lets the next one through; a granted one cannot be
    // withdrawn.
    const auto big = budget.Wait(80, [&] { granted.push_back(3); });
    const auto small = budget.Wait(30, [&] { granted.push_back(4); });
    EXPECT_TRUE(budget.Cancel(big));
    EXPECT_EQ(granted.back(), 4);
    EXPECT_FALSE(budget.Cancel(small));
    EXPECT_EQ(budget.used(), 90u);
    { BodyReservation held(budget, 90); }
    EXPECT_EQ(budget.used(), 0u);
}

TEST(ConnectionCounter, LimitsInAllAndPerAddress) {
    ConnectionCounter counter(3, 2);
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("a"), ConnectionCounter::Admit::TooManyFromAddress);
    EXPECT_EQ(counter.TryAdd("b"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.TryAdd("c"), ConnectionCounter::Admit::TooManyInAll);
    counter.Remove("a");
    EXPECT_EQ(counter.TryAdd("c"), ConnectionCounter::Admit::Yes);
    EXPECT_EQ(counter.total(), 3u);
}

} // namespace
} // namespace ferro

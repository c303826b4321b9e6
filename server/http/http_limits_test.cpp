#include "server/http/http_limits.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>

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

    // A body on its way may grow past those that wait, within the total.
    ASSERT_TRUE(budget.TryAcquire(60));
    budget.Wait(50, [&] { granted.push_back(5); });
    EXPECT_FALSE(budget.TryAcquire(10));
    EXPECT_TRUE(budget.TryAcquireAhead(40));
    EXPECT_FALSE(budget.TryAcquireAhead(1));
    EXPECT_EQ(granted.back(), 4);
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

// Jobs posted from several threads at any moment, while workers run, go to
// sleep or sleep, all run soon after their post: none waits for a later
// post to wake a worker.
TEST(WorkerPool, EveryJobRunsSoonAfterItsPost) {
    using namespace std::chrono;
    std::atomic<int> done{0};
    constexpr int kPosters = 4;
    constexpr int kJobsEach = 150;
    {
        WorkerPool pool(3);
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&pool, &done, p] {
                std::mt19937 random(static_cast<unsigned>(p));
                for (int i = 0; i < kJobsEach; ++i) {
                    std::this_thread::sleep_for(microseconds(random() % 2500));
                    const int before = done.load();
                    pool.Post([&done] { ++done; });
                    // Each job runs soon after its post, not at the next one.
                    const auto deadline = steady_clock::now() + seconds(30);
                    while (done.load() <= before && steady_clock::now() < deadline)
                        std::this_thread::sleep_for(microseconds(50));
                    ASSERT_GT(done.load(), before) << "a job waited for the next post";
                }
            });
        }
        for (std::thread& t : posters)
            t.join();
    }
    EXPECT_EQ(done.load(), kPosters * kJobsEach);
}

// The pool's destructor runs what is queued, then ends its threads.
TEST(WorkerPool, ShutdownRunsTheQueuedJobs) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(2);
        for (int i = 0; i < 100; ++i)
            pool.Post([&done] { ++done; });
    }
    EXPECT_EQ(done.load(), 100);
}

} // namespace
} // namespace ferro

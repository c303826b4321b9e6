#include "server/http/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace ferro {
namespace {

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

// A job that hands its thread over leaves the pool's threads to the others:
// with one thread, jobs posted after it run while it still runs; once it
// ends, its thread ends too (the pool has its one thread again), and a
// shutdown waits for a job handed over as for any other.
TEST(WorkerPool, AJobHandedOverLeavesItsPlaceToAnotherThread) {
    using namespace std::chrono;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool longStarted = false;
    bool secondHandOver = true;
    std::atomic<int> done{0};
    std::atomic<bool> longEnded{false};
    WorkerPool pool(1);
    pool.Post([&](WorkerPool::Job& job) {
        EXPECT_TRUE(job.HandOver());
        std::unique_lock lock(mutex);
        longStarted = true;
        changed.notify_all();
        // Only the test ends it; a hang shows as a failed wait below.
        changed.wait_for(lock, minutes(1), [&] { return release; });
        longEnded = true;
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, minutes(1), [&] { return longStarted; }));
    }
    for (int i = 0; i < 10; ++i)
        pool.Post([&done] { ++done; });
    pool.Post([&](WorkerPool::Job& job) {
        // A second hand-over within one job changes nothing.
        job.HandOver();
        secondHandOver = job.HandOver();
        ++done;
    });
    const auto until = steady_clock::now() + minutes(1);
    while (done.load() < 11 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(done.load(), 11);
    EXPECT_TRUE(secondHandOver);
    EXPECT_FALSE(longEnded.load());
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    while (pool.threadCount() > 1 && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(pool.threadCount(), 1u);
    pool.Post([&done] { ++done; });
    pool.Shutdown();
    EXPECT_EQ(done.load(), 12);
    EXPECT_TRUE(longEnded.load());
}

// A shutdown waits for a job handed over that still runs, and for the jobs
// queued behind it.
TEST(WorkerPool, ShutdownWaitsForAJobHandedOver) {
    std::atomic<bool> ended{false};
    std::atomic<int> done{0};
    {
        WorkerPool pool(1);
        pool.Post([&](WorkerPool::Job& job) {
            job.HandOver();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ended = true;
        });
        for (int i = 0; i < 50; ++i)
            pool.Post([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++done;
            });
    }
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(done.load(), 50);
}

} // namespace
} // namespace ferro

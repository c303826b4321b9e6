/*
 * Runs RunServiceLoop on its own thread through hooks backed by a queue under a condition
 * variable. The hooks count ticks, flag any tick that overlaps another and record every reported
 * state. The tests check when the first tick comes, that a pause stops ticks and reports each
 * change once, and that a stop ends a paused loop. LoopRun's destructor pushes Stop and joins a
 * thread that is still running, so a failed ASSERT never leaves the loop running.
 */
#include "server/host/service_loop.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Control requests handed from the test to the loop's thread.
class ControlQueue {
public:
    void Push(ServiceControl control) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(control);
        }
        ready_.notify_one();
    }
    // A negative timeout waits until a request arrives; otherwise an empty queue at the timeout
    // gives nullopt, as waitForControl expects. Requests come out in the order they were pushed.
    std::optional<ServiceControl> Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const auto has = [this] { return !queue_.empty(); };
        if (timeout < 0ms)
            ready_.wait(lock, has);
        else if (!ready_.wait_for(lock, timeout, has))
            return std::nullopt;
        const ServiceControl control = queue_.front();
        queue_.pop_front();
        return control;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ServiceControl> queue_;
};

struct LoopRun {
    ControlQueue controls;
    std::atomic<int> ticks{0};
    std::atomic<bool> inTick{false};
    std::atomic<bool> overlapped{false};
    std::mutex statesMutex;
    std::vector<TServiceState> states;
    std::thread thread;

    void Start(SteadyClock::time_point firstTick, std::chrono::milliseconds interval) {
        ServiceLoopHooks hooks;
        hooks.waitForControl = [this](std::chrono::milliseconds t) { return controls.Wait(t); };
        hooks.reportStatus = [this](TServiceState s) {
            std::lock_guard lock(statesMutex);
            states.push_back(s);
        };
        hooks.tick = [this] {
            // exchange returns true only while another tick is still inside; the 5 ms sleep leaves
            // time for such an overlap to show.
            if (inTick.exchange(true))
                overlapped = true;
            std::this_thread::sleep_for(5ms);
            ++ticks;
            inTick = false;
        };
        // The hooks capture this, so LoopRun must outlive the thread, which its destructor ensures
        // by joining it.
        thread = std::thread(
            [hooks, firstTick, interval] { RunServiceLoop(hooks, firstTick, interval); });
    }
    // Waits for the ticks; only a hang takes a minute.
    bool WaitTicks(int n, std::chrono::milliseconds limit = 60s) {
        const auto until = SteadyClock::now() + limit;
        while (ticks < n && SteadyClock::now() < until)
            std::this_thread::sleep_for(1ms);
        return ticks >= n;
    }
    ~LoopRun() {
        if (thread.joinable()) {
            controls.Push(ServiceControl::Stop);
            thread.join();
        }
    }
};

TEST(RunServiceLoop, FirstTickOnTimeThenEveryInterval) {
    LoopRun run;
    const auto start = SteadyClock::now();
    run.Start(start + 100ms, 10ms);
    ASSERT_TRUE(run.WaitTicks(1));
    EXPECT_GE(SteadyClock::now() - start, 100ms);
    ASSERT_TRUE(run.WaitTicks(5));
    run.controls.Push(ServiceControl::Stop);
    run.thread.join();
    EXPECT_FALSE(run.overlapped);
    // Without pause or continue, no state is ever reported.
    EXPECT_TRUE(run.states.empty());
}

TEST(RunServiceLoop, NoTicksWhilePaused) {
    LoopRun run;
    run.Start(SteadyClock::now(), 5ms);
    ASSERT_TRUE(run.WaitTicks(1));
    run.controls.Push(ServiceControl::Pause);
    run.controls.Push(ServiceControl::Pause); // a second pause changes nothing
    const auto until = SteadyClock::now() + 60s;
    // Two states (pause pending, then paused) show the first Pause took effect and the second
    // added nothing.
    for (bool paused = false; !paused && SteadyClock::now() < until;) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard lock(run.statesMutex);
        paused = run.states.size() == 2;
    }
    const int before = run.ticks;
    // At a 5 ms interval, 100 ms would give about twenty ticks if the pause did not hold.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run.ticks, before);
    run.controls.Push(ServiceControl::Continue);
    // The tick that fell due during the pause runs right after Continue.
    EXPECT_TRUE(run.WaitTicks(before + 2));
    run.controls.Push(ServiceControl::Stop);
    run.thread.join();
    const std::vector<TServiceState> expected = {
        TServiceState::ssPausePending, TServiceState::ssPaused, TServiceState::ssContinuePending,
        TServiceState::ssRunning};
    EXPECT_EQ(run.states, expected);
}

TEST(RunServiceLoop, StopWhilePausedEndsTheLoop) {
    LoopRun run;
    // Ticks lie an hour away, so none can run; the paused loop's unlimited wait still receives
    // Stop and returns.
    run.Start(SteadyClock::now() + 1h, 1h);
    run.controls.Push(ServiceControl::Pause);
    run.controls.Push(ServiceControl::Stop);
    run.thread.join();
    EXPECT_EQ(run.ticks, 0);
}

} // namespace
} // namespace ferro

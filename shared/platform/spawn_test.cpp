#include "shared/platform/spawn.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A child is waited for through its process descriptor or, without one, by
// looking: while it runs the wait lasts until the deadline; its end is seen
// at once, at the deadline as well, and also once it has been collected;
// the wait never collects it.
TEST(AwaitProcessEnd, SeesTheEndWithOrWithoutADescriptorAndLeavesTheChild) {
    for (const bool descriptor : {true, false}) {
        SCOPED_TRACE(descriptor ? "process descriptor" : "looking");
        const pid_t pid = SpawnProcess("sleep", {"600"});
        const UniqueFd process = descriptor ? OpenProcessDescriptor(pid) : UniqueFd();
        const auto start = SteadyClock::now();
        const bool endedEarly = AwaitProcessEnd(process, pid, start + 50ms);
        const auto waited = SteadyClock::now() - start;
        ::kill(pid, SIGKILL);
        EXPECT_FALSE(endedEarly);
        EXPECT_GE(waited, 50ms);
        EXPECT_TRUE(AwaitProcessEnd(process, pid, SteadyClock::now() + 60s));
        EXPECT_TRUE(AwaitProcessEnd(process, pid, SteadyClock::now() - 1s));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        const auto collected = SteadyClock::now();
        EXPECT_TRUE(AwaitProcessEnd(process, pid, collected + 60s));
        EXPECT_LT(SteadyClock::now() - collected, 30s);
    }
}

} // namespace
} // namespace ferro

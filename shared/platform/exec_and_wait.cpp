#include "shared/platform/exec_and_wait.h"

#include "shared/platform/spawn.h"
#include "shared/platform/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ferro {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a program may take to end after SIGTERM before SIGKILL follows.
constexpr std::chrono::milliseconds kTerminateGrace = std::chrono::seconds(2);

// The result of a program that has ended: its exit code, or -1 when a
// signal ended it.
int ResultOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the child until `deadline`; its result once it has ended and
// been collected, nothing while it still runs.
std::optional<int> WaitUntil(pid_t pid, SteadyClock::time_point deadline) {
    const UniqueFd process = OpenProcessDescriptor(pid);
    for (;;) {
        const bool ended = AwaitProcessEnd(process, pid, deadline);
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return ResultOf(status);
        if (done < 0 && errno != EINTR)
            return -1; // collected elsewhere; its result is unknown
        if (!ended)
            return std::nullopt;
    }
}

SteadyClock::time_point DeadlineAfter(std::chrono::milliseconds timeLimit) {
    const auto now = SteadyClock::now();
    if (timeLimit <= std::chrono::milliseconds::zero() ||
        timeLimit >= SteadyClock::time_point::max() - now)
        return SteadyClock::time_point::max();
    return now + timeLimit;
}

// Ends the child's process group: SIGTERM, SIGKILL after the grace, then
// collects the child.
void EndProcessGroup(pid_t pid) {
    ::kill(-pid, SIGTERM);
    const bool ended = WaitUntil(pid, SteadyClock::now() + kTerminateGrace).has_value();
    // Members of the group may outlive the child itself.
    ::kill(-pid, SIGKILL);
    if (!ended)
        WaitUntil(pid, SteadyClock::time_point::max());
}

// The child's result, or nothing when it ran past the time limit and was
// ended.
std::optional<int> WaitOrEnd(pid_t pid, std::chrono::milliseconds timeLimit) {
    const std::optional<int> result = WaitUntil(pid, DeadlineAfter(timeLimit));
    if (!result)
        EndProcessGroup(pid);
    return result;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& params) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = params.size();
    for (;;) {
        while (i < n && blank(params[i]))
            ++i;
        if (i == n)
            break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !blank(params[i]))) {
            const char c = params[i];
            if (c == '\\') {
                std::size_t end = i;
                while (end < n && params[end] == '\\')
                    ++end;
                const std::size_t count = end - i;
                if (end < n && params[end] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument.push_back('"');
                        ++end;
                    }
                } else {
                    argument.append(count, '\\');
                }
                i = end;
            } else if (c == '"') {
                if (quoted && i + 1 < n && params[i + 1] == '"') {
                    argument.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.push_back(c);
                ++i;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

int ExecAndWait(const std::string& exe, bool wait, const std::string& params, bool show,
                std::chrono::milliseconds timeLimit) {
    return ExecAndWait(exe, wait, SplitCommandLine(params), show, timeLimit);
}

int ExecAndWait(const std::string& exe, bool wait, const std::vector<std::string>& arguments,
                bool /*show*/, std::chrono::milliseconds timeLimit) {
    pid_t pid = -1;
    try {
        SpawnOptions options;
        options.newProcessGroup = true;
        pid = SpawnProcess(exe, arguments, options);
    } catch (const std::system_error&) {
        return -1;
    }
    if (wait)
        return WaitOrEnd(pid, timeLimit).value_or(-1);
    try {
        std::thread([pid, timeLimit] { WaitOrEnd(pid, timeLimit); }).detach();
    } catch (const std::system_error&) {
        // Without a thread to collect it the program would stay a zombie.
        EndProcessGroup(pid);
        return -1;
    }
    return 0;
}

ProgramOutput RunAndCollectOutput(const std::string& exe, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds timeLimit) {
    // A file in memory rather than a pipe: the program never waits for us to
    // read, and nothing lands on a disk.
    const UniqueFd output(::memfd_create("program-output", MFD_CLOEXEC));
    if (!output)
        throw std::system_error(errno, std::generic_category(), "memfd_create");
    SpawnOptions options;
    options.newProcessGroup = true;
    options.output = SpawnOptions::Output::Descriptor;
    options.outputFd = output.get();
    const pid_t pid = SpawnProcess(exe, arguments, options);

    ProgramOutput result;
    const std::optional<int> ended = WaitOrEnd(pid, timeLimit);
    result.exitCode = ended.value_or(-1);
    result.timedOut = !ended;
    result.output = ReadFileStart(output.get(), kMaxCollectedOutput);
    return result;
}

} // namespace ferro

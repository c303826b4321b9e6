/*
 * Starts programs with posix_spawn and follows them through a pidfd or a pid. SpawnSetup records
 * every file action and attribute up front; SpawnProcess then starts the program as a direct
 * child. SpawnDetached forks an intermediate process that calls setsid, spawns the program and
 * exits at once. That process reports the pid or the error through a pipe, so the program ends up
 * outside the caller's process tree. OpenProcessDescriptor, SignalProcess and AwaitProcessEnd use
 * the pidfd when one could be opened, and otherwise the pid.
 */
#include "shared/platform/spawn.h"

#include "shared/platform/argument_vector.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ferro {

namespace {

// A passed descriptor always arrives as 3 in the program.
constexpr int kPassedFd = STDERR_FILENO + 1;

// posix_spawn's file actions and attributes, set up in full before anything
// starts: a detached start calls Spawn in a forked copy of a process that may
// have other threads, where nothing may be allocated any more.
class SpawnSetup {
public:
    // The first failing step is the one reported, and any failure frees both objects before
    // throwing. In the program, stdin is always /dev/null, every descriptor above the standard
    // ones (or above 3 when one is passed) is closed, the signal mask is empty and every signal is
    // at its default.
    explicit SpawnSetup(const SpawnOptions& options) {
        if (::posix_spawn_file_actions_init(&actions_) != 0)
            throw std::system_error(ENOMEM, std::generic_category(), "posix_spawn");
        if (::posix_spawnattr_init(&attributes_) != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throw std::system_error(ENOMEM, std::generic_category(), "posix_spawn");
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (options.newProcessGroup)
            flags |= POSIX_SPAWN_SETPGROUP;
        int error =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Later results cannot overwrite an earlier error, e.g. add(EBADF) for outputFd 1 stays
        // the error even when the dup2 that follows succeeds.
        const auto add = [&error](int result) {
            if (error == 0)
                error = result;
        };
        switch (options.output) {
        case SpawnOptions::Output::Inherit:
            break;
        case SpawnOptions::Output::Null:
            add(::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                   0));
            // File actions run in order, so stderr copies the /dev/null just opened on stdout.
            add(::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO));
            break;
        case SpawnOptions::Output::Descriptor:
            // Descriptors 0 to 2 are refused because they are redirected, stdin to /dev/null
            // first, before outputFd would be duplicated.
            if (options.outputFd <= STDERR_FILENO)
                add(EBADF);
            add(::posix_spawn_file_actions_adddup2(&actions_, options.outputFd, STDOUT_FILENO));
            add(::posix_spawn_file_actions_adddup2(&actions_, options.outputFd, STDERR_FILENO));
            break;
        case SpawnOptions::Output::ErrorOnly:
            if (options.outputFd <= STDERR_FILENO)
                add(EBADF);
            add(::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                   0));
            add(::posix_spawn_file_actions_adddup2(&actions_, options.outputFd, STDERR_FILENO));
            break;
        }
        int firstClosed = STDERR_FILENO + 1;
        if (options.passFd >= 0) {
            if (options.passFd <= STDERR_FILENO)
                add(EBADF);
            // The same number clears close-on-exec.
            add(::posix_spawn_file_actions_adddup2(&actions_, options.passFd, kPassedFd));
            ++firstClosed;
        }
        add(::posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed));
        if (!options.folder.empty())
            add(::posix_spawn_file_actions_addchdir_np(&actions_, options.folder.c_str()));
        add(::posix_spawnattr_setflags(&attributes_, flags));
        // A group of 0 makes the program the leader of a group with its own pid; it applies only
        // when POSIX_SPAWN_SETPGROUP is set.
        add(::posix_spawnattr_setpgroup(&attributes_, 0));
        add(::posix_spawnattr_setsigmask(&attributes_, &none));
        add(::posix_spawnattr_setsigdefault(&attributes_, &all));
        if (error != 0) {
            Destroy();
            throw std::system_error(error, std::generic_category(), "posix_spawn");
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() { Destroy(); }

    // Starts the program; the system's error, 0 when it runs.
    int Spawn(pid_t& pid, const std::string& program, char* const* argv) {
        // A name without '/' is searched on PATH; a name with one is used as a path.
        return program.find('/') == std::string::npos
                   ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv, environ)
                   : ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, environ);
    }

private:
    void Destroy() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }

    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

std::system_error CannotRun(int error, const std::string& program) {
    return std::system_error(error, std::generic_category(), "cannot run " + program);
}

// What the intermediate process of a detached start tells the caller.
struct DetachedReport {
    pid_t pid = 0;
    int error = 0;
};

} // namespace

pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options) {
    // An empty name is refused before any setup, shown as "" in the message.
    if (program.empty())
        throw CannotRun(ENOENT, "\"\"");
    ArgumentVector argv(program, arguments);
    SpawnSetup setup(options);
    pid_t pid = -1;
    if (const int error = setup.Spawn(pid, program, argv.data()); error != 0)
        throw CannotRun(error, program);
    return pid;
}

pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                    int errorFd) {
    if (program.empty())
        throw CannotRun(ENOENT, "\"\"");
    ArgumentVector argv(program, arguments);
    SpawnOptions options;
    // With errorFd, stdout goes to /dev/null and stderr to errorFd; without it, both go to
    // /dev/null. The program starts in "/".
    options.output = errorFd >= 0 ? SpawnOptions::Output::ErrorOnly : SpawnOptions::Output::Null;
    options.outputFd = errorFd;
    options.folder = "/";
    SpawnSetup setup(options);
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the program, so the read below ends when the
    // intermediate process exits.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    // No handler of ours may run in the intermediate process; the program
    // itself starts with every signal at its default and none blocked.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // The mask blocking all signals is inherited by the forked copy; the previous mask is restored
    // in the parent right after.
    const pid_t child = ::fork();
    if (child == 0) {
        DetachedReport report;
        // setsid gives the intermediate process a new session, which the spawned program inherits.
        // _exit then skips atexit handlers and destructors in the copy.
        if (::setsid() < 0)
            report.error = errno;
        else
            report.error = setup.Spawn(report.pid, program, argv.data());
        // One small write to a pipe is atomic.
        [[maybe_unused]] const ssize_t written = ::write(writeEnd.get(), &report, sizeof report);
        ::_exit(0);
    }
    // errno is taken right after fork, before the mask call can touch it.
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Closing the parent's write end lets read see end of file when the intermediate process dies
    // without writing, instead of blocking.
    writeEnd.reset();
    if (child < 0)
        throw std::system_error(forkError, std::generic_category(), "fork");
    // Reaps the intermediate process, which leaves the program orphaned and so not a child of the
    // caller.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    DetachedReport report;
    ssize_t got = -1;
    do {
        got = ::read(readEnd.get(), &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    // A short read, such as 0 at end of file, means no report came and is reported as ECHILD.
    if (got != static_cast<ssize_t>(sizeof report))
        throw CannotRun(ECHILD, program);
    if (report.error != 0)
        throw CannotRun(report.error, program);
    return report.pid;
}

UniqueFd OpenProcessDescriptor(pid_t pid) {
    // On failure the syscall gives -1, which the descriptor holds; the functions below then fall
    // back to the pid.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool SignalProcess(const UniqueFd& process, pid_t pid, int signal) {
    if (process)
        return ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0U) == 0;
    return ::kill(pid, signal) == 0;
}

// Returns true once the process has ended, without reaping it, and false when the deadline passes
// first. With a pidfd, poll waits until the descriptor becomes readable, at most 60 s per call.
// Without one, waitid with WNOWAIT and WNOHANG checks without blocking or collecting, with sleeps
// of at most 10 ms between checks, e.g. 10, 10 and 5 ms for 25 ms.
bool AwaitProcessEnd(const UniqueFd& process, pid_t pid,
                     std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const milliseconds left =
            now >= deadline ? milliseconds(0) : std::chrono::ceil<milliseconds>(deadline - now);
        bool ended = false;
        bool waited = false; // for the time given, or a signal came
        if (process) {
            pollfd p{process.get(), POLLIN, 0};
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
            ended = ready > 0;
            waited = ready == 0 || errno == EINTR;
        } else {
            siginfo_t info{};
            // si_pid starts at 0 so that a return with no ended child leaves it at 0, which reads
            // as not ended.
            info.si_pid = 0;
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
                ended = info.si_pid == pid;
            else
                ended = errno != EINTR; // collected elsewhere
        }
        if (ended)
            return true;
        // Checked after the attempt, so a deadline already past still gets one look.
        if (left.count() == 0)
            return false;
        if (!waited)
            std::this_thread::sleep_for(std::min(left, milliseconds(10)));
    }
}

} // namespace ferro

/*
 * Implements the shared pieces of the run-file scheme: the name check and the case-folded paths of
 * the pid and status files, the text of each state and error, the receiver of control signals, and
 * the service-side ServiceProcess. ServiceProcess locks its pid file, reports start pending and
 * then writes its pid. Each ReportStatus replaces the whole status file while holding a mutex, and
 * the destructor reports stopped and empties the pid file. Its ControlSignals member is built
 * before the constructor body runs, so the signals are blocked before the lock is taken, and the
 * signal mask comes back only after the pid file has been closed.
 */
#include "shared/service/service_status.h"

#include "shared/platform/atomic_file.h"
#include "shared/text/string_utils.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ferro {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The 200-byte limit that CheckServiceName applies to the raw name.
constexpr std::size_t kMaxServiceName = 200;
// Room for the longest suffix (".status") in a 255-byte file name.
constexpr std::size_t kMaxRunKey = 240;

// Indexed by the state's value minus one, so ssStopped (1) is at index 0 and ssPaused (7) at index
// 6; the order must follow the enum.
constexpr std::array<std::string_view, 7> kStateTexts = {
    "stopped",          "start pending", "stop pending", "running",
    "continue pending", "pause pending", "paused",
};

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The name is checked before it is folded, so every run-file path comes from a valid name, and
// names that differ only in case give the same key.
std::string RunKey(std::string_view name) {
    CheckServiceName(name);
    return FoldCase(name);
}

// Pending states are the ones that receive the default wait hint in ReportStatus.
bool IsPending(TServiceState state) {
    return state == TServiceState::ssStartPending || state == TServiceState::ssStopPending ||
           state == TServiceState::ssContinuePending || state == TServiceState::ssPausePending;
}

} // namespace

// Every enumerator has its case, so the last return is reached only for a value outside the enum,
// such as a cast integer.
std::string ServiceErrorText(ServiceErrc code) {
    switch (code) {
    case ServiceErrc::InvalidName:
        return "The format of the specified service name is invalid.";
    case ServiceErrc::DoesNotExist:
        return "The specified service does not exist as an installed service.";
    case ServiceErrc::Exists:
        return "The specified service already exists.";
    case ServiceErrc::AlreadyRunning:
        return "An instance of the service is already running.";
    case ServiceErrc::NotActive:
        return "The service has not been started.";
    case ServiceErrc::Disabled:
        return "The service cannot be started, either because it is disabled or because it has "
               "no enabled devices associated with it.";
    case ServiceErrc::InvalidControl:
        return "The requested control is not valid for this service.";
    case ServiceErrc::CannotAcceptControl:
        return "The service cannot accept control messages at this time.";
    case ServiceErrc::RequestTimeout:
        return "The service did not respond to the start or control request in a timely "
               "fashion.";
    case ServiceErrc::ProcessAborted:
        return "The process terminated unexpectedly.";
    case ServiceErrc::RunningCannotDelete:
        return "The service is running; stop it before removing it.";
    case ServiceErrc::StateUnknown:
        return "Service State unknown";
    case ServiceErrc::StartTypeUnknown:
        return "Service Start Type unknown";
    }
    return "Unknown service error";
}

// An unset or empty variable falls back to the built-in root.
std::string DefaultServiceRoot() {
    const char* value = std::getenv("KESTRUM_SERVICE_ROOT");
    std::string root =
        value != nullptr && *value != '\0' ? std::string(value) : std::string(kSystemServiceRoot);
    // Trailing slashes are dropped but a lone "/" is kept: "/srv//" becomes "/srv", and "/" stays
    // "/".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

void CheckServiceName(std::string_view name) {
    // The length, leading-dot and UTF-8 checks come first; each byte must then be above 0x1F, not
    // DEL and not a path separator. Every byte of a multi-byte UTF-8 sequence is 0x80 or higher,
    // so this byte test does not reject non-ASCII letters.
    bool valid =
        !name.empty() && name.size() <= kMaxServiceName && name.front() != '.' && IsValidUtf8(name);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\')
            valid = false;
    }
    // Folding can lengthen a name several times over.
    if (!valid || FoldCase(name).size() > kMaxRunKey)
        throw ServiceError(ServiceErrc::InvalidName);
}

std::string ServicePidFilePath(const std::string& root, std::string_view name) {
    return root + "/run/" + RunKey(name) + ".pid";
}

std::string ServiceStatusFilePath(const std::string& root, std::string_view name) {
    return root + "/run/" + RunKey(name) + ".status";
}

std::string_view ServiceStateText(TServiceState state) {
    // A value below 1, such as a cast 0, makes the unsigned index wrap to a huge number and gives
    // an empty view, which ReportStatus treats as an unknown state.
    const auto index = static_cast<std::size_t>(state) - 1;
    return index < kStateTexts.size() ? kStateTexts[index] : std::string_view();
}

// The match is exact and case-sensitive; the index plus one is the enum value.
std::optional<TServiceState> ParseServiceStateText(std::string_view text) {
    for (std::size_t i = 0; i < kStateTexts.size(); ++i) {
        if (kStateTexts[i] == text)
            return static_cast<TServiceState>(i + 1);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

ControlSignals::ControlSignals() {
    // The set is blocked before the descriptor is created, and if signalfd fails the earlier mask
    // is restored before the error is thrown.
    sigemptyset(&set_);
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaddset(&set_, signal);
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set_, &previous_); error != 0)
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    // Non-blocking, so Wait and the destructor can read until the queue is empty without hanging;
    // close-on-exec keeps it out of programs this process runs.
    fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        throw std::system_error(error, std::generic_category(), "signalfd");
    }
}

ControlSignals::~ControlSignals() {
    // Requests nobody took would hit the restored default actions.
    signalfd_siginfo info{};
    // Each read consumes one pending signal of the set; the loop ends once the non-blocking read
    // finds nothing more.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<ServiceControl> ControlSignals::Wait(std::chrono::milliseconds timeout) {
    // With a negative timeout the deadline is never reached and poll waits with -1.
    const bool forever = timeout < std::chrono::milliseconds::zero();
    const auto deadline = forever ? SteadyClock::time_point::max() : SteadyClock::now() + timeout;
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t got = ::read(fd_.get(), &info, sizeof info);
        // Signals that map to no control are skipped, and reading goes on.
        if (got == static_cast<ssize_t>(sizeof info)) {
            switch (info.ssi_signo) {
            case SIGTERM:
            case SIGINT:
                return ServiceControl::Stop;
            case SIGUSR1:
                return ServiceControl::Pause;
            case SIGUSR2:
                return ServiceControl::Continue;
            default:
                continue;
            }
        }
        // EAGAIN means nothing is pending yet and EINTR an interrupted read; both fall through to
        // poll.
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            ThrowErrno("signalfd");
        int wait = -1;
        if (!forever) {
            const auto now = SteadyClock::now();
            if (now >= deadline)
                return std::nullopt;
            // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of spinning with
            // poll(0); capped at one hour (3600000 ms) to fit an int, after which the loop works
            // out the rest of the wait.
            wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(), 3600000));
        }
        pollfd p{fd_.get(), POLLIN, 0};
        // poll only waits: the loop then reads again and checks the deadline, so a wake-up with
        // nothing to read costs just one more pass.
        if (::poll(&p, 1, wait) < 0 && errno != EINTR)
            ThrowErrno("poll");
    }
}

// ---------------------------------------------------------------------------

ServiceProcess::ServiceProcess(std::string root, std::string name)
    : ServiceProcess(std::move(root), std::move(name), Options{}) {}

ServiceProcess::ServiceProcess(std::string root, std::string name, Options options)
    : root_(std::move(root)), name_(std::move(name)), options_(options) {
    // Built first, so an invalid name throws InvalidName before any folder or file is created.
    const std::string pidPath = ServicePidFilePath(root_, name_);
    std::error_code ec;
    std::filesystem::create_directories(root_ + "/run", ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + root_ + "/run");
    // Opened without O_TRUNC, so the pid of a running instance is not wiped before the lock shows
    // whether one is running.
    pidFile_.reset(::open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!pidFile_)
        ThrowErrno("cannot open " + pidPath);
    const auto deadline = SteadyClock::now() + options_.LockWait;
    // Tried without blocking every 10 ms until LockWait runs out; a short shared hold by a reader
    // is waited out, while an instance that keeps the lock gives AlreadyRunning.
    while (::flock(pidFile_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            ThrowErrno("cannot lock " + pidPath);
        if (SteadyClock::now() >= deadline)
            throw ServiceError(ServiceErrc::AlreadyRunning);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The status comes first: a controller trusts the status file only once
    // the pid file names the process that holds the lock.
    ReportStatus(TServiceState::ssStartPending);
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is emptied and then written at offset 0, so a shorter pid cannot leave old digits
    // behind: "12345\n" replaced by "99\n" reads "99\n".
    if (::ftruncate(pidFile_.get(), 0) != 0 ||
        ::pwrite(pidFile_.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        ThrowErrno("cannot write " + pidPath);
}

// Unless the state is already stopped, writes stopped with this process's pid while holding the
// mutex; any exception is swallowed so that none leaves the destructor.
ServiceProcess::~ServiceProcess() {
    try {
        const std::lock_guard lock(mutex_);
        if (status_.State != TServiceState::ssStopped)
            WriteStatus(ServiceStatus{TServiceState::ssStopped, 0, 0, 0, ::getpid()});
    } catch (...) {
        // The released lock says stopped all the same.
    }
    // Emptied rather than removed: removing a locked file lets a starting
    // instance lock a file that no longer has a name.
    if (::ftruncate(pidFile_.get(), 0) != 0) {
        // The released lock is what counts; a stale pid is ignored.
    }
}

void ServiceProcess::ReportStatus(TServiceState state, std::uint32_t checkPoint,
                                  std::optional<std::uint32_t> waitHint) {
    // An unknown state is refused before anything is written.
    if (ServiceStateText(state).empty())
        throw ServiceError(ServiceErrc::StateUnknown);
    ServiceStatus status;
    status.State = state;
    status.CheckPoint = checkPoint;
    // A wait hint given explicitly wins, even 0; otherwise pending states get Options::WaitHint
    // (5000 ms by default) and the others 0.
    status.WaitHint = waitHint.value_or(IsPending(state) ? options_.WaitHint : 0);
    // Start pending, stop pending and stopped accept no controls; running, paused, pause pending
    // and continue pending get Options::ControlsAccepted.
    const bool acceptsNone = state == TServiceState::ssStartPending ||
                             state == TServiceState::ssStopPending ||
                             state == TServiceState::ssStopped;
    status.ControlsAccepted = acceptsNone ? 0 : options_.ControlsAccepted;
    status.ProcessId = ::getpid();
    // The file is written before status_ is updated, so a failed write throws and Status() keeps
    // returning the last state that reached the file.
    const std::lock_guard lock(mutex_);
    WriteStatus(status);
    status_ = status;
}

ServiceStatus ServiceProcess::Status() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

// Builds the whole text in a fixed key order and hands it to WriteFileAtomically, which replaces
// the status file in one step.
void ServiceProcess::WriteStatus(const ServiceStatus& status) {
    std::string text = "[Status]\n";
    text += "State=" + std::string(ServiceStateText(status.State)) + "\n";
    text += "ControlsAccepted=" + std::to_string(status.ControlsAccepted) + "\n";
    text += "CheckPoint=" + std::to_string(status.CheckPoint) + "\n";
    text += "WaitHint=" + std::to_string(status.WaitHint) + "\n";
    text += "Pid=" + std::to_string(status.ProcessId) + "\n";
    WriteFileAtomically(ServiceStatusFilePath(root_, name_), text);
}

} // namespace ferro

/*
 * Wraps a file-based ServiceControlManager, rooted at a folder, in a TServiceManager that lists
 * the services as TServiceInfo objects and lets callers start, stop, pause and continue them and
 * wait for a state. SetActive(true) opens the connection and builds the list. Each TServiceInfo
 * reaches the services through its manager's Connection(), so the manager must be active for any
 * query or control. Status and configuration are cached in each TServiceInfo and reread on every
 * access only when FLive is set. All waits take their limits and their sleep and blocking hooks
 * from the manager's WaitOptions. LockDatabase takes a flock on "database.lock" in the root.
 */
#include "console/service_control.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ferro {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a start waits for the process of a service that has just
// stopped to end.
constexpr int kEndingProcessWait = 10000;

// Uppercases only ASCII letters and leaves other bytes as they are, so names compare
// case-insensitively in ServiceByName. The cast to unsigned char keeps bytes above 127 from
// turning into negative values.
std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return upper;
}

// Uses the passwd entry of the effective user and falls back to the number itself, for example
// "1000", when there is no entry or it has no name.
std::string CurrentUserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name)
                                                         : std::to_string(::geteuid());
}

// What the service reported last, for the message of a wait that gives up.
std::string LastReported(const ServiceStatus& status) {
    // Starts with ". " so it can finish a sentence that has no period, for example "…within 1
    // seconds. The service last reported "start pending" (checkpoint 3, wait hint 0 ms)."
    return ". The service last reported \"" + std::string(ServiceStateText(status.State)) +
           "\" (checkpoint " + std::to_string(status.CheckPoint) + ", wait hint " +
           std::to_string(status.WaitHint) + " ms).";
}

} // namespace

std::string StateName(TServiceState state) {
    return std::string(ServiceStateText(state));
}

// ---------------------------------------------------------------- manager

TServiceManager::TServiceManager(std::string root) : root_(std::move(root)) {}

// SetActive(false) can throw from UnlockDatabase, and a destructor must not let that escape.
TServiceManager::~TServiceManager() {
    try {
        SetActive(false);
    } catch (const std::exception&) {
        // Closing the lock descriptor releases the lock anyway.
    }
}

// Asking for the state the manager is already in does nothing. Only a local machine is accepted,
// and this is checked before any connection is made. If building the list fails, the connection is
// dropped again so that the manager is not left half active.
void TServiceManager::SetActive(bool value) {
    if (value == Active())
        return;
    if (value) {
        if (!FMachineName.empty())
            throw std::runtime_error("The service manager of the machine \"" + FMachineName +
                                     "\" cannot be reached: only the local machine is supported");
        FManager.emplace(root_);
        try {
            RebuildServicesList();
        } catch (...) {
            FManager.reset();
            throw;
        }
    } else {
        // The list is cleared before the connection goes, which destroys every TServiceInfo, so
        // references from Services or ServiceByName go stale.
        FServices.clear();
        if (Locked())
            UnlockDatabase();
        FManager.reset();
    }
}

// The machine name and allow-locking settings can only be changed while the manager is inactive.
void TServiceManager::SetMachineName(const std::string& value) {
    if (Active())
        throw std::runtime_error("Cannot change machine name while active");
    FMachineName = value;
}

void TServiceManager::SetAllowLocking(bool value) {
    if (Active())
        throw std::runtime_error("Cannot change allow locking while active");
    FAllowLocking = value;
}

TServiceInfo& TServiceManager::Services(int index) const {
    if (index < 0 || index >= ServiceCount())
        throw std::out_of_range("Index out of bounds");
    return *FServices[static_cast<std::size_t>(index)];
}

// This is a linear search that returns the first entry whose name matches regardless of ASCII
// case. It throws when no entry matches.
TServiceInfo& TServiceManager::ServiceByName(std::string_view name) const {
    const std::string wanted = Upper(name);
    for (const auto& service : FServices)
        if (Upper(service->ServiceName()) == wanted)
            return *service;
    throw std::runtime_error("Service not found");
}

// Indexes follow the order of the enumeration. Each rebuild replaces every TServiceInfo, so
// references taken earlier go stale.
void TServiceManager::RebuildServicesList() {
    if (!Active())
        throw std::runtime_error("BuildServicesList only works when active");
    FServices.clear();
    const std::vector<EnumServiceStatus> entries = FManager->EnumServices();
    int index = 0;
    for (const EnumServiceStatus& entry : entries)
        FServices.push_back(std::make_unique<TServiceInfo>(*this, index++, entry));
}

// The sort is stable, so services with equal display names keep their enumeration order. Each
// entry keeps the FIndex it was built with, even when its position changes.
void TServiceManager::SortByDisplayName() {
    std::stable_sort(FServices.begin(), FServices.end(), [](const auto& a, const auto& b) {
        return a->DisplayName() < b->DisplayName();
    });
}

void TServiceManager::DeleteService(int) {
    throw std::runtime_error("Not implemented");
}

// The lock is an exclusive, non-blocking flock on the open descriptor, so a second holder gets
// "locked" at once instead of waiting. The file is created when it is missing. O_CLOEXEC keeps the
// descriptor out of programs started later. Calling this again while the lock is held does
// nothing.
void TServiceManager::LockDatabase() {
    if (!FAllowLocking)
        throw std::runtime_error("Locking of the service manager not allowed!");
    if (Locked())
        return;
    const std::string path = root_ + "/database.lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw std::runtime_error("The service database is locked.");
        throw std::system_error(errno, std::generic_category(), "Cannot lock " + path);
    }
    FLock = std::move(fd);
}

void TServiceManager::UnlockDatabase() {
    if (!Locked())
        return;
    // errno is saved before FLock.reset() because closing the descriptor may overwrite it. The
    // descriptor is closed even when the unlock fails.
    const int result = ::flock(FLock.get(), LOCK_UN);
    const int error = errno;
    FLock.reset();
    if (result != 0)
        throw std::system_error(error, std::generic_category(),
                                "Cannot unlock the service database");
}

ServiceControlManager& TServiceManager::Connection() {
    if (!FManager)
        throw std::runtime_error("The service manager is not active");
    return *FManager;
}

// ---------------------------------------------------------------- service

TServiceInfo::TServiceInfo(TServiceManager& manager, int index, const EnumServiceStatus& entry)
    : FIndex(index), FServiceManager(manager), FServiceStatus(entry.Status),
      FServiceName(entry.ServiceName), FDisplayName(entry.DisplayName) {}

void TServiceInfo::QueryStatus() {
    FServiceStatus = FServiceManager.Connection().QueryStatus(FServiceName);
}

// The start type is checked before any field after it is stored. FConfigQueried is set only at the
// end, so a failed read is tried again on the next access.
void TServiceInfo::QueryConfig() {
    const ServiceConfig config = FServiceManager.Connection().QueryConfig(FServiceName);
    // Every service of our service manager runs in a process of its own,
    // under the account of the program that starts it, without a desktop.
    FOwnProcess = true;
    FInteractive = false;
    FStartType = config.StartType;
    switch (FStartType) {
    case TServiceStartup::ssAutomatic:
    case TServiceStartup::ssManual:
    case TServiceStartup::ssDisabled:
        break;
    default:
        throw std::runtime_error("Service Start Type unknown");
    }
    FBinaryPath = config.BinaryPath;
    FUserName = CurrentUserName();
    FConfigQueried = true;
}

void TServiceInfo::SearchDependents() {
    if (FDependentsSearched)
        return;
    FDependents.clear();
    FDependentsSearched = true;
}

int TServiceInfo::DependentCount() {
    SearchDependents();
    return static_cast<int>(FDependents.size());
}

TServiceInfo& TServiceInfo::Dependents(int index) {
    SearchDependents();
    if (index < 0 || index >= static_cast<int>(FDependents.size()))
        throw std::out_of_range("Index out of bounds");
    return *FDependents[static_cast<std::size_t>(index)];
}

// With FLive set, the status is reread on each call; otherwise the cached value is used. A state
// value outside 1 to 7 is rejected.
TServiceState TServiceInfo::State() {
    if (FLive)
        QueryStatus();
    const int value = static_cast<int>(FServiceStatus.State);
    if (value < 1 || value > 7)
        throw std::runtime_error("Service State unknown");
    return FServiceStatus.State;
}

TServiceAccepts TServiceInfo::Accepts() {
    if (FLive)
        QueryStatus();
    return TServiceAccepts(FServiceStatus.ControlsAccepted);
}

// Without FLive, the configuration is read only on the first access to any of these four values.
bool TServiceInfo::OwnProcess() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FOwnProcess;
}

bool TServiceInfo::Interactive() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FInteractive;
}

TServiceStartup TServiceInfo::StartType() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FStartType;
}

std::string TServiceInfo::BinaryPath() {
    if (FLive || !FConfigQueried)
        QueryConfig();
    return FBinaryPath;
}

// The configuration is reread first so that an unchanged start type takes no lock. The lock is
// released on both the success path and the failure path, and LockDatabase throws when locking is
// not allowed.
void TServiceInfo::SetStartType(TServiceStartup value) {
    QueryConfig();
    if (value == FStartType)
        return;
    FServiceManager.LockDatabase();
    try {
        FServiceManager.Connection().ChangeStartType(FServiceName, value);
        FStartType = value;
    } catch (...) {
        FServiceManager.UnlockDatabase();
        throw;
    }
    FServiceManager.UnlockDatabase();
}

void TServiceInfo::ServiceStart(bool wait) {
    ServiceControlManager& connection = FServiceManager.Connection();
    const ServiceWaitOptions& options = FServiceManager.WaitOptions();
    const std::function<void()> start = [&connection, this] { connection.Start(FServiceName); };
    // A service that has just reported stopped may still be ending its
    // process, which holds the service's pid file until it is gone; a new
    // process could not take the file. The start waits for the old process
    // to end and is tried again for a short while.
    const auto deadline =
        Clock::now() + std::min(options.Limit, std::chrono::milliseconds(kEndingProcessWait));
    const auto pause = [&options] {
        if (options.Sleep)
            options.Sleep(options.PollInterval);
        else
            std::this_thread::sleep_for(options.PollInterval);
    };
    const std::string pidFile = ServicePidFilePath(FServiceManager.Root(), FServiceName);
    // A missing pid file means there is no old process to wait for. EWOULDBLOCK on the shared
    // try-lock means the old process still holds the file. The wait stops at the deadline, or as
    // soon as the service leaves the stopped state. The lock is released right away because it is
    // only a probe.
    if (UniqueFd fd(::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC)); fd) {
        while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
               Clock::now() < deadline &&
               connection.QueryStatus(FServiceName).State == TServiceState::ssStopped)
            pause();
        ::flock(fd.get(), LOCK_UN);
    }
    // A start is retried only on AlreadyRunning while the service still reads as stopped and the
    // deadline has not passed. Any other error, or AlreadyRunning for a service that has left
    // stopped, reaches the caller. RunBlocking lets the caller run the start call its own way.
    for (;;) {
        try {
            if (options.RunBlocking)
                options.RunBlocking(start);
            else
                start();
            break;
        } catch (const ServiceError& error) {
            if (error.code() != ServiceErrc::AlreadyRunning || Clock::now() >= deadline ||
                connection.QueryStatus(FServiceName).State != TServiceState::ssStopped)
                throw;
        }
        pause();
    }
    if (wait)
        WaitForState(TServiceState::ssRunning);
}

void TServiceInfo::ServiceStop(bool wait) {
    // Accepts() uses the cached status unless FLive is set.
    if (!Accepts().Contains(saStop))
        throw std::runtime_error("Service cannot be Stopped");
    FServiceManager.Connection().Stop(FServiceName);
    if (wait)
        WaitForState(TServiceState::ssStopped);
}

void TServiceInfo::ServicePause(bool wait) {
    if (!Accepts().Contains(saPauseContinue))
        throw std::runtime_error("Service cannot be paused");
    FServiceManager.Connection().Pause(FServiceName);
    if (wait)
        WaitForState(TServiceState::ssPaused);
}

void TServiceInfo::ServiceContinue(bool wait) {
    if (!Accepts().Contains(saPauseContinue))
        throw std::runtime_error("Service cannot be continued");
    FServiceManager.Connection().Continue(FServiceName);
    if (wait)
        WaitForState(TServiceState::ssRunning);
}

// Each round remembers the checkpoint and allows the service its wait hint, or DefaultWaitHint
// when the hint is 0, polling every PollInterval. Reaching the state returns. A new checkpoint
// starts a fresh round. A hint that runs out on the same checkpoint fails with "did not react".
// For example, with a hint of 2000 ms and a PollInterval of 100 ms, there are up to 20 polls per
// round.
void TServiceInfo::WaitForState(TServiceState state) {
    const ServiceWaitOptions& options = FServiceManager.WaitOptions();
    const auto sleep = [&options](milliseconds time) {
        if (time <= milliseconds::zero())
            return;
        if (options.Sleep)
            options.Sleep(time);
        else
            std::this_thread::sleep_for(time);
    };
    const auto deadline = Clock::now() + options.Limit;
    QueryStatus();
    while (FServiceStatus.State != state) {
        const std::uint32_t checkPoint = FServiceStatus.CheckPoint;
        const milliseconds hint = FServiceStatus.WaitHint != 0
                                      ? milliseconds(FServiceStatus.WaitHint)
                                      : options.DefaultWaitHint;
        // The service has its wait hint to show progress; the state is read
        // every poll interval so that the wait ends as soon as it can.
        const auto hintEnd = Clock::now() + hint;
        for (;;) {
            const auto now = Clock::now();
            // Whole seconds are shown, so a 1500 ms Limit reads "1 seconds". Each sleep is also
            // bounded by the deadline, so this error comes close to Limit.
            if (now >= deadline)
                throw std::runtime_error(
                    "The service did not become " + StateName(state) + " within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(options.Limit).count()) +
                    " seconds" + LastReported(FServiceStatus));
            if (now >= hintEnd)
                break;
            sleep(std::min({options.PollInterval,
                            std::chrono::duration_cast<milliseconds>(hintEnd - now),
                            std::chrono::duration_cast<milliseconds>(deadline - now)}));
            QueryStatus();
            if (FServiceStatus.State == state)
                return;
            if (FServiceStatus.CheckPoint != checkPoint)
                break;
        }
        if (FServiceStatus.CheckPoint == checkPoint)
            throw std::runtime_error("Service did not react within timeframe given" +
                                     LastReported(FServiceStatus));
    }
}

// Pending states are waited out first, so the transitions below start from a stable state. A
// transitional target is rejected only after that wait.
void TServiceInfo::SetState(TServiceState value) {
    if (!FLive)
        QueryStatus();
    switch (State()) {
    case TServiceState::ssStartPending:
    case TServiceState::ssContinuePending:
        WaitForState(TServiceState::ssRunning);
        break;
    case TServiceState::ssStopPending:
        WaitForState(TServiceState::ssStopped);
        break;
    case TServiceState::ssPausePending:
        WaitForState(TServiceState::ssPaused);
        break;
    default:
        break;
    }
    // This value comes from the cache that the waits above have refreshed.
    const TServiceState now = FServiceStatus.State;
    switch (value) {
    case TServiceState::ssStopped:
        if (now != TServiceState::ssStopped)
            ServiceStop(true);
        break;
    case TServiceState::ssRunning:
        if (now == TServiceState::ssStopped)
            ServiceStart(true);
        else if (now == TServiceState::ssPaused)
            ServiceContinue(true);
        break;
    case TServiceState::ssPaused:
        // From stopped, a pause needs a start first. If the pause then fails, the service is
        // stopped again before the error is rethrown.
        if (now == TServiceState::ssStopped) {
            ServiceStart(true);
            try {
                ServicePause(true);
            } catch (...) {
                ServiceStop(true);
                throw;
            }
        } else if (now == TServiceState::ssRunning) {
            ServicePause(true);
        }
        break;
    default:
        throw std::runtime_error("Cannot set a transitional state in TServiceInfo.");
    }
}

} // namespace ferro

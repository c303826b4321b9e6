#pragma once

#include "shared/platform/unique_fd.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ferro {

// Our service manager keeps everything under one root folder:
//   <root>/services/<name>.ini   one registry entry per installed service
//   <root>/run/<key>.pid         the running service's pid file, held under an
//                                exclusive flock for the process's whole life
//   <root>/run/<key>.status      the state the service last reported
// where <key> is the service name case-folded, so that names that differ only
// in letter case denote the same service everywhere.

// The states a service reports, numbered as the Windows service states.
enum class TServiceState {
    ssStopped = 1,
    ssStartPending = 2,
    ssStopPending = 3,
    ssRunning = 4,
    ssContinuePending = 5,
    ssPausePending = 6,
    ssPaused = 7,
};

// Accepted-control bits, numbered as the Windows ones.
enum TServiceAccept : std::uint32_t {
    saStop = 1,
    saPauseContinue = 2,
    saShutdown = 4,
};

// How a service is meant to start, numbered as the Windows start types.
enum class TServiceStartup {
    ssAutomatic = 2,
    ssManual = 3,
    ssDisabled = 4,
};

// A control request that reaches a running service.
enum class ServiceControl { Stop, Pause, Continue };

// A service's state as the controller sees it.
struct ServiceStatus {
    TServiceState State = TServiceState::ssStopped;
    std::uint32_t ControlsAccepted = 0; // TServiceAccept bits
    std::uint32_t CheckPoint = 0;
    std::uint32_t WaitHint = 0; // milliseconds
    pid_t ProcessId = 0;        // 0 while stopped or not yet known
};

// The errors of the service manager, each with the system's own text.
enum class ServiceErrc {
    InvalidName,         // "The format of the specified service name is invalid."
    DoesNotExist,        // "The specified service does not exist as an installed service."
    Exists,              // "The specified service already exists."
    AlreadyRunning,      // "An instance of the service is already running."
    NotActive,           // "The service has not been started."
    Disabled,            // "The service cannot be started, either because it is disabled ..."
    InvalidControl,      // "The requested control is not valid for this service."
    CannotAcceptControl, // "The service cannot accept control messages at this time."
    RequestTimeout,      // "The service did not respond to the start or control request ..."
    ProcessAborted,      // "The process terminated unexpectedly."
    RunningCannotDelete, // "The service is running; stop it before removing it."
    StateUnknown,        // "Service State unknown"
    StartTypeUnknown,    // "Service Start Type unknown"
};

std::string ServiceErrorText(ServiceErrc code);

class ServiceError : public std::runtime_error {
public:
    explicit ServiceError(ServiceErrc code)
        : std::runtime_error(ServiceErrorText(code)), code_(code) {}
    // With what the service's process printed on its standard error.
    ServiceError(ServiceErrc code, std::string output)
        : std::runtime_error(ServiceErrorText(code)), code_(code), output_(std::move(output)) {}
    ServiceErrc code() const { return code_; }
    const std::string& Output() const { return output_; }

private:
    ServiceErrc code_;
    std::string output_;
};

// The root folder: the value of KESTRUM_SERVICE_ROOT when it is set and not
// empty, else kSystemServiceRoot; without trailing "/".
inline constexpr std::string_view kSystemServiceRoot = "/var/lib/kestrum-services";
std::string DefaultServiceRoot();

// The exit code of a service process that ends because its service runs
// already (ServiceError(AlreadyRunning) when it creates its ServiceProcess);
// systemd does not restart a service that ends with it.
inline constexpr int kServiceExitAlreadyRunning = 3;

// Throws ServiceError(InvalidName) unless the name can name a service: 1 to
// 200 bytes of valid UTF-8 without control characters, "/" or "\", not
// starting with ".", and at most 240 bytes once case-folded.
void CheckServiceName(std::string_view name);

// The run files of a service (see above); the name is checked first.
std::string ServicePidFilePath(const std::string& root, std::string_view name);
std::string ServiceStatusFilePath(const std::string& root, std::string_view name);

// The text of a state in the status file ("running", "start pending", ...)
// and back; nothing for a text that names no state.
std::string_view ServiceStateText(TServiceState state);
std::optional<TServiceState> ParseServiceStateText(std::string_view text);

// Blocks SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 in the calling thread and
// receives them through a signal descriptor: SIGTERM and SIGINT ask to stop,
// SIGUSR1 to pause, SIGUSR2 to continue. No handler runs and nothing global
// is kept; the signal mask is the only process state touched.
//
// Create it in the main thread before any other thread starts, so that every
// thread inherits the blocked mask: a process-wide signal that finds a thread
// with the signal unblocked is delivered there with its default action (for
// SIGTERM: the process ends at once). The object is for that one thread.
// When it goes, signals of the set that are pending are discarded and the
// thread's earlier mask comes back.
class ControlSignals {
public:
    ControlSignals();
    ControlSignals(const ControlSignals&) = delete;
    ControlSignals& operator=(const ControlSignals&) = delete;
    ~ControlSignals();

    // The next control request, waiting at most `timeout` (a negative time
    // waits without limit); nothing when none came in time.
    std::optional<ServiceControl> Wait(std::chrono::milliseconds timeout);
    // Readable while a request waits, for callers that poll several
    // descriptors; Wait(0ms) then takes the request.
    int Descriptor() const { return fd_.get(); }

private:
    sigset_t set_{};
    sigset_t previous_{};
    UniqueFd fd_;
};

// The running service's side, created by the service process at its start
// (in the main thread, before other threads: see ControlSignals). It takes
// the pid file under an exclusive flock that the process keeps for its whole
// life, reports start pending, and then writes the pid into the pid file.
// A second instance of the same service fails with
// ServiceError(AlreadyRunning). When the object goes it reports stopped
// (unless the service already did), empties the pid file and releases it.
class ServiceProcess {
public:
    struct Options {
        // The controls the service accepts while running or paused; while
        // start or stop is pending and once stopped it accepts none.
        std::uint32_t ControlsAccepted = saStop | saPauseContinue;
        // The wait hint of pending states that give none of their own.
        std::uint32_t WaitHint = 5000;
        // How long to try for the pid file's lock: a controller that reads
        // the state holds it shared for a moment.
        std::chrono::milliseconds LockWait = std::chrono::seconds(1);
    };

    // Throws ServiceError(InvalidName, AlreadyRunning), std::system_error
    // when the run folder or files cannot be created or written.
    ServiceProcess(std::string root, std::string name);
    ServiceProcess(std::string root, std::string name, Options options);
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess();

    const std::string& Name() const { return name_; }

    // Replaces the status file atomically. A pending state without a wait
    // hint of its own gets Options::WaitHint; other states get none. Safe to
    // call from any thread; throws std::system_error when the file cannot be
    // written.
    void ReportStatus(TServiceState state, std::uint32_t checkPoint = 0,
                      std::optional<std::uint32_t> waitHint = std::nullopt);
    // What was last reported.
    ServiceStatus Status() const;

    // The next control request (see ControlSignals); for the thread that
    // created the object.
    std::optional<ServiceControl> WaitForControl(std::chrono::milliseconds timeout) {
        return signals_.Wait(timeout);
    }
    int ControlDescriptor() const { return signals_.Descriptor(); }

private:
    void WriteStatus(const ServiceStatus& status);

    std::string root_;
    std::string name_;
    Options options_;
    ControlSignals signals_;
    UniqueFd pidFile_;
    mutable std::mutex mutex_;
    ServiceStatus status_;
};

} // namespace ferro

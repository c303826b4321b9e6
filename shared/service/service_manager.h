#pragma once

#include "shared/service/service_status.h"
#include "shared/service/systemd_unit.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// A registry entry. On disk: <root>/services/<ServiceName>.ini, section
// "Service", keys Name, DisplayName, BinaryPath, Arguments (the arguments as
// one command line, split by SplitCommandLine when the service starts) and
// StartType ("automatic", "manual" or "disabled").
struct ServiceConfig {
    std::string ServiceName;
    std::string DisplayName; // the service name when empty
    std::string BinaryPath;  // absolute
    std::vector<std::string> Arguments;
    TServiceStartup StartType = TServiceStartup::ssAutomatic;
};

// One service of a listing.
struct EnumServiceStatus {
    std::string ServiceName;
    std::string DisplayName;
    ServiceStatus Status;
};

// The controller's side of our service manager, for the programs that
// install, list, start and stop services. Names are found ignoring letter
// case. Every operation reads the files afresh: several controllers and the
// services themselves may act at the same time, and the flock on a service's
// pid file is what decides whether it runs.
//
// Where systemd runs, each service also gets a systemd unit (see
// SystemdHost) that starts it at boot while its start type is automatic:
// Install writes and enables it, ChangeStartType enables or disables it,
// Uninstall disables and removes it. A systemctl call that fails throws
// SystemctlError, whose output the caller puts in its log, and leaves the
// registry as it was. Without systemd nothing starts services at boot.
class ServiceControlManager {
public:
    explicit ServiceControlManager(std::string root = DefaultServiceRoot(),
                                   SystemdHost systemd = SystemdHost());

    const std::string& Root() const { return root_; }
    const SystemdHost& Systemd() const { return systemd_; }

    // Registers a service. Fails with ServiceError(InvalidName, Exists: also
    // when a name equal ignoring letter case is installed), with
    // std::invalid_argument for a binary path that is not absolute or a text
    // that cannot be stored (line breaks), std::system_error when the files
    // cannot be written. The entry is written atomically. Where systemd runs
    // the service's unit is written and, for the start type automatic,
    // enabled; it starts the binary with the variables KESTRUM_SERVICE_ROOT
    // (this root, unless it is the system's) and KESTRUM_COMMON_APPDATA (when
    // the caller has it), as Start passes them on. When that fails the entry
    // is removed again (std::runtime_error for a unit of that name that is
    // not ours, SystemctlError).
    void Install(const ServiceConfig& config);
    // Removes the registry entry and the run files, and the service's unit
    // where systemd runs. Fails with ServiceError(DoesNotExist), or
    // ServiceError(RunningCannotDelete) while the service runs (stop it
    // first), SystemctlError (the entry stays).
    void Uninstall(std::string_view name);
    // Every installed service, ordered by service name ignoring letter case.
    std::vector<EnumServiceStatus> EnumServices() const;
    // The entry whose name equals `name` ignoring letter case.
    std::optional<ServiceConfig> FindService(std::string_view name) const;
    // The same; ServiceError(DoesNotExist) when there is none,
    // ServiceError(StartTypeUnknown) for a stored start type we do not know.
    ServiceConfig QueryConfig(std::string_view name) const;
    // Stores the start type; where systemd runs the service's unit is
    // enabled for automatic and disabled otherwise, first (SystemctlError
    // leaves the stored start type as it was).
    void ChangeStartType(std::string_view name, TServiceStartup startType);

    // The service's state. A service whose pid file is not locked by a live
    // process is stopped whatever its status file says; one that holds the
    // lock but has not yet written its status is start pending.
    ServiceStatus QueryStatus(std::string_view name) const;

    // Starts the registered binary with its arguments, detached: its own
    // session, standard input and output on /dev/null, standard error on a
    // small file in memory (16 KiB at most; what goes beyond is dropped), the
    // caller's environment, the folder "/", no descriptors of ours. Returns
    // the service's pid once its process holds the pid file. Fails with
    // ServiceError(DoesNotExist, Disabled, AlreadyRunning), std::system_error
    // when the binary cannot be run, ServiceError(ProcessAborted) with what
    // the process printed on its standard error (Output) when it ends before
    // it takes its pid file, ServiceError(RequestTimeout) when it has not
    // taken it within 30 seconds.
    pid_t Start(std::string_view name);
    // Send stop (SIGTERM), pause (SIGUSR1) and continue (SIGUSR2). They fail
    // with ServiceError(NotActive) when the service is stopped,
    // ServiceError(CannotAcceptControl) while start or stop is pending and
    // ServiceError(InvalidControl) when the service does not accept the
    // control. They return at once; see WaitForState.
    void Stop(std::string_view name);
    void Pause(std::string_view name);
    void Continue(std::string_view name);

    // Polls the state every few milliseconds until it is `state` (true) or
    // `timeout` has passed (false); never waits past the time limit.
    bool WaitForState(std::string_view name, TServiceState state,
                      std::chrono::milliseconds timeout) const;

private:
    std::string ServicesFolder() const { return root_ + "/services"; }
    // The registry file of an installed service; nothing when there is none.
    std::optional<std::string> FindEntry(std::string_view name) const;
    std::string InstalledName(std::string_view name) const;
    void SendControl(std::string_view name, int signal, std::uint32_t needed);
    ServiceUnit UnitOf(const ServiceConfig& config) const;

    std::string root_;
    SystemdHost systemd_;
};

// The arguments as one command line that SplitCommandLine splits back into
// the same arguments.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

} // namespace ferro

#pragma once

#include "shared/platform/unique_fd.h"
#include "shared/service/service_manager.h"
#include "shared/service/service_status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TServiceInfo;

// The controls a service accepts, as a set of TServiceAccept bits; other
// bits are dropped.
class TServiceAccepts {
public:
    TServiceAccepts() = default;
    explicit TServiceAccepts(std::uint32_t bits)
        : bits_(bits & (saStop | saPauseContinue | saShutdown)) {}
    bool Contains(TServiceAccept accept) const { return (bits_ & accept) != 0; }
    std::uint32_t Bits() const { return bits_; }
    bool operator==(const TServiceAccepts&) const = default;

private:
    std::uint32_t bits_ = 0;
};

// How the waits of the control operations pass time. The console waits in a
// local event loop, so that the window goes on painting and answering.
struct ServiceWaitOptions {
    // Sleeps for the given time; a plain sleep when not set.
    std::function<void(std::chrono::milliseconds)> Sleep;
    // Runs a call that can block for a while (starting a service waits for
    // its process); the call itself when not set.
    std::function<void(const std::function<void()>&)> RunBlocking;
    // The wait hint of a service that gives none.
    std::chrono::milliseconds DefaultWaitHint = std::chrono::milliseconds(5000);
    // How often the state is read while a wait hint runs.
    std::chrono::milliseconds PollInterval = std::chrono::milliseconds(100);
    // No wait lasts longer, whatever the service reports.
    std::chrono::milliseconds Limit = std::chrono::seconds(120);
};

// One connection to the service manager and the list of its services.
// Errors are exceptions: std::runtime_error with the texts below, and the
// service manager's own ServiceError and std::system_error.
class TServiceManager {
public:
    // Inactive, no services, locking not allowed, the local machine, the
    // service manager under `root`.
    explicit TServiceManager(std::string root = DefaultServiceRoot());
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;
    ~TServiceManager();

    int ServiceCount() const { return static_cast<int>(FServices.size()); }
    bool Active() const { return FManager.has_value(); }
    // True connects and rebuilds the list; false frees the list, unlocks the
    // database and disconnects. Only the local machine can be reached.
    void SetActive(bool value);
    const std::string& MachineName() const { return FMachineName; }
    void SetMachineName(const std::string& value);
    bool AllowLocking() const { return FAllowLocking; }
    void SetAllowLocking(bool value);
    // "Index out of bounds" outside 0 .. ServiceCount() - 1.
    TServiceInfo& Services(int index) const;
    // The first entry of that service name, letter case ignored; "Service
    // not found" when there is none.
    TServiceInfo& ServiceByName(std::string_view name) const;

    // Reads the list of services again; the entries before are freed.
    void RebuildServicesList();
    // Orders the list by display name (byte order, letter case counts);
    // every entry keeps its Index.
    void SortByDisplayName();
    // Not supported: throws "Not implemented".
    void DeleteService(int index);

    // The lock of the service database, for changes of the configuration.
    void LockDatabase();
    void UnlockDatabase();
    bool Locked() const { return FLock.get() >= 0; }

    // The connection; throws while inactive.
    ServiceControlManager& Connection();
    ServiceWaitOptions& WaitOptions() { return waitOptions_; }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
    std::optional<ServiceControlManager> FManager;
    UniqueFd FLock;
    std::string FMachineName;
    std::vector<std::unique_ptr<TServiceInfo>> FServices;
    bool FAllowLocking = false;
    ServiceWaitOptions waitOptions_;
};

// One service of a TServiceManager's list. Reads go to the values of the
// listing unless Live is set (or, for the configuration, until it was read
// once); the control operations always talk to the service manager.
class TServiceInfo {
public:
    TServiceInfo(TServiceManager& manager, int index, const EnumServiceStatus& entry);

    const std::string& ServiceName() const { return FServiceName; }
    const std::string& DisplayName() const { return FDisplayName; }
    int Index() const { return FIndex; }
    // The account the service runs under; filled by a configuration query.
    const std::string& UserName() const { return FUserName; }
    const ServiceStatus& Status() const { return FServiceStatus; }

    // Our service manager knows no dependencies: none are found.
    int DependentCount();
    TServiceInfo& Dependents(int index);
    TServiceInfo& GetDependent(int index) { return Dependents(index); }

    TServiceState State();
    // Waits out a pending state, then brings the service into `value`
    // (stopped, running or paused); a pending value throws.
    void SetState(TServiceState value);
    bool Live() const { return FLive; }
    void SetLive(bool value) { FLive = value; }
    bool OwnProcess();
    bool Interactive();
    TServiceStartup StartType();
    void SetStartType(TServiceStartup value);
    std::string BinaryPath();
    TServiceAccepts Accepts();

    // The controls; with `wait`, they return once the service reached the
    // state they lead to (see WaitForState).
    void ServiceStart(bool wait);
    void ServiceStop(bool wait);
    void ServicePause(bool wait);
    void ServiceContinue(bool wait);

    // Reads the state until it is `state`. While the service makes progress
    // (its checkpoint changes within its wait hint) the wait goes on, up to
    // the overall limit of the manager's wait options.
    void WaitForState(TServiceState state);

private:
    void QueryStatus();
    void QueryConfig();
    void SearchDependents();

    int FIndex = 0;
    TServiceManager& FServiceManager;
    ServiceStatus FServiceStatus;
    std::string FServiceName;
    std::string FDisplayName;
    bool FDependentsSearched = false;
    std::vector<TServiceInfo*> FDependents;
    bool FLive = false;
    bool FConfigQueried = false;
    bool FOwnProcess = false;
    bool FInteractive = false;
    TServiceStartup FStartType = TServiceStartup::ssManual;
    std::string FBinaryPath;
    std::string FUserName;
};

// The text of a state for messages ("running", "stopped", ...).
std::string StateName(TServiceState state);

} // namespace ferro

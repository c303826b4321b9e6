/*
 * Keeps a registry of services as one ini file each under <root>/services and drives the services
 * through their run files. Install, Uninstall and ChangeStartType rewrite those entries and, where
 * systemd runs, mirror them into units through systemd_. A service's run state comes from its pid
 * and status files: ReadRunStatus takes the flock on the pid file as the sign that a process runs,
 * and trusts the status file only when it names that same pid. Start spawns the binary and polls
 * ReadRunStatus until the new pid holds the lock. Stop, Pause and Continue go through SendControl,
 * which signals only a process it has pinned and then checked again.
 */
#include "shared/service/service_manager.h"

#include "shared/ini/mem_ini.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/exec_and_wait.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/spawn.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ferro {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every registry entry keeps all its keys (Name, DisplayName, BinaryPath, Arguments, StartType)
// under this one section.
constexpr std::string_view kSection = "Service";
constexpr std::string_view kIniExtension = ".ini";
// How long a started process has to take its pid file.
constexpr std::chrono::milliseconds kStartLimit = 30s;
// Start waits this long between reads of the run files, so a service that takes its lock is seen
// within about one interval.
constexpr std::chrono::milliseconds kPollInterval = 10ms;

// One table serves both directions: StartTypeText maps a value to its stored text and
// ParseStartType maps text back, so a new start type needs one new row here.
constexpr std::array<std::pair<TServiceStartup, std::string_view>, 3> kStartTypes = {{
    {TServiceStartup::ssAutomatic, "automatic"},
    {TServiceStartup::ssManual, "manual"},
    {TServiceStartup::ssDisabled, "disabled"},
}};

// Reads errno at the throw, so it must be called right after the failing system call, before
// anything else can change errno.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A value outside the table, such as a cast integer, throws StartTypeUnknown; Install and
// ChangeStartType call this before touching any file, so a bad start type leaves the disk
// unchanged.
std::string_view StartTypeText(TServiceStartup startType) {
    for (const auto& [value, text] : kStartTypes) {
        if (value == startType)
            return text;
    }
    throw ServiceError(ServiceErrc::StartTypeUnknown);
}

// Compares after trimming blanks and ignoring case, so " Manual " reads as ssManual; any other
// text, an empty one included, throws.
TServiceStartup ParseStartType(std::string_view text) {
    for (const auto& [value, name] : kStartTypes) {
        if (SameTextIgnoringCase(name, TrimBlanks(text)))
            return value;
    }
    throw ServiceError(ServiceErrc::StartTypeUnknown);
}

// Needs at least one character before the extension: ".ini" alone is rejected, while "a.INI"
// passes because the tail is compared ignoring ASCII case.
bool HasIniExtension(std::string_view fileName) {
    if (fileName.size() <= kIniExtension.size())
        return false;
    const std::string_view tail = fileName.substr(fileName.size() - kIniExtension.size());
    return EqualsIgnoringAsciiCase(tail, kIniExtension);
}

// Assumes the path ends in the four-character extension, as every path FindEntry returns does;
// "/r/services/Web.INI" gives "Web", keeping the case the file has on disk.
std::string StemOf(const std::string& path) {
    const std::string fileName = std::filesystem::path(path).filename().string();
    return fileName.substr(0, fileName.size() - kIniExtension.size());
}

// A negative value is clamped to 0 before the cast, so -5 reads as 0 instead of wrapping to a huge
// unsigned number; a missing key also gives 0.
std::uint32_t ReadUnsigned(const TMemIniFile& ini, std::string_view key) {
    return static_cast<std::uint32_t>(std::max(0, ini.ReadInteger("Status", key, 0)));
}

// Only the first line counts, trimmed: "1234\nxyz" gives 1234, while "12ab", an empty line, 0, a
// negative number or one too large for pid_t give 0, which callers take as no pid yet.
pid_t ParsePid(std::string_view text) {
    text = TrimBlanks(text.substr(0, text.find('\n')));
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

// The state of the service `name` from its run files (see ServiceStatus).
ServiceStatus ReadRunStatus(const std::string& root, std::string_view name) {
    // The pid file is opened read-only and never created, so a service that never ran gives the
    // default status instead of leaving a file behind.
    const std::string pidPath = ServicePidFilePath(root, name);
    const UniqueFd fd(::open(pidPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return {};
        ThrowErrno("cannot open " + pidPath);
    }
    // A lock we can share is a lock nobody holds exclusively: nobody runs.
    // Ours goes with the descriptor at once; a starting service retries.
    for (;;) {
        // Success means no process holds the file exclusively, so the service is not running; the
        // shared lock goes away when fd closes on return.
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0)
            return {};
        if (errno == EWOULDBLOCK)
            break;
        // EINTR retries the lock; any other error but EWOULDBLOCK throws.
        if (errno != EINTR)
            ThrowErrno("cannot lock " + pidPath);
    }

    std::array<char, 32> buffer{};
    // The pid is read through the same descriptor whose lock was just found held, so it comes from
    // the file that is locked.
    const ssize_t got = ReadFileAt(fd.get(), buffer.data(), buffer.size(), 0);
    ServiceStatus pending;
    pending.State = TServiceState::ssStartPending;
    pending.ProcessId = got > 0 ? ParsePid({buffer.data(), static_cast<std::size_t>(got)}) : 0;
    // Locked but with no pid yet: the owner has the lock and has not finished writing, so the
    // state is start pending with pid 0.
    if (pending.ProcessId == 0)
        return pending; // the service is still taking its pid file

    // The service writes its status before its pid, so a status file that
    // names another process is one the service has not replaced yet.
    TMemIniFile ini;
    // A missing or unreadable status file, or one left from an earlier run naming another pid,
    // keeps the start-pending answer with the real pid.
    if (!ini.LoadFromFile(ServiceStatusFilePath(root, name)) ||
        ini.ReadInteger("Status", "Pid", 0) != pending.ProcessId)
        return pending;
    const auto state = ParseServiceStateText(ini.ReadString("Status", "State", ""));
    // A State text outside the known values throws StateUnknown instead of guessing a state.
    if (!state)
        throw ServiceError(ServiceErrc::StateUnknown);
    ServiceStatus status;
    // A service writes "stopped" just before it lets its lock go: until the
    // lock is free it is still stopping, and a new start would find it
    // running.
    status.State = *state == TServiceState::ssStopped ? TServiceState::ssStopPending : *state;
    status.ControlsAccepted =
        ReadUnsigned(ini, "ControlsAccepted") & (saStop | saPauseContinue | saShutdown);
    status.CheckPoint = ReadUnsigned(ini, "CheckPoint");
    status.WaitHint = ReadUnsigned(ini, "WaitHint");
    status.ProcessId = pending.ProcessId;
    return status;
}

// How much of what a starting service prints on its standard error is kept.
constexpr std::size_t kStartErrorsSize = 16 * 1024;

// A file in memory for the standard error of a service that is starting, so
// that a start that fails can say why. It cannot grow past kStartErrorsSize:
// what the service writes beyond is dropped, so a service that keeps writing
// there for its whole life holds no more memory. Empty when the system has
// no such files; the service's standard error then goes to /dev/null.
UniqueFd StartErrorFile() {
    // The fixed size plus the grow and shrink seals make writes past the end fail instead of
    // extending the file, and F_SEAL_SEAL keeps the seals from being lifted. If creating, sizing
    // or sealing fails the descriptor is emptied, and Start passes an empty one on.
    UniqueFd fd(::memfd_create("service-start-errors", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd && (::ftruncate(fd.get(), static_cast<off_t>(kStartErrorsSize)) != 0 ||
               ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0))
        fd.reset();
    return fd;
}

// What the service wrote to its start error file (up to the first NUL: the
// rest of the file is zeros).
std::string ReadStartErrors(const UniqueFd& fd) {
    if (!fd)
        return {};
    std::string text = ReadFileStart(fd.get(), kStartErrorsSize);
    // The file always holds the full 16 KiB, so the text ends at the first NUL; when there is
    // none, find gives npos and min keeps the whole read.
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

} // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += ' ';
        // An empty argument must be quoted as "" or it would vanish when the line is split.
        if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        // Each pass takes one run of backslashes and the character after it, since the run's
        // length decides how many backslashes to write.
        for (std::size_t i = 0; i < argument.size();) {
            std::size_t end = i;
            while (end < argument.size() && argument[end] == '\\')
                ++end;
            const std::size_t backslashes = end - i;
            if (end == argument.size()) {
                // A run at the very end is doubled so the closing quote added below is not escaped
                // by it.
                line.append(2 * backslashes, '\\');
            } else if (argument[end] == '"') {
                // A run before a quote is doubled plus one escaping the quote: two backslashes and
                // a quote become five backslashes and the quote.
                line.append(2 * backslashes + 1, '\\');
                line += '"';
                ++end;
            } else {
                // Anywhere else backslashes are literal and copied unchanged.
                line.append(backslashes, '\\');
                line += argument[end];
                ++end;
            }
            i = end;
        }
        line += '"';
    }
    return line;
}

ServiceControlManager::ServiceControlManager(std::string root, SystemdHost systemd)
    : root_(std::move(root)), systemd_(std::move(systemd)) {
    // Trailing slashes are stripped so "/srv/x/" and "/srv/x" build the same paths and compare
    // equal in UnitOf; "/" itself is kept, and "///" becomes "/".
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

// The match ignores letter case but the returned path carries the file name as it is on disk,
// which StemOf turns into the installed name; a matching folder or other non-regular entry counts
// as absent.
std::optional<std::string> ServiceControlManager::FindEntry(std::string_view name) const {
    CheckServiceName(name);
    const auto entry = FindEntryIgnoringCase(ServicesFolder(), std::string(name) + ".ini");
    if (!entry)
        return std::nullopt;
    std::string path = ServicesFolder() + "/" + *entry;
    if (!IsRegularFile(path))
        return std::nullopt;
    return path;
}

std::string ServiceControlManager::InstalledName(std::string_view name) const {
    // Maps the caller's spelling onto the installed one, so run file paths are always built from
    // the spelling on disk.
    const auto path = FindEntry(name);
    if (!path)
        throw ServiceError(ServiceErrc::DoesNotExist);
    return StemOf(*path);
}

void ServiceControlManager::Install(const ServiceConfig& config) {
    CheckServiceName(config.ServiceName);
    if (config.BinaryPath.empty() || config.BinaryPath.front() != '/')
        throw std::invalid_argument("The binary path of a service must be absolute: \"" +
                                    config.BinaryPath + "\"");
    for (const std::string& argument : config.Arguments) {
        if (argument.find('\0') != std::string::npos)
            throw std::invalid_argument("A service argument cannot hold a NUL character");
    }
    if (config.BinaryPath.find('\0') != std::string::npos)
        throw std::invalid_argument("The binary path cannot hold a NUL character");
    const std::string_view displayName = TrimBlanks(config.DisplayName);

    TMemIniFile ini;
    ini.WriteString(kSection, "Name", config.ServiceName);
    ini.WriteString(kSection, "DisplayName",
                    displayName.empty() ? config.ServiceName : displayName);
    ini.WriteString(kSection, "BinaryPath", config.BinaryPath);
    ini.WriteString(kSection, "Arguments", JoinCommandLine(config.Arguments));
    ini.WriteString(kSection, "StartType", StartTypeText(config.StartType));

    // The check ignores case, so installing "web" beside "Web.ini" throws Exists.
    if (FindEntry(config.ServiceName))
        throw ServiceError(ServiceErrc::Exists);
    const bool withUnit = systemd_.Runs();
    ServiceUnit unit;
    if (withUnit) {
        // What a unit cannot hold is refused before anything is written.
        unit = UnitOf(config);
        ServiceUnitName(unit.ServiceName);
        ServiceUnitText(unit);
    }
    std::error_code ec;
    std::filesystem::create_directories(ServicesFolder(), ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + ServicesFolder());
    const std::string entry = ServicesFolder() + "/" + config.ServiceName + ".ini";
    // The whole entry appears at once, so a reader sees either no file or a complete one.
    WriteFileAtomically(entry, MemIniToText(ini));
    if (!withUnit)
        return;
    // If the unit cannot be installed the new entry is unlinked and the error rethrown, so the
    // registry does not list a service systemd lacks; a failing unlink here is not reported.
    try {
        systemd_.InstallUnit(unit, config.StartType == TServiceStartup::ssAutomatic);
    } catch (...) {
        ::unlink(entry.c_str());
        throw;
    }
}

ServiceUnit ServiceControlManager::UnitOf(const ServiceConfig& config) const {
    ServiceUnit unit;
    unit.ServiceName = config.ServiceName;
    unit.Description = std::string(TrimBlanks(config.DisplayName));
    unit.BinaryPath = config.BinaryPath;
    unit.Arguments = config.Arguments;
    // What Start passes on with the caller's environment, systemd gets here,
    // as absolute paths: systemd starts the service in the folder "/".
    const auto absolute = [](const std::string& folder) {
        // A relative folder resolves against this process's current folder: "data/../svc" run from
        // /home/u becomes "/home/u/svc".
        return std::filesystem::absolute(folder).lexically_normal().string();
    };
    if (const char* appData = std::getenv("KESTRUM_COMMON_APPDATA"); appData && *appData)
        unit.Environment.emplace_back("KESTRUM_COMMON_APPDATA", absolute(appData));
    // Under the system root the variable is left out, so the service then sees no
    // KESTRUM_SERVICE_ROOT at all.
    if (root_ != kSystemServiceRoot)
        unit.Environment.emplace_back("KESTRUM_SERVICE_ROOT", absolute(root_));
    return unit;
}

void ServiceControlManager::Uninstall(std::string_view name) {
    const auto path = FindEntry(name);
    if (!path)
        throw ServiceError(ServiceErrc::DoesNotExist);
    // Run files carry the installed spelling, so they are found even when the caller's case
    // differs.
    const std::string installed = StemOf(*path);
    // Start and stop pending count as running too, so the refusal comes before systemd or any file
    // is touched.
    if (ReadRunStatus(root_, installed).State != TServiceState::ssStopped)
        throw ServiceError(ServiceErrc::RunningCannotDelete);
    if (systemd_.Runs())
        systemd_.RemoveUnit(installed);
    // Only the entry must go; the status and pid files are removed afterwards and their absence or
    // failure is ignored.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        ThrowErrno("cannot remove " + *path);
    ::unlink(ServiceStatusFilePath(root_, installed).c_str());
    ::unlink(ServicePidFilePath(root_, installed).c_str());
}

std::vector<EnumServiceStatus> ServiceControlManager::EnumServices() const {
    std::vector<EnumServiceStatus> services;
    std::error_code ec;
    std::filesystem::directory_iterator it(ServicesFolder(), ec);
    if (ec) {
        // A missing services folder means nothing was ever installed and gives an empty list;
        // other listing errors throw.
        if (ec == std::errc::no_such_file_or_directory)
            return services;
        throw std::system_error(ec, "cannot list " + ServicesFolder());
    }
    for (const auto& entry : it) {
        const std::string fileName = entry.path().filename().string();
        // Hidden files, files without the extension and non-regular entries are skipped; an error
        // while checking the type skips the entry too.
        if (fileName.front() == '.' || !HasIniExtension(fileName) || !entry.is_regular_file(ec))
            continue;
        EnumServiceStatus service;
        service.ServiceName = fileName.substr(0, fileName.size() - kIniExtension.size());
        try {
            CheckServiceName(service.ServiceName);
        } catch (const ServiceError&) {
            continue; // not a file we wrote
        }
        const TMemIniFile ini(entry.path().string());
        service.DisplayName = ini.ReadString(kSection, "DisplayName", "");
        if (service.DisplayName.empty())
            service.DisplayName = service.ServiceName;
        service.Status = ReadRunStatus(root_, service.ServiceName);
        services.push_back(std::move(service));
    }
    // Folded names decide the order, with the exact name as tie-break, so names differing only in
    // case still sort one way: "Web" before "web".
    std::sort(services.begin(), services.end(), [](const auto& a, const auto& b) {
        const std::string foldedA = FoldCase(a.ServiceName);
        const std::string foldedB = FoldCase(b.ServiceName);
        return foldedA != foldedB ? foldedA < foldedB : a.ServiceName < b.ServiceName;
    });
    return services;
}

std::optional<ServiceConfig> ServiceControlManager::FindService(std::string_view name) const {
    const auto path = FindEntry(name);
    if (!path)
        return std::nullopt;
    TMemIniFile ini;
    // An entry removed or unreadable between FindEntry and this load counts as no service.
    if (!ini.LoadFromFile(*path))
        return std::nullopt;
    ServiceConfig config;
    config.ServiceName = StemOf(*path);
    config.DisplayName = ini.ReadString(kSection, "DisplayName", "");
    if (config.DisplayName.empty())
        config.DisplayName = config.ServiceName;
    config.BinaryPath = ini.ReadString(kSection, "BinaryPath", "");
    config.Arguments = SplitCommandLine(ini.ReadString(kSection, "Arguments", ""));
    // A missing StartType reads as automatic, the same default as ServiceConfig; an unknown text
    // throws StartTypeUnknown.
    config.StartType = ParseStartType(ini.ReadString(kSection, "StartType", "automatic"));
    return config;
}

ServiceConfig ServiceControlManager::QueryConfig(std::string_view name) const {
    auto config = FindService(name);
    if (!config)
        throw ServiceError(ServiceErrc::DoesNotExist);
    return std::move(*config);
}

void ServiceControlManager::ChangeStartType(std::string_view name, TServiceStartup startType) {
    const std::string_view text = StartTypeText(startType);
    const auto path = FindEntry(name);
    TMemIniFile ini;
    if (!path || !ini.LoadFromFile(*path))
        throw ServiceError(ServiceErrc::DoesNotExist);
    // systemd is updated before the file, so a failing systemctl call throws with the stored start
    // type unchanged.
    if (systemd_.Runs())
        systemd_.EnableUnit(StemOf(*path), startType == TServiceStartup::ssAutomatic);
    ini.WriteString(kSection, "StartType", text);
    ini.UpdateFile();
}

ServiceStatus ServiceControlManager::QueryStatus(std::string_view name) const {
    return ReadRunStatus(root_, InstalledName(name));
}

pid_t ServiceControlManager::Start(std::string_view name) {
    const ServiceConfig config = QueryConfig(name);
    if (config.StartType == TServiceStartup::ssDisabled)
        throw ServiceError(ServiceErrc::Disabled);
    // Any state but stopped, pending ones included, counts as already running.
    if (ReadRunStatus(root_, config.ServiceName).State != TServiceState::ssStopped)
        throw ServiceError(ServiceErrc::AlreadyRunning);
    // The stored path is checked again since the entry may have been edited after Install; an
    // empty or relative one fails as ENOENT without spawning.
    if (config.BinaryPath.empty() || config.BinaryPath.front() != '/')
        throw std::system_error(ENOENT, std::generic_category(),
                                "cannot run \"" + config.BinaryPath + "\"");

    const UniqueFd errors = StartErrorFile();
    const pid_t pid = SpawnDetached(config.BinaryPath, config.Arguments, errors.get());
    // The process descriptor lets poll report the child's end. If opening it fails with ESRCH the
    // child is already gone, canWatch is false and the first pass ends the loop; other failures
    // fall back to kill probes.
    const UniqueFd process = OpenProcessDescriptor(pid);
    const bool canWatch = process || errno != ESRCH;
    const auto deadline = SteadyClock::now() + kStartLimit;
    for (;;) {
        const ServiceStatus status = ReadRunStatus(root_, config.ServiceName);
        // Success needs the lock held by this very pid; another instance holding it under a
        // different pid does not count.
        if (status.State != TServiceState::ssStopped && status.ProcessId == pid)
            return pid;
        bool ended = !canWatch;
        if (process) {
            pollfd p{process.get(), POLLIN, 0};
            // poll waits up to one interval and returns a positive count once the process has
            // ended, so it also serves as the loop's sleep.
            ended = ::poll(&p, 1, static_cast<int>(kPollInterval.count())) > 0;
        } else if (canWatch) {
            // Without process descriptors; a zombie would pass for alive
            // until the time limit.
            ended = ::kill(pid, 0) != 0 && errno == ESRCH;
            std::this_thread::sleep_for(kPollInterval);
        }
        if (ended) {
            // Another instance that came first makes ours give up.
            if (status.State != TServiceState::ssStopped && status.ProcessId != 0)
                throw ServiceError(ServiceErrc::AlreadyRunning);
            // Otherwise the abort carries what the child wrote to its start error file, empty when
            // no such file could be made.
            throw ServiceError(ServiceErrc::ProcessAborted, ReadStartErrors(errors));
        }
        // The deadline is checked after each wait, so a child that never takes its lock fails
        // after about 30 seconds; it is not signalled here.
        if (SteadyClock::now() >= deadline)
            throw ServiceError(ServiceErrc::RequestTimeout);
    }
}

void ServiceControlManager::SendControl(std::string_view name, int signal, std::uint32_t needed) {
    const std::string installed = InstalledName(name);
    const ServiceStatus status = ReadRunStatus(root_, installed);
    if (status.State == TServiceState::ssStopped)
        throw ServiceError(ServiceErrc::NotActive);
    if ((status.ControlsAccepted & needed) == 0) {
        // Without the needed bit, a pending start or stop means the service is busy now, while any
        // other state means it does not take this control.
        const bool busy = status.State == TServiceState::ssStartPending ||
                          status.State == TServiceState::ssStopPending;
        throw ServiceError(busy ? ServiceErrc::CannotAcceptControl : ServiceErrc::InvalidControl);
    }
    // Pin the process first, then check that it still holds the pid file:
    // a pid that has been reused since is never signalled.
    const UniqueFd process = OpenProcessDescriptor(status.ProcessId);
    // ENOSYS means the system has no process descriptors and the signal goes by pid alone; any
    // other failure is taken as the process being gone.
    if (!process && errno != ENOSYS)
        throw ServiceError(ServiceErrc::NotActive);
    // Read again after pinning: if the pid was reused in between, the pid file no longer names it
    // or is no longer locked, and nothing is signalled.
    const ServiceStatus again = ReadRunStatus(root_, installed);
    if (again.State == TServiceState::ssStopped || again.ProcessId != status.ProcessId)
        throw ServiceError(ServiceErrc::NotActive);
    if (!SignalProcess(process, status.ProcessId, signal)) {
        // ESRCH here means the process ended after the check, reported like a stopped service.
        if (errno == ESRCH)
            throw ServiceError(ServiceErrc::NotActive);
        ThrowErrno("cannot signal service " + installed);
    }
}

void ServiceControlManager::Stop(std::string_view name) {
    // Stop needs saStop in ControlsAccepted; Pause and Continue below both need saPauseContinue.
    SendControl(name, SIGTERM, saStop);
}

void ServiceControlManager::Pause(std::string_view name) {
    SendControl(name, SIGUSR1, saPauseContinue);
}

void ServiceControlManager::Continue(std::string_view name) {
    SendControl(name, SIGUSR2, saPauseContinue);
}

bool ServiceControlManager::WaitForState(std::string_view name, TServiceState state,
                                         std::chrono::milliseconds timeout) const {
    // A negative timeout is clamped to zero, so the state is still checked once.
    const auto deadline = SteadyClock::now() + std::max(timeout, 0ms);
    for (;;) {
        // QueryStatus resolves the name again each pass, so an uninstall during the wait throws
        // DoesNotExist.
        if (QueryStatus(name).State == state)
            return true;
        const auto now = SteadyClock::now();
        if (now >= deadline)
            return false;
        // Sleeps 20 ms or the time left, whichever is shorter: with 5 ms left it sleeps 5 ms,
        // checks once more at the deadline and then returns false.
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(deadline - now, 20ms));
    }
}

} // namespace ferro

#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferro {

// Where systemd runs, it starts the services of our service manager whose
// start type is automatic at boot, each through a unit of its own that the
// service manager writes, enables, disables and removes. Everything else
// (state, control, the pid and status files) stays with our service manager:
// a service that systemd starts is the same service to it.

// What the unit of a service says.
struct ServiceUnit {
    std::string ServiceName;
    std::string Description; // the display name
    std::string BinaryPath;  // absolute
    std::vector<std::string> Arguments;
    // Variables the service starts with, in this order.
    std::vector<std::pair<std::string, std::string>> Environment;
};

// The unit file's text: the program in the foreground (Type=simple), after
// the network is up, wanted by multi-user.target, stopped with SIGTERM and
// started again when it fails, though neither after a stop (it ends with 0)
// nor when it ends because the service runs already
// (kServiceExitAlreadyRunning). Values are quoted and escaped for systemd,
// which runs the program without a shell. Throws std::invalid_argument for a
// text a unit cannot hold (control characters, a variable name that is not
// one) and for a binary path that is not absolute.
std::string ServiceUnitText(const ServiceUnit& unit);

// The unit's name: the service name with every byte but ASCII letters,
// digits, ":", "_" and "." written as "\xNN" (as systemd-escape writes it),
// and ".service". Throws ServiceError(InvalidName) for a name that gives more
// than the 255 bytes systemd allows.
std::string ServiceUnitName(std::string_view serviceName);

// A systemctl call that failed, with what systemctl wrote.
class SystemctlError : public std::runtime_error {
public:
    // exitCode -1: systemctl could not be run, was ended by a signal or ran
    // past its time limit.
    SystemctlError(std::string command, int exitCode, std::string output);

    // The command as one line, e.g. "systemctl enable Ferrosvc.service".
    const std::string& Command() const { return command_; }
    int ExitCode() const { return exitCode_; }
    const std::string& Output() const { return output_; }

private:
    std::string command_;
    int exitCode_;
    std::string output_;
};

// The systemd of this host as our service manager uses it. Every systemctl
// call gets an argument vector (never a shell), a time limit and its output
// collected: nothing reaches the caller's terminal, and a failure throws
// SystemctlError with the output for the caller's log.
class SystemdHost {
public:
    struct Paths {
        // Present while systemd runs (what sd_booted tests).
        std::string runtimeFolder = "/run/systemd/system";
        std::string unitFolder = "/etc/systemd/system";
        // The program; a name without "/" is searched through PATH.
        std::string systemctl = "systemctl";
    };
    // The defaults, with the folders of KESTRUM_SYSTEMD_RUNTIME and
    // KESTRUM_SYSTEMD_UNIT_FOLDER when they are set and not empty.
    static Paths PathsFromEnvironment();

    explicit SystemdHost(Paths paths = PathsFromEnvironment());

    const Paths& paths() const { return paths_; }
    // Whether systemd runs here; the operations below are for that case.
    bool Runs() const;
    std::string UnitPath(std::string_view serviceName) const;
    // Whether the service has a unit file that the service manager wrote
    // (units of others are never changed or removed).
    bool HasOwnUnit(std::string_view serviceName) const;

    // Writes the unit (replacing an earlier one of ours), reloads systemd's
    // units and enables it when `enabled`. When a step fails the unit is
    // disabled and removed again, and the error is thrown. Fails with
    // std::runtime_error when a unit of that name exists that is not ours,
    // std::system_error when the file cannot be written.
    void InstallUnit(const ServiceUnit& unit, bool enabled);
    // Enables or disables the service's unit; nothing when it has none of
    // ours.
    void EnableUnit(std::string_view serviceName, bool enabled);
    // Disables and removes the service's unit and reloads systemd's units;
    // nothing when it has none of ours. A failed disable keeps the unit.
    void RemoveUnit(std::string_view serviceName);

private:
    void Systemctl(const std::vector<std::string>& arguments) const;

    Paths paths_;
};

} // namespace ferro

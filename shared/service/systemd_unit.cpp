/*
 * Renders systemd unit files for services of the service manager, and installs, enables and
 * removes them through systemctl. ServiceUnitText validates a ServiceUnit and quotes its values
 * for systemd. ServiceUnitName escapes a service name into a unit file name. SystemdHost ties both
 * to a unit folder and a systemctl program. A unit counts as its own only when it is a regular
 * file whose first line starts with the marker. Every systemctl run goes through Systemctl, which
 * turns a failed start or a nonzero exit into SystemctlError. InstallUnit writes the file before
 * reloading and enabling, and undoes those steps when one fails.
 */
#include "shared/service/systemd_unit.h"

#include "shared/platform/atomic_file.h"
#include "shared/platform/exec_and_wait.h"
#include "shared/service/service_status.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

using namespace std::chrono_literals;

// The first line of every unit we write, by which we know our own.
constexpr std::string_view kMarker = "# Written by the Kestrum service manager";
// The limit covers the whole escaped name, ".service" included, and is checked only after
// escaping.
constexpr std::size_t kMaxUnitName = 255;
// systemctl talks to systemd, which may be busy at boot or shutdown.
constexpr std::chrono::milliseconds kSystemctlLimit = 90s;

// Covers bytes 0 to 31 and DEL. The unsigned cast keeps bytes from 0x80 up (UTF-8 text) from
// turning negative, so they pass.
bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A newline in any value would end the unit line and start another, so the first control character
// throws invalid_argument naming the field.
void RefuseControlCharacters(std::string_view text, std::string_view what) {
    for (const char c : text) {
        if (IsControl(c))
            throw std::invalid_argument(std::string(what) +
                                        " of a systemd unit cannot hold control characters");
    }
}

// A value in double quotes as systemd reads it back: backslash escapes,
// "%%" for a literal "%" (specifiers) and, where systemd expands variables,
// "$$" for a literal "$".
std::string Quoted(std::string_view text, bool expandsVariables) {
    // Example with expansion: the text a"b%c$ becomes "a\"b%%c$$". The quote gains a backslash,
    // and % and $ are each written twice.
    std::string quoted = "\"";
    for (const char c : text) {
        // Backslash and quote get a backslash before them. % and an expanded $ are added once here
        // and once more below, which doubles them.
        if (c == '\\' || c == '"')
            quoted += '\\';
        else if (c == '%' || (c == '$' && expandsVariables))
            quoted += c;
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Accepts ASCII letters, digits and underscore only, and no leading digit. For example "1X", ""
// and "NOT A NAME" are refused.
bool IsVariableName(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9'))
        return false;
    for (const char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return true;
}

// Used only for error messages. For example {"enable", "a.service"} gives "systemctl enable
// a.service". The real call passes the vector unjoined.
std::string CommandLine(const std::vector<std::string>& arguments) {
    std::string line = "systemctl";
    for (const std::string& argument : arguments)
        line += " " + argument;
    return line;
}

} // namespace

std::string ServiceUnitText(const ServiceUnit& unit) {
    // The name, path and control-character checks all run before any text is built, so a bad unit
    // throws without a partial result.
    CheckServiceName(unit.ServiceName);
    if (unit.BinaryPath.empty() || unit.BinaryPath.front() != '/')
        throw std::invalid_argument("The binary path of a service must be absolute: \"" +
                                    unit.BinaryPath + "\"");
    RefuseControlCharacters(unit.Description, "The description");
    RefuseControlCharacters(unit.BinaryPath, "The program");
    // ExecStart doubles "$" because systemd expands variables there. Environment values below pass
    // false and keep "$" as it is.
    std::string execStart = Quoted(unit.BinaryPath, true);
    for (const std::string& argument : unit.Arguments) {
        RefuseControlCharacters(argument, "An argument");
        execStart += " " + Quoted(argument, true);
    }

    std::string description;
    // Description is not quoted, so only "%" is doubled: "50% off" becomes "50%% off". An empty
    // description falls back to the service name.
    for (const char c : unit.Description.empty() ? unit.ServiceName : unit.Description) {
        if (c == '%')
            description += '%';
        description += c;
    }

    std::string text;
    // HasOwnUnit recognises units by this prefix on the first line, so it must stay the first
    // thing written.
    text += std::string(kMarker) + " for the service \"" + unit.ServiceName + "\".\n";
    text += "# It is removed when the service is uninstalled.\n";
    text += "[Unit]\n";
    text += "Description=" + description + "\n";
    text += "Wants=network-online.target\n";
    text += "After=network-online.target\n";
    text += "\n";
    text += "[Service]\n";
    text += "Type=simple\n";
    for (const auto& [name, value] : unit.Environment) {
        if (!IsVariableName(name))
            throw std::invalid_argument("\"" + name + "\" cannot name an environment variable");
        RefuseControlCharacters(value, "A variable");
        // Name and value are quoted together as one word, e.g. Environment="V=100%% $x \"q\"".
        text += "Environment=" + Quoted(name + "=" + value, false) + "\n";
    }
    text += "ExecStart=" + execStart + "\n";
    text += "KillSignal=SIGTERM\n";
    text += "Restart=on-failure\n";
    text += "RestartSec=5\n";
    // Stops systemd's on-failure restart when the program exits because another instance already
    // runs.
    text += "RestartPreventExitStatus=" + std::to_string(kServiceExitAlreadyRunning) + "\n";
    text += "\n";
    text += "[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

// Example: "a-b" gives "a\x2db.service", since '-' is byte 0x2d: high nibble 2, low nibble d. Each
// escaped byte costs four characters.
std::string ServiceUnitName(std::string_view serviceName) {
    CheckServiceName(serviceName);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (const char c : serviceName) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '.';
        if (kept) {
            name += c;
            continue;
        }
        // The unsigned cast makes both nibbles fall in 0 to 15 for bytes of 0x80 and above, so
        // kHex is never indexed out of range.
        const auto byte = static_cast<unsigned char>(c);
        name += "\\x";
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    name += ".service";
    // A 61-space name gives 61 × 4 + 8 = 252 bytes and passes. 62 spaces give 256 and throw.
    if (name.size() > kMaxUnitName)
        throw ServiceError(ServiceErrc::InvalidName);
    return name;
}

// With exitCode -1 the message carries no code, only " failed".
SystemctlError::SystemctlError(std::string command, int exitCode, std::string output)
    : std::runtime_error(command + (exitCode >= 0
                                        ? " failed with exit code " + std::to_string(exitCode)
                                        : std::string(" failed"))),
      command_(std::move(command)), exitCode_(exitCode), output_(std::move(output)) {}

SystemdHost::Paths SystemdHost::PathsFromEnvironment() {
    Paths paths;
    // A variable that is set but empty counts as unset and keeps the default.
    if (const char* value = std::getenv("KESTRUM_SYSTEMD_RUNTIME"); value && *value)
        paths.runtimeFolder = value;
    if (const char* value = std::getenv("KESTRUM_SYSTEMD_UNIT_FOLDER"); value && *value)
        paths.unitFolder = value;
    return paths;
}

SystemdHost::SystemdHost(Paths paths) : paths_(std::move(paths)) {}

bool SystemdHost::Runs() const {
    struct stat st {};
    // stat follows links, so a link to a directory also counts as systemd running.
    return ::stat(paths_.runtimeFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SystemdHost::UnitPath(std::string_view serviceName) const {
    return paths_.unitFolder + "/" + ServiceUnitName(serviceName);
}

bool SystemdHost::HasOwnUnit(std::string_view serviceName) const {
    std::string path;
    try {
        // An invalid or overlong name gives false instead of throwing, so callers treat it as
        // having no unit.
        path = UnitPath(serviceName);
    } catch (const ServiceError&) {
        return false; // a name that no unit can have
    }
    // Ours are plain files; a link (a masked unit, say) is somebody else's.
    struct stat st {};
    // lstat does not follow links, so a symlink is refused even when its target carries the
    // marker.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream file(path);
    std::string line;
    // rfind at position 0 is a prefix test. An empty or unreadable file fails getline and gives
    // false.
    return std::getline(file, line) && line.rfind(kMarker, 0) == 0;
}

void SystemdHost::Systemctl(const std::vector<std::string>& arguments) const {
    ProgramOutput result;
    try {
        // Failing to run systemctl (std::system_error) becomes SystemctlError with code -1 and the
        // error text as output.
        result = RunAndCollectOutput(paths_.systemctl, arguments, kSystemctlLimit);
    } catch (const std::system_error& e) {
        throw SystemctlError(CommandLine(arguments), -1, e.what());
    }
    if (result.exitCode != 0)
        throw SystemctlError(CommandLine(arguments), result.exitCode, std::move(result.output));
}

void SystemdHost::InstallUnit(const ServiceUnit& unit, bool enabled) {
    // Name, path and text are all computed first, so an invalid unit throws before anything
    // touches the disk.
    const std::string name = ServiceUnitName(unit.ServiceName);
    const std::string path = UnitPath(unit.ServiceName);
    const std::string text = ServiceUnitText(unit);
    struct stat st {};
    // An existing path that is not ours (a foreign file or any link) is refused. A missing path or
    // an earlier unit of ours goes on and is replaced.
    if (::lstat(path.c_str(), &st) == 0 && !HasOwnUnit(unit.ServiceName))
        throw std::runtime_error("The unit file " + path +
                                 " exists and was not written by the service manager");
    std::error_code ec;
    // create_directories succeeds when the folder already exists. Only a real failure reaches the
    // throw.
    std::filesystem::create_directories(paths_.unitFolder, ec);
    if (ec)
        throw std::system_error(ec, "cannot create " + paths_.unitFolder);
    WriteFileAtomically(path, text, 0644);
    try {
        // systemd must reload before enable can see the new file.
        Systemctl({"daemon-reload"});
        if (enabled)
            Systemctl({"enable", name});
    } catch (...) {
        // Whatever went through is undone as far as it can be.
        const auto quietly = [this](const std::vector<std::string>& arguments) {
            try {
                Systemctl(arguments);
            } catch (const SystemctlError&) {
            }
        };
        // Disabling is only tried when enabling was asked for. After a failed enable the calls are
        // enable, disable, daemon-reload.
        if (enabled)
            quietly({"disable", name});
        ::unlink(path.c_str());
        // Reloads after the unlink so systemd drops the removed unit.
        quietly({"daemon-reload"});
        throw;
    }
}

void SystemdHost::EnableUnit(std::string_view serviceName, bool enabled) {
    // A service without a unit of ours is left alone, with no systemctl call.
    if (HasOwnUnit(serviceName))
        Systemctl({enabled ? "enable" : "disable", ServiceUnitName(serviceName)});
}

void SystemdHost::RemoveUnit(std::string_view serviceName) {
    if (!HasOwnUnit(serviceName))
        return;
    const std::string path = UnitPath(serviceName);
    // Disables before unlinking: a failed disable throws and keeps the file. A file already gone
    // (ENOENT) is not an error.
    Systemctl({"disable", ServiceUnitName(serviceName)});
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
    // Reloads last so systemd forgets the deleted file.
    Systemctl({"daemon-reload"});
}

} // namespace ferro

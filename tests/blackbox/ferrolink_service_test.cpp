// Ferrolink as a service: switches, install and uninstall through our
// service manager, start and stop, the port in use and an unusable root.
#include "ferrolink_harness.h"
#include "shared/ini/ini_file.h"
#include "shared/service/service_manager.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace ferro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Service name given to the service manager; it has to match the file name in
// Folders::RegistryFile, where install is checked to write its entry.
constexpr const char* kService = "Ferrosvc";

// Whether the process (not our child) is gone, or a zombie, within `limit`.
bool ProcessEnds(pid_t pid, std::chrono::milliseconds limit) {
    // The pid belongs to a process that the service manager started, so waitpid cannot watch or
    // reap it. The loop polls every 10 ms instead. It runs both checks once more after the
    // deadline before it returns false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Signal 0 sends nothing and only tests the pid; any failure of kill is taken as the
        // process being gone.
        if (::kill(pid, 0) != 0)
            return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // In /proc/<pid>/stat the state letter follows ") " after the command name. rfind takes
        // the last ')', so a name that itself holds ')' does not shift it. A zombie counts as
        // ended because only its own parent can reap it. If the file cannot be read, the line
        // stays empty and the loop goes on.
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Members are built in declaration order, so temp exists before env takes its path; both folders
// lie inside the one temporary directory.
struct Folders {
    TempDir temp;
    FerrolinkEnvironment env{temp.path() + "/appdata", temp.path() + "/services"};
    std::string RegistryFile() const { return env.serviceRoot + "/services/Ferrosvc.ini"; }
};

// Every argument list here must be refused with exit code 2, a "Ferrolink: " message on stderr and
// nothing on stdout; the trace names the last argument of the failing list.
TEST(FerrolinkService, SwitchErrors) {
    Folders f;
    const std::vector<std::vector<std::string>> wrong = {
        {"/install", "/nosuch"}, {"install"}, {"-install", "-uninstall"}, {"/"}};
    for (const auto& arguments : wrong) {
        SCOPED_TRACE(arguments.back());
        const ProgramResult result = RunFerrolink(f.env, arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("Ferrolink: "), std::string::npos);
        EXPECT_EQ(result.out, "");
    }
    // None of the refused runs may leave a service entry behind.
    EXPECT_FALSE(fs::exists(f.RegistryFile()));
}

TEST(FerrolinkService, InstallAndUninstallInAnyLetterCase) {
    Folders f;
    // Switches match in any letter case and with '-' as well as '/'; install also creates the data
    // folder.
    ProgramResult result = RunFerrolink(f.env, {"-InStAlL"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Service installed successfully\n");
    EXPECT_TRUE(fs::is_directory(f.env.DataFolder()));

    const std::string entry = f.RegistryFile();
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(IniReadString(entry, "Service", "DisplayName", ""), "Kestrum Ferrolink");
    EXPECT_EQ(IniReadString(entry, "Service", "StartType", ""), "automatic");
    // canonical resolves links and relative parts, so the stored path must be the binary's
    // absolute real path.
    EXPECT_EQ(IniReadString(entry, "Service", "BinaryPath", ""),
              fs::canonical(FerrolinkBinary()).string());

    // A second install fails and keeps the entry.
    result = RunFerrolink(f.env, {"/install", "/silent"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("already exists"), std::string::npos);
    EXPECT_TRUE(fs::exists(entry));

    result = RunFerrolink(f.env, {"/UNINSTALL", "/Silent"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // With /silent a successful uninstall prints nothing.
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(entry));

    // A repeated uninstall finds no entry and exits with 1.
    result = RunFerrolink(f.env, {"/uninstall"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("does not exist"), std::string::npos);
}

// The service manager starts the installed binary with the controller's
// environment, so the test's own environment names the folders.
TEST(FerrolinkService, StartPauseContinueStopThroughTheServiceManager) {
    Folders f;
    ::setenv("KESTRUM_COMMON_APPDATA", f.env.appData.c_str(), 1);
    ::setenv("KESTRUM_SERVICE_ROOT", f.env.serviceRoot.c_str(), 1);
    // The manager can only start what is installed, so install comes first.
    ASSERT_EQ(RunFerrolink(f.env, {"/install", "/silent"}).exitCode, 0);
    // The free port goes into Ferrolink.ini in the data folder, written with CR LF lines, before
    // the service starts and reads it.
    const std::uint16_t port = FindFreePort();
    WriteFile(f.env.DataFolder() + "Ferrolink.ini",
              "[Settings]\r\nPort=" + std::to_string(port) + "\r\n");

    // The manager works on the same service root as install, so it finds the entry just written.
    ServiceControlManager manager(f.env.serviceRoot);
    const pid_t pid = manager.Start(kService);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(manager.WaitForState(kService, TServiceState::ssRunning, 60s));
    // The status the manager reports must name the very process that Start returned.
    EXPECT_EQ(manager.QueryStatus(kService).ProcessId, pid);
    const std::string ping = PostRequest(R"({"cmd":"ping"})");
    EXPECT_EQ(SendRaw(port, ping).body, R"({"ok":"1","error":""})");

    // Paused, it goes on answering.
    manager.Pause(kService);
    ASSERT_TRUE(manager.WaitForState(kService, TServiceState::ssPaused, 60s));
    EXPECT_EQ(SendRaw(port, ping).body, R"({"ok":"1","error":""})");
    manager.Continue(kService);
    ASSERT_TRUE(manager.WaitForState(kService, TServiceState::ssRunning, 60s));

    // Uninstall stops the running service first.
    const ProgramResult result = RunFerrolink(f.env, {"/uninstall", "/silent"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists(f.RegistryFile()));
    // After uninstall the process must end, and a ping with a one-second limit must throw because
    // nothing listens on the port any more.
    EXPECT_TRUE(ProcessEnds(pid, 60s));
    EXPECT_THROW(SendRaw(port, ping, 1s), std::runtime_error);
}

TEST(FerrolinkService, ForegroundRunReportsItsStatesAndStopsOnSigintOrSigterm) {
    // Each signal gets a fresh server. Its status file in the service root must read "running"
    // while it serves and "stopped" after the signal. The exit code must be 0.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        FerrolinkProcess server;
        const std::string status =
            ServiceStatusFilePath(server.environment().serviceRoot, kService);
        EXPECT_EQ(IniReadString(status, "Status", "State", ""), "running");
        EXPECT_EQ(server.Stop(signal), 0);
        EXPECT_EQ(IniReadString(status, "Status", "State", ""), "stopped");
    }
}

TEST(FerrolinkService, SecondInstanceUnderTheSameRootRefuses) {
    FerrolinkProcess first;
    // Without arguments the binary runs in the foreground, here under the same folders as the
    // first instance.
    const ProgramResult second = RunFerrolink(first.environment(), {});
    // The code systemd's unit names as no reason for a restart.
    EXPECT_EQ(second.exitCode, kServiceExitAlreadyRunning);
    EXPECT_NE(second.err.find("already running"), std::string::npos);
    // The refused second run leaves the first one answering.
    EXPECT_EQ(first.Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
}

TEST(FerrolinkService, PortInUseIsLoggedAndTheServiceKeepsRunning) {
    FerrolinkProcess first;
    FerrolinkProcess::Options options;
    options.port = first.port();
    // The port is already taken, so the harness must not wait for the second server to listen; it
    // must still be running and log the failed listen.
    options.expectListener = false;
    FerrolinkProcess second(options);

    EXPECT_TRUE(second.Running());
    const std::string log = second.RequestLog();
    EXPECT_NE(log.find(": Error Cannot listen on :: port " + std::to_string(first.port())),
              std::string::npos)
        << log;
    EXPECT_EQ(first.Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
    EXPECT_EQ(second.Stop(), 0);
}

TEST(FerrolinkService, UnusableServiceRootRunsInTheForegroundWithAWarning) {
    TempDir temp;
    WriteFile(temp.path() + "/file", "");
    FerrolinkProcess::Options options;
    // A root below a plain file cannot be created.
    options.environment =
        FerrolinkEnvironment{temp.path() + "/appdata", temp.path() + "/file/root"};
    // A working ping together with the warning in the request log shows the server carrying on
    // without the service root.
    FerrolinkProcess server(options);
    EXPECT_EQ(server.Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
    EXPECT_NE(server.RequestLog().find(": Warning: the service root " + temp.path() +
                                       "/file/root cannot be used"),
              std::string::npos)
        << server.RequestLog();
    EXPECT_EQ(server.Stop(), 0);
}

TEST(FerrolinkService, BadSettingsAreLogged) {
    // Each case starts its own server with one settings line. A value outside its range or an
    // unknown code page must be logged, and the server must still answer a ping.
    const struct {
        std::string line;
        std::string logged;
        bool listens;
    } cases[] = {
        {"ChunkSize=4096", "ChunkSize lies outside 1 to 2047 MB; 2047 MB is used", true},
        {"CodePage=no-such-page", "Error Unknown code page", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FerrolinkProcess::Options options;
        options.settings = {c.line};
        FerrolinkProcess server(options);
        EXPECT_NE(server.RequestLog().find(c.logged), std::string::npos) << server.RequestLog();
        EXPECT_EQ(server.Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
    }
}

// MaxBodyMB=1 allows 1048576 bytes. The 14-character ping padded with 1048562 spaces is exactly
// that and is served; one more space gives 413. The request log stays empty through both requests.
TEST(FerrolinkService, BodyLimitComesFromTheSettings) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxBodyMB=1"};
    FerrolinkProcess server(options);
    const std::string ping = R"({"cmd":"ping"})";
    // Spaces after the closing brace are JSON whitespace, so the padded body still parses as the
    // ping.
    const std::string fits = ping + std::string(1048576 - ping.size(), ' ');
    EXPECT_EQ(server.Post(fits).body, R"({"ok":"1","error":""})");
    const HttpReply over = server.Post(fits + " ");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(server.RequestLog(), "");
}

} // namespace
} // namespace ferro

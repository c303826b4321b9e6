// Ferrolink /install and /uninstall on a host where systemd runs (a fake
// systemctl on PATH that records its calls, temporary runtime and unit
// folders) and where it does not; the settings file's mode; a service that
// systemd would start is the same service to our service manager.
#include "fake_systemctl.h"
#include "ferrolink_harness.h"
#include "shared/ini/ini_file.h"
#include "shared/service/service_manager.h"
#include "shared/service/systemd_unit.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kService = "Ferrosvc";

// Temporary folders for Ferrolink and a fake systemd. Ferrolink gets this
// process's environment (see RunFerrolink), so PATH leads to the fake
// systemctl and the two variables name the systemd folders.
class FerrolinkInstallTest : public ::testing::Test {
protected:
    FerrolinkInstallTest() { fs::create_directories(runtimeFolder); }

    std::string Unit() const { return unitFolder + "/Ferrosvc.service"; }
    std::string RegistryFile() const { return env.serviceRoot + "/services/Ferrosvc.ini"; }
    std::string RequestLog() const {
        const std::string log = env.DataFolder() + "log.txt";
        return fs::exists(log) ? ReadAll(log) : std::string();
    }
    // The unit that /install writes for this test's folders.
    std::string ExpectedUnit() const {
        return ServiceUnitText(
            {kService,
             "Kestrum Ferrolink",
             fs::canonical(FerrolinkBinary()).string(),
             {},
             {{"KESTRUM_COMMON_APPDATA", env.appData}, {"KESTRUM_SERVICE_ROOT", env.serviceRoot}}});
    }

    TempDir temp;
    FerrolinkEnvironment env{temp.path() + "/appdata", temp.path() + "/services"};
    FakeSystemctl systemctl{temp.path() + "/fake"};
    std::string runtimeFolder = temp.path() + "/run-systemd";
    std::string unitFolder = temp.path() + "/units";
    ScopedVariable path{"PATH", systemctl.BinFolder() + ":" + std::getenv("PATH")};
    ScopedVariable runtime{"KESTRUM_SYSTEMD_RUNTIME", runtimeFolder};
    ScopedVariable units{"KESTRUM_SYSTEMD_UNIT_FOLDER", unitFolder};
};

TEST_F(FerrolinkInstallTest, InstallWritesAndEnablesTheUnitUninstallRemovesIt) {
    ProgramResult result = RunFerrolink(env, {"/install"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Service installed successfully\n");
    EXPECT_EQ(result.err, ""); // systemctl's chatter is not shown
    EXPECT_EQ(systemctl.Calls(),
              (std::vector<std::string>{"daemon-reload", "enable Ferrosvc.service"}));
    EXPECT_EQ(ReadAll(Unit()), ExpectedUnit());
    EXPECT_EQ(IniReadString(RegistryFile(), "Service", "StartType", ""), "automatic");

    systemctl.ForgetCalls();
    result = RunFerrolink(env, {"-uninstall", "-silent"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(systemctl.Calls(),
              (std::vector<std::string>{"disable Ferrosvc.service", "daemon-reload"}));
    EXPECT_FALSE(fs::exists(Unit()));
    EXPECT_FALSE(fs::exists(RegistryFile()));
    EXPECT_EQ(RequestLog(), "");
}

TEST_F(FerrolinkInstallTest, FailedSystemctlIsLoggedAndTheInstallUndone) {
    systemctl.FailOn("enable");
    ProgramResult result = RunFerrolink(env, {"/install", "/silent"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Ferrolink: systemctl enable Ferrosvc.service failed with exit "
                              "code 1; its output is in the request log " +
                              env.DataFolder() + "log.txt"),
              std::string::npos)
        << result.err;
    const std::string log = RequestLog();
    for (const std::string logged :
         {": Error systemctl enable Ferrosvc.service failed with exit code 1\r\n",
          ": systemctl: Failed to enable unit: Access denied\r\n",
          ": systemctl: See the system logs for details.\r\n"})
        EXPECT_NE(log.find(logged), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Unit()));
    EXPECT_FALSE(fs::exists(RegistryFile()));

    // Installed, a failing disable keeps the service and its unit.
    fs::remove(temp.path() + "/fake/fail-enable");
    ASSERT_EQ(RunFerrolink(env, {"/install", "/silent"}).exitCode, 0);
    systemctl.FailOn("disable");
    result = RunFerrolink(env, {"/uninstall", "/silent"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(RequestLog().find(": Error systemctl disable Ferrosvc.service failed"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(Unit()));
    EXPECT_TRUE(fs::exists(RegistryFile()));
}

TEST_F(FerrolinkInstallTest, WithoutSystemdInstallAndUninstallCallNothing) {
    fs::remove(runtimeFolder);
    ASSERT_EQ(RunFerrolink(env, {"/install", "/silent"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(RegistryFile()));
    ASSERT_EQ(RunFerrolink(env, {"/uninstall", "/silent"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(RegistryFile()));
    EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(unitFolder));
}

TEST_F(FerrolinkInstallTest, SettingsFileIsReadableByOwnerAndDataFolderGroupOnly) {
    fs::remove(runtimeFolder);
    const std::string settings = env.DataFolder() + "Ferrolink.ini";
    // Where we may, the data folder gets a group that is not ours.
    fs::create_directories(env.DataFolder());
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(env.DataFolder().c_str(), 0, 65534), 0);
    }
    ASSERT_EQ(RunFerrolink(env, {"/install", "/silent"}).exitCode, 0);
    EXPECT_EQ(ModeOf(settings), 0640u);
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(settings.c_str(), &file), 0);
    ASSERT_EQ(::stat(env.DataFolder().c_str(), &folder), 0);
    EXPECT_EQ(file.st_gid, folder.st_gid);
    EXPECT_EQ(file.st_uid, ::geteuid());

    // An existing file keeps its content and loses what other users had.
    ASSERT_EQ(RunFerrolink(env, {"/uninstall", "/silent"}).exitCode, 0);
    WriteFile(settings, "[Settings]\r\nPassword=secret\r\n");
    ::chmod(settings.c_str(), 0666);
    ASSERT_EQ(RunFerrolink(env, {"/install", "/silent"}).exitCode, 0);
    EXPECT_EQ(ModeOf(settings), 0660u);
    EXPECT_EQ(IniReadString(settings, "Settings", "Password", ""), "secret");
}

// What systemd starts is the installed program without switches, with the
// unit's environment: the service in the foreground, as FerrolinkProcess
// runs it. Our service manager sees it running, and its stop ends it with 0,
// which Restart=on-failure does not undo.
TEST_F(FerrolinkInstallTest, ServiceStartedInTheForegroundIsTheInstalledService) {
    fs::remove(runtimeFolder);
    ASSERT_EQ(RunFerrolink(env, {"/install", "/silent"}).exitCode, 0);
    FerrolinkProcess::Options options;
    options.environment = env;
    FerrolinkProcess server(options);

    ServiceControlManager manager(env.serviceRoot);
    ASSERT_TRUE(manager.WaitForState(kService, TServiceState::ssRunning, 60s));
    EXPECT_EQ(manager.QueryStatus(kService).ProcessId, server.pid());

    manager.Stop(kService);
    EXPECT_TRUE(manager.WaitForState(kService, TServiceState::ssStopped, 60s));
    EXPECT_EQ(server.Stop(0, 60s), 0);
}

} // namespace
} // namespace ferro

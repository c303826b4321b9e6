/*
 * Tests unit rendering and name escaping, then drives ServiceControlManager with a SystemdHost
 * whose folders and systemctl are temporary. The fake systemctl records each call as one line and
 * can be made to fail per verb. Each managed test checks three things after success, a failed call
 * or a foreign unit: the recorded calls, the unit file left on disk and the manager's own entry.
 */
#include "fake_systemctl.h"
#include "shared/service/service_manager.h"
#include "shared/service/systemd_unit.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace ferro {
namespace {

using Startup = TServiceStartup;

// getline drops each newline, so a trailing newline adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line of `text` that starts with `key` + "=".
std::string LineOf(const std::string& text, const std::string& key) {
    // The first matching line wins. No match gives an empty string, which the expected lines never
    // equal.
    for (const std::string& line : Lines(text)) {
        if (line.rfind(key + "=", 0) == 0)
            return line;
    }
    return {};
}

ServiceUnit FerrolinkUnit() {
    // One environment value holds a space, so the fixture also shows how such a value is quoted.
    return {"Ferrosvc",
            "Kestrum Ferrolink",
            "/opt/kestrum/bin/Ferrolink",
            {},
            {{"KESTRUM_COMMON_APPDATA", "/srv/kestrum data"},
             {"KESTRUM_SERVICE_ROOT", "/srv/kestrum-services"}}};
}

TEST(ServiceUnitText, MatchesTheFixtureLineByLine) {
    const auto expected = Lines(ReadAll(FERRO_SERVICE_TESTDATA "/Ferrosvc.service"));
    const auto actual = Lines(ServiceUnitText(FerrolinkUnit()));
    // Walks to the longer length. Surplus or absent lines show as "(missing)" or "(none)",
    // numbered from 1.
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        EXPECT_EQ(i < actual.size() ? actual[i] : "(missing)",
                  i < expected.size() ? expected[i] : "(none)")
            << "line " << i + 1;
    }
}

TEST(ServiceUnitText, QuotesWhatSystemdWouldReadOtherwise) {
    const struct {
        std::string binary;
        std::vector<std::string> arguments;
        std::string description;
        std::string execStart;
        std::string descriptionLine;
    } cases[] = {
        {"/opt/my app/Ferrolink",
         {},
         "",
         R"(ExecStart="/opt/my app/Ferrolink")",
         "Description=svc"},
        {R"(/opt/100%/$HOME/"q"/back\slash)",
         {},
         "50% off",
         R"(ExecStart="/opt/100%%/$$HOME/\"q\"/back\\slash")",
         "Description=50%% off"},
        {"/bin/x",
         {"--mode", "a b", "", "%n;$x"},
         "d",
         R"(ExecStart="/bin/x" "--mode" "a b" "" "%%n;$$x")",
         "Description=d"},
    };
    for (const auto& c : cases) {
        // Every case shares this variable. Its expected line doubles "%" but keeps "$", since
        // Environment does not expand variables.
        ServiceUnit unit{"svc", c.description, c.binary, c.arguments, {{"V", "100% $x \"q\""}}};
        const std::string text = ServiceUnitText(unit);
        EXPECT_EQ(LineOf(text, "ExecStart"), c.execStart);
        EXPECT_EQ(LineOf(text, "Description"), c.descriptionLine);
        EXPECT_EQ(LineOf(text, "Environment"), R"(Environment="V=100%% $x \"q\"")");
    }

    // Each unit is refused for one reason: a relative path, a control character in the path,
    // description, argument or value, a space in a name, or a leading digit.
    const ServiceUnit refused[] = {
        {"svc", "", "relative/Ferrolink", {}, {}},
        {"svc", "", "/bin/line\nbreak", {}, {}},
        {"svc", "two\nlines", "/bin/x", {}, {}},
        {"svc", "", "/bin/x", {"tab\there"}, {}},
        {"svc", "", "/bin/x", {}, {{"V", "a\nb"}}},
        {"svc", "", "/bin/x", {}, {{"NOT A NAME", "x"}}},
        {"svc", "", "/bin/x", {}, {{"1X", "x"}}},
    };
    for (const ServiceUnit& unit : refused)
        EXPECT_THROW(ServiceUnitText(unit), std::invalid_argument) << unit.BinaryPath;
}

TEST(ServiceUnitName, EscapesAsSystemdEscapeDoes) {
    const struct {
        std::string service;
        std::string unit;
    } cases[] = {
        {"Ferrosvc", "Ferrosvc.service"},
        {"Kestrum Ferrolink", R"(Kestrum\x20Ferrolink.service)"},
        {"a-b:c_d.e", R"(a\x2db:c_d.e.service)"},
        {"Dienst\u00fc", R"(Dienst\xc3\xbc.service)"},
    };
    // ':' , '_' and '.' are kept while '-' is escaped. The UTF-8 letter's two bytes are each
    // escaped.
    for (const auto& c : cases)
        EXPECT_EQ(ServiceUnitName(c.service), c.unit);
    std::string spaces;
    for (int i = 0; i < 61; ++i)
        spaces += "\\x20";
    EXPECT_EQ(ServiceUnitName(std::string(61, ' ')), spaces + ".service"); // 252 bytes
    // 62 spaces pass 255 bytes, and the empty name and "a/b" also end in InvalidName.
    for (const std::string& name : {std::string(62, ' '), std::string(), std::string("a/b")}) {
        try {
            ServiceUnitName(name);
            ADD_FAILURE() << name.size();
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.code(), ServiceErrc::InvalidName);
        }
    }
}

// Our service manager on a host where systemd runs: a runtime folder that
// exists, a unit folder and the fake systemctl, all temporary.
class SystemdServiceManagerTest : public ::testing::Test {
protected:
    SystemdServiceManagerTest() {
        // The runtime folder must exist for Runs to report systemd. ForgetCalls makes each test
        // start with no recorded calls.
        std::filesystem::create_directories(paths.runtimeFolder);
        systemctl.ForgetCalls();
    }

    std::string Unit() const { return paths.unitFolder + "/Ferrosvc.service"; }
    void Install(Startup startType) {
        manager.Install({"Ferrosvc", "Kestrum Ferrolink", "/bin/true", {}, startType});
    }

    TempDir dir;
    FakeSystemctl systemctl{dir.path() + "/fake"};
    // Aggregate order: runtime folder, unit folder, then the fake program.
    SystemdHost::Paths paths{dir.path() + "/run-systemd", dir.path() + "/units",
                             systemctl.Program()};
    // Declared after `paths` and `systemctl`, which must exist first because members initialise in
    // declaration order.
    ServiceControlManager manager{dir.path() + "/root", SystemdHost(paths)};
};

TEST_F(SystemdServiceManagerTest, InstallWritesAndEnablesTheUnitUninstallRemovesIt) {
    // Automatic start gives a reload, then an enable.
    Install(Startup::ssAutomatic);
    EXPECT_EQ(systemctl.Calls(),
              (std::vector<std::string>{"daemon-reload", "enable Ferrosvc.service"}));
    const std::string unit = ReadAll(Unit());
    EXPECT_EQ(LineOf(unit, "ExecStart"), R"(ExecStart="/bin/true")");
    // The manager adds its service root to the unit's environment.
    EXPECT_NE(unit.find("Environment=\"KESTRUM_SERVICE_ROOT=" + dir.path() + "/root\"\n"),
              std::string::npos)
        << unit;
    EXPECT_EQ(ModeOf(Unit()), 0644u);

    systemctl.ForgetCalls();
    // Uninstalling under another letter case still finds the unit, and calls disable before the
    // reload.
    manager.Uninstall("FERROSVC");
    EXPECT_EQ(systemctl.Calls(),
              (std::vector<std::string>{"disable Ferrosvc.service", "daemon-reload"}));
    EXPECT_FALSE(std::filesystem::exists(Unit()));
    EXPECT_FALSE(manager.FindService("Ferrosvc"));
}

TEST_F(SystemdServiceManagerTest, StartTypeChangesKeepTheUnitEnabledToMatch) {
    // Manual start only reloads. Below, only automatic enables, while disabled and manual both
    // disable, one call each.
    Install(Startup::ssManual);
    EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{"daemon-reload"});
    const struct {
        Startup startType;
        const char* call;
    } changes[] = {
        {Startup::ssAutomatic, "enable Ferrosvc.service"},
        {Startup::ssDisabled, "disable Ferrosvc.service"},
        {Startup::ssAutomatic, "enable Ferrosvc.service"},
        {Startup::ssManual, "disable Ferrosvc.service"},
    };
    for (const auto& change : changes) {
        systemctl.ForgetCalls();
        manager.ChangeStartType("ferrosvc", change.startType);
        EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{change.call});
        EXPECT_EQ(manager.QueryConfig("Ferrosvc").StartType, change.startType);
    }
}

TEST_F(SystemdServiceManagerTest, FailedSystemctlCallsChangeNothing) {
    // With enable failing, the rollback calls disable and reload, removes the file and leaves no
    // entry.
    systemctl.FailOn("enable");
    try {
        Install(Startup::ssAutomatic);
        ADD_FAILURE() << "installed";
    } catch (const SystemctlError& e) {
        EXPECT_EQ(e.Command(), "systemctl enable Ferrosvc.service");
        EXPECT_EQ(e.ExitCode(), 1);
        EXPECT_EQ(e.Output(), "Failed to enable unit: Access denied\n"
                              "See the system logs for details.\n");
        EXPECT_STREQ(e.what(), "systemctl enable Ferrosvc.service failed with exit code 1");
    }
    EXPECT_EQ(systemctl.Calls(),
              (std::vector<std::string>{"daemon-reload", "enable Ferrosvc.service",
                                        "disable Ferrosvc.service", "daemon-reload"}));
    EXPECT_FALSE(std::filesystem::exists(Unit()));
    EXPECT_FALSE(manager.FindService("Ferrosvc"));

    // Installed while enabling works; a failing disable keeps entry and unit.
    std::filesystem::remove(dir.path() + "/fake/fail-enable");
    // Enable works again here. Then a failing disable blocks both the start type change and the
    // uninstall, so the entry, the old start type and the unit all stay.
    Install(Startup::ssAutomatic);
    systemctl.FailOn("disable");
    EXPECT_THROW(manager.ChangeStartType("Ferrosvc", Startup::ssManual), SystemctlError);
    EXPECT_EQ(manager.QueryConfig("Ferrosvc").StartType, Startup::ssAutomatic);
    EXPECT_THROW(manager.Uninstall("Ferrosvc"), SystemctlError);
    EXPECT_TRUE(manager.FindService("Ferrosvc"));
    EXPECT_TRUE(std::filesystem::exists(Unit()));
}

TEST_F(SystemdServiceManagerTest, UnitsOfOthersAreNeverTouched) {
    std::filesystem::create_directories(paths.unitFolder);
    const std::string foreign = "[Service]\nExecStart=/usr/sbin/other\n";
    // A foreign file at the unit path makes install throw and register nothing.
    WriteFile(Unit(), foreign);
    EXPECT_THROW(Install(Startup::ssAutomatic), std::runtime_error);
    EXPECT_FALSE(manager.FindService("Ferrosvc"));
    // A link (a masked unit, say) is never ours.
    const std::string link = paths.unitFolder + "/linked.service";
    // A link to that file is refused as well, and stays pointing where it did.
    std::filesystem::create_symlink(Unit(), link);
    EXPECT_THROW(manager.Install({"linked", "", "/bin/true", {}, Startup::ssManual}),
                 std::runtime_error);
    EXPECT_EQ(std::filesystem::read_symlink(link), Unit());

    // Registered while systemd did not run, a service has no unit of ours to
    // change, nor has one whose name no unit can have.
    SystemdHost::Paths none = paths;
    // Entries are made through a host without systemd, in the same root, and then changed through
    // the systemd manager. The seventy dashes escape to 288 bytes, past 255. So neither name has a
    // unit of ours, and no call is made.
    none.runtimeFolder = dir.path() + "/no-systemd";
    const std::string longName(70, '-');
    for (const std::string& name : {std::string("Ferrosvc"), longName}) {
        ServiceControlManager{dir.path() + "/root", SystemdHost(none)}.Install(
            {name, "", "/bin/true", {}, Startup::ssManual});
        manager.ChangeStartType(name, Startup::ssAutomatic);
        manager.Uninstall(name);
    }
    EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{});
    EXPECT_EQ(ReadAll(Unit()), foreign);
}

TEST_F(SystemdServiceManagerTest, WithoutSystemdNothingIsWrittenOrCalled) {
    // Without the runtime folder Runs is false: no systemctl call, and not even the unit folder is
    // created.
    std::filesystem::remove(paths.runtimeFolder);
    Install(Startup::ssAutomatic);
    manager.ChangeStartType("Ferrosvc", Startup::ssManual);
    manager.Uninstall("Ferrosvc");
    EXPECT_EQ(systemctl.Calls(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(paths.unitFolder));
}

TEST(SystemdHost, FoldersComeFromTheEnvironment) {
    {
        // nullopt unsets the variables, and the defaults come back. Below, an empty value counts
        // as unset as well.
        const ScopedVariable runtime("KESTRUM_SYSTEMD_RUNTIME", std::nullopt);
        const ScopedVariable units("KESTRUM_SYSTEMD_UNIT_FOLDER", std::nullopt);
        const SystemdHost::Paths paths = SystemdHost::PathsFromEnvironment();
        EXPECT_EQ(paths.runtimeFolder, "/run/systemd/system");
        EXPECT_EQ(paths.unitFolder, "/etc/systemd/system");
        EXPECT_EQ(paths.systemctl, "systemctl");
    }
    const ScopedVariable runtime("KESTRUM_SYSTEMD_RUNTIME", "/tmp/runtime");
    const ScopedVariable units("KESTRUM_SYSTEMD_UNIT_FOLDER", "");
    const SystemdHost::Paths paths = SystemdHost::PathsFromEnvironment();
    EXPECT_EQ(paths.runtimeFolder, "/tmp/runtime");
    EXPECT_EQ(paths.unitFolder, "/etc/systemd/system");
}

} // namespace
} // namespace ferro

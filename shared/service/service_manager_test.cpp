/*
 * Exercises the service manager against a fake service program run under a temporary root. It
 * covers the registry of installed services, case-insensitive lookup, name checks, the start,
 * pause, continue and stop cycle, detachment of the started process, and how crashes, stale run
 * files and failed starts are reported. The fixture makes this process a child subreaper so that
 * detached services are reparented to it. TearDown then kills and collects whatever each test left
 * running. Small helpers turn a thrown ServiceError into its code and read a process's state and
 * links from /proc.
 */
#include "shared/platform/confine.h"
#include "shared/platform/exec_and_wait.h"
#include "shared/service/service_manager.h"
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using State = TServiceState;

// Used only as an upper bound: tests that expect a timeout use short waits of their own and check
// only that they stayed under this.
constexpr auto kLimit = 60s; // for states that must come: only a hang takes so long

// Runs the call and gives the code of the ServiceError it throws.
template <typename F>
std::optional<ServiceErrc> ErrorOf(F&& call) {
    // An exception other than ServiceError is not caught here, so it reaches the test and fails
    // it.
    try {
        call();
    } catch (const ServiceError& e) {
        return e.code();
    }
    // A call that does not throw gives nullopt, so comparing the result with any error code fails
    // instead of passing.
    return std::nullopt;
}

// The one-letter process state of /proc/<pid>/stat ('Z' for a zombie); 0
// when the process is gone.
char ProcessState(pid_t pid) {
    // Once the process is gone the /proc entry is missing, the stream fails, getline fails and 0
    // comes back.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' is
    // searched for; the state letter sits two characters after it, past one space.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return 0;
    return line[line.rfind(')') + 2];
}

// The error_code overload does not throw, so a path that is not a symlink or cannot be read gives
// an empty string.
std::string LinkTarget(const std::string& path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

// Services of the fake service program under a temporary root. This process
// becomes the reaper of the detached services so that it can watch them turn
// into zombies and collect them; whatever a test leaves running is killed.
class ServiceManagerTest : public ::testing::Test {
protected:
    // PR_SET_CHILD_SUBREAPER makes orphaned descendants, such as the services once their
    // intermediate parent exits, become children of this process, so tests can see them as zombies
    // and waitpid them.
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void TearDown() override {
        // One 30-second deadline is shared by all services, so a service that never reaches
        // stopped cannot stall teardown without end.
        const auto until = Clock::now() + 30s;
        for (const auto& service : manager.EnumServices()) {
            for (;;) {
                const ServiceStatus status = manager.QueryStatus(service.ServiceName);
                if (status.State == State::ssStopped || Clock::now() >= until)
                    break;
                // The pid is killed again every 5 ms until QueryStatus reports stopped; a pid of 0
                // gives nothing to kill.
                if (status.ProcessId > 0)
                    ::kill(status.ProcessId, SIGKILL);
                std::this_thread::sleep_for(5ms);
            }
        }
        // Collects, without blocking, every child that has already ended, including the services
        // killed above, so no zombie outlives the test.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Passes the root, the service's own name and a mode string to the fake program; the start
    // type is manual unless given.
    void InstallFake(const std::string& name, const std::string& mode,
                     TServiceStartup startType = TServiceStartup::ssManual) {
        manager.Install({name,
                         name + " display",
                         FERRO_FAKE_SERVICE,
                         {"--root", dir.path(), "--name", name, "--mode", mode},
                         startType});
    }

    // Declared before manager, so the temporary root exists when manager is built from its path
    // and is removed only after manager is destroyed.
    TempDir dir;
    // A host without systemd, whatever runs here (see systemd_unit_test).
    ServiceControlManager manager{
        dir.path(), SystemdHost({dir.path() + "/no-systemd", "/nonexistent", "false"})};
};

TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
    // Each case is joined into one line and split back. The cases cover an empty list, empty
    // arguments, whitespace, quotes, backslashes next to and away from quotes, and shell
    // characters that must stay literal.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"plain", "--mode", "normal"},
        {""},
        {"two words", "\ttab", "trailing "},
        {R"(say "hi")", R"(")", R"("")"},
        {R"(C:\dir\)", R"(back\\slashes)", R"(end\)", R"(quote\"mix)", R"(\\server\share\ x)"},
        {"$HOME", ";", "|", "*", "'single'"},
    };
    for (const auto& arguments : cases) {
        const std::string line = JoinCommandLine(arguments);
        EXPECT_EQ(SplitCommandLine(line), arguments) << line;
    }
}

TEST(CheckServiceName, AcceptsNamesThatCanBeFileNames) {
    // Spaces, a single letter and non-ASCII UTF-8 are all allowed.
    for (const std::string name : {"Ferrosvc", "Kestrum Ferrolink", "a", "Dienst-ü.1"})
        EXPECT_NO_THROW(CheckServiceName(name)) << name;
    std::string growsWhenFolded; // 200 bytes that fold to 600
    for (int i = 0; i < 100; ++i)
        growsWhenFolded += "\u0390";
    // Each breaks a different rule: empty, a leading dot, a path separator, a control character
    // (an embedded NUL among them), invalid UTF-8, more than 200 bytes, or more than 240 bytes
    // after case folding.
    const std::vector<std::string> invalid = {"",
                                              ".",
                                              "..",
                                              ".hidden",
                                              "a/b",
                                              "a\\b",
                                              "tab\tname",
                                              "line\nbreak",
                                              std::string("nul\0x", 5),
                                              "\xff\xfe",
                                              std::string(201, 'x'),
                                              growsWhenFolded};
    for (const std::string& name : invalid) {
        EXPECT_EQ(ErrorOf([&] { CheckServiceName(name); }), ServiceErrc::InvalidName)
            << QuoteName(name);
    }
}

// Install, enumeration, case-insensitive lookup, start-type change and uninstall, all working on
// the registry files without starting anything.
TEST_F(ServiceManagerTest, RegistryInstallsListsFindsAndRemoves) {
    EXPECT_TRUE(manager.EnumServices().empty());
    const ServiceConfig config{"Ferrosvc",
                               "Kestrum Ferrolink",
                               "/opt/kestrum/Ferrolink",
                               {"two words", R"(q"uote)", ""},
                               TServiceStartup::ssAutomatic};
    manager.Install(config);
    manager.Install({"alpha", "", "/bin/true", {}, TServiceStartup::ssDisabled});

    // The entries come back sorted without regard to case: 'alpha' precedes 'Ferrosvc' although in
    // plain byte order 'F' (0x46) sorts before 'a' (0x61).
    const auto services = manager.EnumServices();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].ServiceName, "alpha");
    EXPECT_EQ(services[0].DisplayName, "alpha"); // an empty display name is the name
    EXPECT_EQ(services[1].ServiceName, "Ferrosvc");
    EXPECT_EQ(services[1].DisplayName, "Kestrum Ferrolink");
    EXPECT_EQ(services[1].Status.State, State::ssStopped);

    // A lookup in any letter case gives back the name as it was installed.
    const ServiceConfig found = manager.QueryConfig("FERROSVC");
    EXPECT_EQ(found.ServiceName, "Ferrosvc");
    EXPECT_EQ(found.DisplayName, config.DisplayName);
    EXPECT_EQ(found.BinaryPath, config.BinaryPath);
    EXPECT_EQ(found.Arguments, config.Arguments);
    EXPECT_EQ(found.StartType, TServiceStartup::ssAutomatic);
    // The registry file takes the name as installed, not a folded key, and its text begins with
    // the [Service] section.
    EXPECT_EQ(ReadAll(dir.path() + "/services/Ferrosvc.ini").rfind("[Service]", 0), 0u);

    manager.ChangeStartType("ferrosvc", TServiceStartup::ssManual);
    EXPECT_EQ(manager.QueryConfig("Ferrosvc").StartType, TServiceStartup::ssManual);

    manager.Uninstall("ferroSVC");
    EXPECT_FALSE(manager.FindService("Ferrosvc"));
    EXPECT_EQ(manager.EnumServices().size(), 1u);
}

// No rejected install may change the existing entry's file or add an entry.
TEST_F(ServiceManagerTest, RegistryRefusesWhatItCannotKeep) {
    manager.Install({"Ferrosvc", "", "/bin/true", {}, TServiceStartup::ssAutomatic});
    const std::string before = ReadAll(dir.path() + "/services/Ferrosvc.ini");

    EXPECT_EQ(ErrorOf([&] {
                  // A name that differs only in case counts as the same service.
                  manager.Install({"FERROSVC", "", "/bin/false", {}});
              }),
              ServiceErrc::Exists);
    EXPECT_EQ(ErrorOf([&] {
                  manager.Install({"../x", "", "/bin/true", {}});
              }),
              ServiceErrc::InvalidName);
    // A relative or empty binary path, and a newline in the display name or an argument, are
    // refused with std::invalid_argument rather than a ServiceError.
    for (const ServiceConfig& bad : {
             ServiceConfig{"rel", "", "bin/true", {}},
             ServiceConfig{"empty", "", "", {}},
             ServiceConfig{"broken", "two\nlines", "/bin/true", {}},
             ServiceConfig{"arg", "", "/bin/true", {"line\nbreak"}},
         }) {
        EXPECT_THROW(manager.Install(bad), std::invalid_argument) << bad.ServiceName;
        EXPECT_FALSE(manager.FindService(bad.ServiceName)) << bad.ServiceName;
    }
    EXPECT_EQ(ErrorOf([&] {
                  // 9 matches none of the start types (2, 3 and 4).
                  manager.Install({"typo", "", "/bin/true", {}, static_cast<TServiceStartup>(9)});
              }),
              ServiceErrc::StartTypeUnknown);
    EXPECT_EQ(ReadAll(dir.path() + "/services/Ferrosvc.ini"), before);
    EXPECT_EQ(manager.EnumServices().size(), 1u);

    // Every operation on a name that is not installed reports DoesNotExist.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager.Uninstall("missing"); },
             [&] { manager.QueryConfig("missing"); },
             [&] { manager.QueryStatus("missing"); },
             [&] { manager.Start("missing"); },
             [&] { manager.Stop("missing"); },
             [&] { manager.ChangeStartType("missing", TServiceStartup::ssManual); },
         })
        EXPECT_EQ(ErrorOf(call), ServiceErrc::DoesNotExist);

    // A hand-written entry whose start type is not a known word is only found to be invalid when
    // it is read.
    WriteFile(dir.path() + "/services/odd.ini",
              "[Service]\nBinaryPath=/bin/true\nStartType=boot\n");
    EXPECT_EQ(ErrorOf([&] { manager.QueryConfig("odd"); }), ServiceErrc::StartTypeUnknown);
}

TEST_F(ServiceManagerTest, RunsThroughStartPauseContinueAndStop) {
    InstallFake("Ferrosvc", "normal");
    // Start accepts any letter case and returns the pid of the service process.
    const pid_t pid = manager.Start("ferrosvc");
    ASSERT_TRUE(manager.WaitForState("Ferrosvc", State::ssRunning, kLimit));

    const ServiceStatus running = manager.QueryStatus("Ferrosvc");
    EXPECT_EQ(running.ProcessId, pid);
    // The default ServiceProcess options accept stop plus pause and continue, so a running service
    // reports both bits, 1 | 2 = 3.
    EXPECT_EQ(running.ControlsAccepted, saStop | saPauseContinue);
    // The pid file holds the pid and a newline, as ServiceProcess writes it.
    EXPECT_EQ(ReadAll(ServicePidFilePath(dir.path(), "Ferrosvc")), std::to_string(pid) + "\n");
    EXPECT_EQ(ErrorOf([&] { manager.Start("Ferrosvc"); }), ServiceErrc::AlreadyRunning);
    EXPECT_EQ(ErrorOf([&] { manager.Uninstall("Ferrosvc"); }), ServiceErrc::RunningCannotDelete);

    manager.Pause("Ferrosvc");
    EXPECT_TRUE(manager.WaitForState("Ferrosvc", State::ssPaused, kLimit));
    manager.Continue("Ferrosvc");
    EXPECT_TRUE(manager.WaitForState("Ferrosvc", State::ssRunning, kLimit));
    manager.Stop("Ferrosvc");
    EXPECT_TRUE(manager.WaitForState("Ferrosvc", State::ssStopped, kLimit));
    // Once the service has stopped, both Stop and Pause give NotActive rather than InvalidControl.
    EXPECT_EQ(ErrorOf([&] { manager.Stop("Ferrosvc"); }), ServiceErrc::NotActive);
    EXPECT_EQ(ErrorOf([&] { manager.Pause("Ferrosvc"); }), ServiceErrc::NotActive);

    // Stopped for good, it starts again as a new process.
    const pid_t again = manager.Start("Ferrosvc");
    EXPECT_NE(again, pid);
    EXPECT_TRUE(manager.WaitForState("Ferrosvc", State::ssRunning, kLimit));
}

// Checks that the started service runs in a session of its own, has "/" as its working directory,
// and holds no descriptor it inherited from the process that started it.
TEST_F(ServiceManagerTest, StartedServiceIsDetachedFromItsStarter) {
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0); // inheritable on purpose
    InstallFake("Ferrosvc", "normal");
    const pid_t pid = manager.Start("Ferrosvc");
    const std::string proc = "/proc/" + std::to_string(pid);

    // A session of its own, led by the intermediate process that has ended,
    // so the service can never gain a controlling terminal.
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_NE(::getsid(pid), pid);
    EXPECT_EQ(LinkTarget(proc + "/cwd"), "/");
    // The /proc link of the pipe's read end as this process sees it, of the form pipe:[inode]; no
    // descriptor of the service may point at the same pipe.
    const std::string leaked = LinkTarget("/proc/self/fd/" + std::to_string(leak[0]));
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
        const std::string target = LinkTarget(fd.path().string());
        // Each entry in the fd folder is named by its descriptor number.
        const int number = std::stoi(fd.path().filename().string());
        // Standard error goes to the small file in memory that tells why a
        // start failed.
        if (number <= 1) {
            // Standard input and standard output must both be /dev/null.
            EXPECT_EQ(target, "/dev/null") << number;
        } else if (number == 2) {
            EXPECT_TRUE(target.starts_with("/memfd:service-start-errors")) << target;
        }
        // This check applies to every descriptor, including any above 2.
        EXPECT_NE(target, leaked) << number;
    }
    ::close(leak[0]);
    ::close(leak[1]);
}

// stop-only accepts only stop, so pause and continue are refused at once; ignore-pause accepts
// pause but never acts on it, so the wait for paused runs out.
TEST_F(ServiceManagerTest, ControlsTheServiceDoesNotTakeFailOrComeToNothing) {
    InstallFake("stoponly", "stop-only");
    InstallFake("deaf", "ignore-pause");
    manager.Start("stoponly");
    manager.Start("deaf");
    ASSERT_TRUE(manager.WaitForState("stoponly", State::ssRunning, kLimit));
    ASSERT_TRUE(manager.WaitForState("deaf", State::ssRunning, kLimit));

    EXPECT_EQ(ErrorOf([&] { manager.Pause("stoponly"); }), ServiceErrc::InvalidControl);
    EXPECT_EQ(ErrorOf([&] { manager.Continue("stoponly"); }), ServiceErrc::InvalidControl);

    manager.Pause("deaf");
    const auto before = Clock::now();
    // WaitForState returns false when the timeout passes rather than throwing; the time checks
    // show that it waited the full 300 ms and did not hang.
    EXPECT_FALSE(manager.WaitForState("deaf", State::ssPaused, 300ms));
    const auto waited = Clock::now() - before;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, kLimit);
    // A pause that is never answered leaves the reported state as it was.
    EXPECT_EQ(manager.QueryStatus("deaf").State, State::ssRunning);
}

TEST_F(ServiceManagerTest, ServiceThatNeverReportsRunningStaysStartPending) {
    InstallFake("slow", "never-running");
    const pid_t pid = manager.Start("slow");
    // Queried right after Start, the status is still start pending, so Start does not wait for the
    // service to report running.
    const ServiceStatus status = manager.QueryStatus("slow");
    EXPECT_EQ(status.State, State::ssStartPending);
    EXPECT_EQ(status.ProcessId, pid);
    // 5000 ms is the default wait hint that ServiceProcess gives to pending states, and start
    // pending accepts no controls.
    EXPECT_EQ(status.WaitHint, 5000u);
    EXPECT_EQ(status.ControlsAccepted, 0u);

    const auto before = Clock::now();
    EXPECT_FALSE(manager.WaitForState("slow", State::ssRunning, 400ms));
    const auto waited = Clock::now() - before;
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, kLimit);
    // A stop during start pending gives CannotAcceptControl, not NotActive, because the process is
    // alive.
    EXPECT_EQ(ErrorOf([&] { manager.Stop("slow"); }), ServiceErrc::CannotAcceptControl);
}

TEST_F(ServiceManagerTest, CrashedServiceIsStoppedWhateverItsFilesSay) {
    // In crash mode the service dies when asked to pause; it must then read as stopped even though
    // its process is an unreaped zombie and its files still name it as running.
    InstallFake("Ferrosvc", "crash");
    const pid_t pid = manager.Start("Ferrosvc");
    ASSERT_TRUE(manager.WaitForState("Ferrosvc", State::ssRunning, kLimit));
    manager.Pause("Ferrosvc"); // it dies without cleaning up
    ASSERT_TRUE(manager.WaitForState("Ferrosvc", State::ssStopped, kLimit));

    // The dead process is still our uncollected zombie and its files still
    // name it as running.
    EXPECT_EQ(ProcessState(pid), 'Z');
    EXPECT_NE(ReadAll(ServiceStatusFilePath(dir.path(), "Ferrosvc")).find("State=running"),
              std::string::npos);
    EXPECT_EQ(ReadAll(ServicePidFilePath(dir.path(), "Ferrosvc")), std::to_string(pid) + "\n");
    // A zombie holds no open descriptors, so the pid file's lock is already released while the
    // status file still says running.
    const ServiceStatus status = manager.QueryStatus("Ferrosvc");
    EXPECT_EQ(status.State, State::ssStopped);
    EXPECT_EQ(status.ProcessId, 0);
    EXPECT_EQ(ErrorOf([&] { manager.Stop("Ferrosvc"); }), ServiceErrc::NotActive);
    EXPECT_EQ(manager.EnumServices().at(0).Status.State, State::ssStopped);

    // This process, as subreaper, collects the zombie itself here rather than leaving it to
    // TearDown.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_NE(manager.Start("Ferrosvc"), pid);
    EXPECT_TRUE(manager.WaitForState("Ferrosvc", State::ssRunning, kLimit));
}

TEST_F(ServiceManagerTest, LeftoverFilesOfAnEndedRunDoNotFoolIt) {
    InstallFake("Ferrosvc", "normal");
    // Files as a run leaves them when it is killed, naming a pid that now
    // belongs to another live process: this test.
    std::filesystem::create_directories(dir.path() + "/run");
    // This test's own pid is alive but holds no lock on the pid file, so the service must still
    // read as stopped and start normally.
    const std::string self = std::to_string(::getpid());
    WriteFile(ServicePidFilePath(dir.path(), "Ferrosvc"), self + "\n");
    WriteFile(ServiceStatusFilePath(dir.path(), "Ferrosvc"),
              "[Status]\nState=running\nControlsAccepted=3\nPid=" + self + "\n");

    EXPECT_EQ(manager.QueryStatus("Ferrosvc").State, State::ssStopped);
    EXPECT_EQ(ErrorOf([&] { manager.Stop("Ferrosvc"); }), ServiceErrc::NotActive);
    const pid_t pid = manager.Start("Ferrosvc");
    ASSERT_TRUE(manager.WaitForState("Ferrosvc", State::ssRunning, kLimit));
    EXPECT_EQ(manager.QueryStatus("Ferrosvc").ProcessId, pid);
}

// Start failures: an exec error comes back as std::system_error with its errno, an early exit as
// ProcessAborted, and a disabled service as Disabled; each leaves the service stopped.
TEST_F(ServiceManagerTest, StartFailsClearlyWhenNoServiceComesUp) {
    const std::string notExecutable = dir.path() + "/plain.txt";
    WriteFile(notExecutable, "text");
    manager.Install({"missing", "", dir.path() + "/no-such-program", {}});
    manager.Install({"plain", "", notExecutable, {}});
    const struct {
        const char* name;
        int error;
    } systemErrors[] = {{"missing", ENOENT}, {"plain", EACCES}};
    for (const auto& c : systemErrors) {
        try {
            manager.Start(c.name);
            ADD_FAILURE() << c.name << " started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.name;
        }
    }

    InstallFake("quitter", "exit");
    InstallFake("off", "normal", TServiceStartup::ssDisabled);
    // In exit mode the process ends before it reports running.
    EXPECT_EQ(ErrorOf([&] { manager.Start("quitter"); }), ServiceErrc::ProcessAborted);

    // A process that ends early: the error carries what it printed on its
    // standard error, and only that.
    const std::string talker = dir.path() + "/talker.sh";
    // Only standard error is kept: the "chatter" line on standard output goes to /dev/null and
    // must not show up in Output().
    WriteFile(talker, "#!/bin/sh\necho chatter\necho 'Ferrolink: cannot take the pid file' >&2\n"
                      "exit 1\n");
    ASSERT_EQ(::chmod(talker.c_str(), 0755), 0);
    manager.Install({"talker", "", talker, {}});
    try {
        manager.Start("talker");
        ADD_FAILURE() << "talker started";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.code(), ServiceErrc::ProcessAborted);
        EXPECT_EQ(e.Output(), "Ferrolink: cannot take the pid file\n");
    }
    // What it keeps is bounded, however much the process writes.
    const std::string flood = dir.path() + "/flood.sh";
    // Writes 100000 'x' bytes to standard error; exactly 16 KiB, 16384 bytes, of them is kept.
    WriteFile(flood, "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' x >&2\nexit 1\n");
    ASSERT_EQ(::chmod(flood.c_str(), 0755), 0);
    manager.Install({"flood", "", flood, {}});
    try {
        manager.Start("flood");
        ADD_FAILURE() << "flood started";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.Output(), std::string(16 * 1024, 'x'));
    }
    // off was installed disabled.
    EXPECT_EQ(ErrorOf([&] { manager.Start("off"); }), ServiceErrc::Disabled);
    // No failed start may leave its service in any state but stopped.
    for (const char* name : {"missing", "plain", "quitter", "off"})
        EXPECT_EQ(manager.QueryStatus(name).State, State::ssStopped) << name;
}

} // namespace
} // namespace ferro

/*
 * Tests the running side of a service and what it reports. The tests cover state names and their
 * parsing, how the default service root is taken from the environment, and ControlSignals, which
 * blocks the control signals while it lives and turns pending ones into Stop, Pause and Continue
 * requests. They also cover ServiceProcess: its pid file, its lock against a second instance and
 * its status reports, each read back through a ServiceControlManager in the same process. The
 * signal checks read the calling thread's mask with pthread_sigmask, both while a ControlSignals
 * exists and after it is gone.
 */
#include "shared/service/service_manager.h"
#include "shared/service/service_status.h"
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using State = TServiceState;

// Reads the calling thread's mask without changing it: SIG_SETMASK with a null new set only fills
// `mask`.
bool Blocked(int signal) {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    // sigismember gives -1 for an invalid signal, so only an exact 1 counts as blocked.
    return sigismember(&mask, signal) == 1;
}

TEST(ServiceStateText, NamesEveryStateAndReadsItBack) {
    // Round trip for each value from 1 to 7: name the state, parse the name, and expect the same
    // value back. The value is streamed so a failure says which one.
    for (int value = 1; value <= 7; ++value) {
        const auto state = static_cast<TServiceState>(value);
        EXPECT_EQ(ParseServiceStateText(ServiceStateText(state)), state) << value;
    }
    EXPECT_EQ(ServiceStateText(State::ssStartPending), "start pending");
    // Parsing is exact. An empty text, another letter case, a trailing space and a bare number are
    // each refused with an empty result.
    for (const char* text : {"", "Running", "running ", "4"})
        EXPECT_FALSE(ParseServiceStateText(text)) << text;
}

TEST(DefaultServiceRoot, TakesTheEnvironmentOrTheSystemFolder) {
    // The cases show that an unset variable and an empty one both give the system folder. Trailing
    // slashes are trimmed, except that "/" stays "/".
    const struct {
        const char* value; // nullptr: unset
        const char* root;
    } cases[] = {
        {nullptr, "/var/lib/kestrum-services"},
        {"", "/var/lib/kestrum-services"},
        {"/tmp/svc-root//", "/tmp/svc-root"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        if (c.value == nullptr)
            ::unsetenv("KESTRUM_SERVICE_ROOT");
        else
            ::setenv("KESTRUM_SERVICE_ROOT", c.value, 1);
        // A null char pointer must not be streamed, so the unset case prints "(unset)" instead.
        EXPECT_EQ(DefaultServiceRoot(), c.root) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("KESTRUM_SERVICE_ROOT");
}

TEST(ControlSignals, TurnsSignalsIntoRequestsAndRestoresTheMask) {
    // Precondition: SIGTERM starts unblocked. Otherwise the check after the block could not tell a
    // restored mask from one that was never changed.
    ASSERT_FALSE(Blocked(SIGTERM));
    {
        ControlSignals signals;
        // Constructing ControlSignals blocks SIGTERM, so the kill below stays pending for Wait
        // instead of ending the test process.
        EXPECT_TRUE(Blocked(SIGTERM));
        const struct {
            int signal;
            ServiceControl control;
        } cases[] = {
            {SIGTERM, ServiceControl::Stop},
            {SIGINT, ServiceControl::Stop},
            {SIGUSR1, ServiceControl::Pause},
            {SIGUSR2, ServiceControl::Continue},
        };
        for (const auto& c : cases) {
            // Each signal is sent to this process and stays pending until Wait takes it. The 60s
            // timeout is only a ceiling against a hang.
            ASSERT_EQ(::kill(::getpid(), c.signal), 0);
            EXPECT_EQ(signals.Wait(60s), c.control) << c.signal;
        }

        // With nothing pending, Wait returns empty after no less than its timeout, and well before
        // the 60s bound.
        const auto before = Clock::now();
        EXPECT_FALSE(signals.Wait(100ms));
        EXPECT_GE(Clock::now() - before, 100ms);
        EXPECT_LT(Clock::now() - before, 60s);

        // Left unread: going away must not let it end this process.
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    }
    // Reaching this line shows the SIGTERM left pending did not end the process when the mask was
    // restored.
    EXPECT_FALSE(Blocked(SIGTERM));
    EXPECT_FALSE(Blocked(SIGUSR1));
}

// The running side seen through the controller, in one process: the lock
// conflict between two open files of the pid file is the same as between
// two processes.
class ServiceProcessTest : public ::testing::Test {
protected:
    // The entry is for manual start, so nothing runs /bin/false. The test process itself plays the
    // running service, as the pid file holding getpid shows.
    void SetUp() override {
        manager.Install({"Ferrosvc", "", "/bin/false", {}, TServiceStartup::ssManual});
    }

    TempDir dir;
    // Members are initialised in declaration order, so `dir` exists before the manager takes its
    // path.
    ServiceControlManager manager{dir.path()};
};

TEST_F(ServiceProcessTest, ReportsItsStateAndHoldsThePidFile) {
    const std::string self = std::to_string(::getpid());
    const std::string pidFile = ServicePidFilePath(dir.path(), "Ferrosvc");
    {
        // Constructing the service writes its pid and a newline to the pid file. It reports start
        // pending with a 5000 ms hint and no accepted controls.
        ServiceProcess service(dir.path(), "Ferrosvc");
        EXPECT_EQ(ReadAll(pidFile), self + "\n");
        ServiceStatus status = manager.QueryStatus("Ferrosvc");
        EXPECT_EQ(status.State, State::ssStartPending);
        EXPECT_EQ(status.ProcessId, ::getpid());
        EXPECT_EQ(status.ControlsAccepted, 0u);
        EXPECT_EQ(status.WaitHint, 5000u);

        // Each row gives what is reported (state, checkpoint, optional hint) and what must be read
        // back. An explicit 8000 hint is kept. Without a hint, pending states get 5000 and steady
        // states get 0. Stop and pause/continue are accepted only while running, pause pending or
        // paused.
        const struct {
            State state;
            std::uint32_t checkPoint;
            std::optional<std::uint32_t> hint;
            std::uint32_t accepted;
            std::uint32_t waitHint;
        } reports[] = {
            {State::ssStartPending, 2, 8000, 0, 8000},
            {State::ssRunning, 0, std::nullopt, saStop | saPauseContinue, 0},
            {State::ssPausePending, 1, std::nullopt, saStop | saPauseContinue, 5000},
            {State::ssPaused, 0, std::nullopt, saStop | saPauseContinue, 0},
            {State::ssStopPending, 3, std::nullopt, 0, 5000},
        };
        for (const auto& r : reports) {
            service.ReportStatus(r.state, r.checkPoint, r.hint);
            status = manager.QueryStatus("Ferrosvc");
            EXPECT_EQ(status.State, r.state);
            EXPECT_EQ(status.CheckPoint, r.checkPoint);
            EXPECT_EQ(status.ControlsAccepted, r.accepted);
            EXPECT_EQ(status.WaitHint, r.waitHint);
        }

        // A second instance, even under another spelling, gets no lock.
        ServiceProcess::Options quick;
        // A short lock wait, so the refused second instance fails after about 50 ms.
        quick.LockWait = 50ms;
        try {
            // The name differs only in letter case and still hits the held lock.
            ServiceProcess second(dir.path(), "FERROSVC", quick);
            ADD_FAILURE() << "a second instance runs";
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.code(), ServiceErrc::AlreadyRunning);
        }
        // The refused instance must leave the first one's pid file as it was.
        EXPECT_EQ(ReadAll(pidFile), self + "\n");
    }
    // After destruction the state reads stopped, the pid file is empty and the status file holds
    // "State=stopped".
    EXPECT_EQ(manager.QueryStatus("Ferrosvc").State, State::ssStopped);
    EXPECT_EQ(ReadAll(pidFile), "");
    EXPECT_NE(ReadAll(ServiceStatusFilePath(dir.path(), "Ferrosvc")).find("State=stopped"),
              std::string::npos);

    // Once the first instance is gone, the lock can be taken again, here under yet another
    // spelling.
    ServiceProcess next(dir.path(), "ferrosvc");
    EXPECT_EQ(manager.QueryStatus("Ferrosvc").State, State::ssStartPending);
}

TEST_F(ServiceProcessTest, RefusesNamesAndFoldersItCannotUse) {
    // A name with a path part is refused with ServiceError.
    EXPECT_THROW(ServiceProcess(dir.path(), "../escape"), ServiceError);
    const std::string file = dir.path() + "/file";
    WriteFile(file, "");
    // A regular file where the root folder should be gives std::system_error.
    EXPECT_THROW(ServiceProcess(file, "Ferrosvc"), std::system_error);
    EXPECT_FALSE(Blocked(SIGTERM)); // a failed start leaves the mask as it was
}

} // namespace
} // namespace ferro

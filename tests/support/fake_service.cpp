// A service for the tests of the service manager and the console's
// service control. It runs as a real service
// process under the root and name it is given and behaves as --mode says:
//   normal        reports running, obeys stop, pause and continue
//   crash         as normal, but ends by SIGKILL when asked to pause, leaving
//                 its pid and status files behind
//   never-running stays start pending
//   ignore-pause  accepts pause and continue but stays running
//   stop-only     accepts stop only
//   exit          ends at once, before it takes its pid file
//   progressing   start pending with a rising checkpoint for a moment (and
//                 on, while a file "<name>.hold" lies in the root), then as
//                 normal; stopping goes through two checkpoints too
//   creeping      stays start pending, its checkpoint rising every 50 ms;
//                 obeys stop only
//   (The wait hints of both are a minute, so that only an overall limit
//   ends a wait for them, however late a loaded machine lets them report.)
//   stalled       stays start pending with the same checkpoint; obeys stop
//                 only
// Whatever happens, it ends by itself after --lifetime-ms (20 s by default),
// so that a failed test leaves nothing running for long.
#include "shared/service/service_status.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;
using ferro::ServiceControl;
using ferro::TServiceState;

// The wait hint (ms) of a service that goes on reporting progress.
constexpr std::uint32_t kPatientHint = 60000;

int Run(int argc, char** argv) {
    std::string root;
    std::string name;
    std::string mode = "normal";
    milliseconds lifetime = seconds(20);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--root")
            root = value;
        else if (option == "--name")
            name = value;
        else if (option == "--mode")
            mode = value;
        else if (option == "--lifetime-ms")
            lifetime = milliseconds(std::stoi(value));
        else
            return 2;
    }
    if (mode == "exit")
        return 3;

    ferro::ServiceProcess::Options options;
    if (mode == "stop-only")
        options.ControlsAccepted = ferro::saStop;
    ferro::ServiceProcess service(root, name, options);
    const bool staysPending = mode == "never-running" || mode == "creeping" || mode == "stalled";
    std::uint32_t checkPoint = 1;
    if (mode == "progressing") {
        const std::string hold = root + "/" + name + ".hold";
        const auto until = steady_clock::now() + lifetime;
        for (;
             checkPoint <= 3 || (::access(hold.c_str(), F_OK) == 0 && steady_clock::now() < until);
             ++checkPoint) {
            service.ReportStatus(TServiceState::ssStartPending, checkPoint, kPatientHint);
            std::this_thread::sleep_for(milliseconds(60));
        }
    }
    // The wait hint of each start-pending report.
    const std::uint32_t hint = mode == "creeping" ? kPatientHint : 300;
    if (mode == "creeping" || mode == "stalled")
        service.ReportStatus(TServiceState::ssStartPending, checkPoint, hint);
    else if (!staysPending)
        service.ReportStatus(TServiceState::ssRunning);

    const auto end = steady_clock::now() + lifetime;
    for (;;) {
        const auto left = duration_cast<milliseconds>(end - steady_clock::now());
        if (left <= milliseconds::zero())
            return 4;
        const auto control =
            service.WaitForControl(mode == "creeping" ? std::min(left, milliseconds(50)) : left);
        if (mode == "creeping")
            service.ReportStatus(TServiceState::ssStartPending, ++checkPoint, hint);
        if (!control || mode == "never-running")
            continue;
        if (staysPending) {
            if (*control == ServiceControl::Stop)
                return 0;
            continue;
        }
        switch (*control) {
        case ServiceControl::Stop:
            if (mode == "progressing") {
                for (std::uint32_t step = 1; step <= 2; ++step) {
                    service.ReportStatus(TServiceState::ssStopPending, step, kPatientHint);
                    std::this_thread::sleep_for(milliseconds(60));
                }
            } else {
                service.ReportStatus(TServiceState::ssStopPending, 1);
            }
            service.ReportStatus(TServiceState::ssStopped);
            return 0;
        case ServiceControl::Pause:
            if (mode == "crash")
                ::kill(::getpid(), SIGKILL);
            if (mode == "ignore-pause")
                break;
            service.ReportStatus(TServiceState::ssPausePending, 1);
            service.ReportStatus(TServiceState::ssPaused);
            break;
        case ServiceControl::Continue:
            if (mode == "ignore-pause")
                break;
            service.ReportStatus(TServiceState::ssContinuePending, 1);
            service.ReportStatus(TServiceState::ssRunning);
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_service: %s\n", e.what());
        return 1;
    }
}

// A service for the console's service-control tests. It runs as a real
// service process of our service manager under the root and name it is given
// and behaves as --mode says:
//   normal    start pending with progress for a moment, then running; obeys
//             stop, pause and continue
//   creeping  stays start pending but raises its checkpoint all the time
//   stalled   stays start pending with the same checkpoint
// It ends by itself after --lifetime-ms (20 s by default), so that a failed
// test leaves nothing running for long.
#include "shared/service/service_status.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace std::chrono;
using ferro::ServiceControl;
using ferro::TServiceState;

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
    ferro::ServiceProcess service(root, name);
    const auto end = steady_clock::now() + lifetime;
    std::uint32_t checkPoint = 1;
    if (mode == "normal") {
        for (; checkPoint <= 3; ++checkPoint) {
            service.ReportStatus(TServiceState::ssStartPending, checkPoint, 300);
            std::this_thread::sleep_for(milliseconds(60));
        }
        service.ReportStatus(TServiceState::ssRunning);
    } else {
        service.ReportStatus(TServiceState::ssStartPending, checkPoint, 300);
    }
    for (;;) {
        const auto left = duration_cast<milliseconds>(end - steady_clock::now());
        if (left <= milliseconds::zero())
            return 4;
        const auto control = service.WaitForControl(std::min(left, milliseconds(50)));
        if (mode == "creeping")
            service.ReportStatus(TServiceState::ssStartPending, ++checkPoint, 300);
        if (!control)
            continue;
        if (mode != "normal") {
            if (*control == ServiceControl::Stop)
                return 0;
            continue;
        }
        switch (*control) {
        case ServiceControl::Stop:
            service.ReportStatus(TServiceState::ssStopPending, 1, 300);
            std::this_thread::sleep_for(milliseconds(60));
            service.ReportStatus(TServiceState::ssStopPending, 2, 300);
            std::this_thread::sleep_for(milliseconds(60));
            service.ReportStatus(TServiceState::ssStopped);
            return 0;
        case ServiceControl::Pause:
            service.ReportStatus(TServiceState::ssPausePending, 1, 300);
            service.ReportStatus(TServiceState::ssPaused);
            break;
        case ServiceControl::Continue:
            service.ReportStatus(TServiceState::ssContinuePending, 1, 300);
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
        std::fprintf(stderr, "console_test_service: %s\n", e.what());
        return 1;
    }
}

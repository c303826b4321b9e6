#pragma once

#include "shared/service/service_status.h"

#include <chrono>
#include <functional>
#include <optional>

namespace ferro {

// The service thread's wait loop, which is also the timer's thread. It waits
// for control requests and fires the tick on time: the first time at
// `firstTick`, later `interval` after the end of the previous tick, so that
// the tick never overlaps itself. While paused it does not tick (a tick that
// fell due meanwhile comes right after continue). It returns on stop.
struct ServiceLoopHooks {
    // The next control request, waiting at most the given time (negative:
    // without limit); nothing when none came.
    std::function<std::optional<ServiceControl>(std::chrono::milliseconds)> waitForControl;
    // The pause and continue states, each pending state first.
    std::function<void(TServiceState)> reportStatus;
    std::function<void()> tick;
};

void RunServiceLoop(const ServiceLoopHooks& hooks, std::chrono::steady_clock::time_point firstTick,
                    std::chrono::milliseconds interval);

} // namespace ferro

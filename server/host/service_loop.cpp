/*
 * Runs the service thread's loop on one thread: it waits for a control request for at most the
 * time left until the next tick, and runs the tick only once it falls due and the loop is not
 * paused.
 */
#include "server/host/service_loop.h"

namespace ferro {

void RunServiceLoop(const ServiceLoopHooks& hooks, std::chrono::steady_clock::time_point firstTick,
                    std::chrono::milliseconds interval) {
    using namespace std::chrono;
    auto nextTick = firstTick;
    bool paused = false;
    for (;;) {
        // Minus one means a wait without limit, so a paused loop wakes only for a control request.
        milliseconds wait(-1);
        if (!paused)
            wait =
                std::max(milliseconds::zero(), ceil<milliseconds>(nextTick - steady_clock::now()));
        if (const auto control = hooks.waitForControl(wait)) {
            switch (*control) {
            case ServiceControl::Stop:
                return;
            case ServiceControl::Pause:
                if (!paused) {
                    hooks.reportStatus(TServiceState::ssPausePending);
                    paused = true;
                    hooks.reportStatus(TServiceState::ssPaused);
                }
                break;
            case ServiceControl::Continue:
                if (paused) {
                    hooks.reportStatus(TServiceState::ssContinuePending);
                    paused = false;
                    hooks.reportStatus(TServiceState::ssRunning);
                }
                break;
            }
            continue;
        }
        if (!paused && steady_clock::now() >= nextTick) {
            hooks.tick();
            // Counting from the tick's end keeps ticks from overlapping.
            nextTick = steady_clock::now() + interval;
        }
    }
}

} // namespace ferro

#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ferro {

// What a crash (or a kill) of an earlier run left behind, repaired at start
// before any request is served: appends to result files that were cut off
// are cut back (their requests got no reply, so the terminals send the rows
// again), and temporary files older than `startedAt` are removed from the
// data folder, the apps folder and the devices' to- and from-terminal
// folders. Problems are logged and never stop the start.
void RepairAfterCrash(const std::string& dataFolder,
                      std::chrono::system_clock::time_point startedAt,
                      const std::function<void(const std::string& line)>& log);

} // namespace ferro

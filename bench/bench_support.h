#pragma once

// Small helpers shared by the benchmarks that watch the server process.

#include <chrono>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace ferro::bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Peak resident memory of a process in MB since the last ResetPeak.
inline double PeakMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// Starts a new peak measurement of the process's resident memory.
inline void ResetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

} // namespace ferro::bench

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ferro {

// The memory that the work on received databases ("dbFile") may take
// together: each run takes room as it needs it and gives it back when it
// ends. While any client address waits for room, no other address gets more
// than a share of the whole (a quarter); an address that holds more already
// keeps it but gets no more until nobody waits. Waits are bounded.
class DatabaseMemoryBudget {
public:
    explicit DatabaseMemoryBudget(std::uint64_t total, unsigned shareDivisor = 4)
        : total_(total), share_(total / (shareDivisor == 0 ? 1 : shareDivisor)) {}
    DatabaseMemoryBudget(const DatabaseMemoryBudget&) = delete;
    DatabaseMemoryBudget& operator=(const DatabaseMemoryBudget&) = delete;

    std::uint64_t total() const { return total_; }
    std::uint64_t used() const;

    // Takes `bytes` for `address` once they may be given (see above), waiting
    // until `deadline` at most; false when the time is up or `stop` is set
    // (WakeAll wakes the waits to look at it).
    bool Acquire(const std::string& address, std::uint64_t bytes,
                 std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop);
    void Release(const std::string& address, std::uint64_t bytes);
    void WakeAll();

private:
    bool MayTake(const std::string& address, std::uint64_t bytes) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t total_;
    std::uint64_t share_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::uint64_t> held_;
    std::map<std::string, unsigned> waiting_;
};

} // namespace ferro

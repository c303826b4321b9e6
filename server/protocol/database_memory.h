#pragma once

#include <algorithm>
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
// ends. Runs are served in the order they began (their tickets): nobody
// takes room while an earlier run waits for some, and a run that needs more
// while an earlier one waits gives up at once, so that the earliest always
// gets what the others give back and no two runs wait for each other. While
// any client address waits, no other address gets more than a share of the
// whole (a quarter unless the server's settings say otherwise); one that
// holds more keeps it but gets no more until
// nobody waits. Waits are bounded.
class DatabaseMemoryBudget {
public:
    // `sharePercent`: the share of one address, 1 to 100.
    explicit DatabaseMemoryBudget(std::uint64_t total, unsigned sharePercent = 25)
        : total_(total), share_(total / 100 * std::clamp(sharePercent, 1u, 100u) +
                                total % 100 * std::clamp(sharePercent, 1u, 100u) / 100) {}
    DatabaseMemoryBudget(const DatabaseMemoryBudget&) = delete;
    DatabaseMemoryBudget& operator=(const DatabaseMemoryBudget&) = delete;

    std::uint64_t total() const { return total_; }
    std::uint64_t used() const;
    // How many runs wait for room now.
    std::size_t waiting() const;

    // A run's place in the order.
    std::uint64_t NewTicket();
    // Takes `bytes` for `address` once they may be given (see above), waiting
    // until `deadline` at most; false when the time is up, `stop` is set
    // (WakeAll wakes the waits to look at it), or, for a run that holds room
    // already (`holds`), as soon as an earlier run waits.
    bool Acquire(const std::string& address, std::uint64_t ticket, bool holds, std::uint64_t bytes,
                 std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop);
    void Release(const std::string& address, std::uint64_t bytes);
    void WakeAll();

private:
    bool MayTake(const std::string& address, std::uint64_t bytes) const;
    bool EarlierWaits(std::uint64_t ticket) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t total_;
    std::uint64_t share_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::uint64_t> held_;
    std::uint64_t nextTicket_ = 1;
    std::map<std::uint64_t, std::string> waiting_; // ticket, address
};

} // namespace ferro

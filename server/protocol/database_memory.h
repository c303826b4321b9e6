#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ferro {

// What a run on a received database ("dbFile") takes of the server's memory
// budget before its child starts: room of the child's own (its buffers, the
// code page converter, the line reader) and SQLite's memory at the start.
// SQLite asks for more in steps of at least kDatabaseMemoryStep.
inline constexpr std::uint64_t kDatabaseRunOwnRoom = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kDatabaseMemoryStep = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kDatabaseRunFirstNeed = kDatabaseRunOwnRoom + kDatabaseMemoryStep;

// Something that the work on received databases takes together, in units:
// the bytes of their memory, or the runs themselves. Each run takes units as
// it needs them and gives them back when it ends. Runs are served in the
// order they began (their tickets): nobody takes units while an earlier run
// waits for some that its share allows it, and a run that holds units and
// needs more while such an earlier run waits gives up at once, so that the
// earliest gets what the others give back and no two runs wait for each
// other. No client address gets more than a share of the whole (a quarter
// unless the server's settings say otherwise, and never less than
// `leastShare`), by one of two rules:
// - WhileOthersWait: the share holds while another address waits; one that
//   holds more keeps it but gets no more until nobody else waits (with
//   `leastShare` what one run needs first, a budget with room never refuses
//   a run for its share).
// - Always: the share holds whether or not others wait, and an address waits
//   in no more than its share of the waiting places (at least one); a run
//   beyond both is refused at once.
// Either way a run that waits beyond its address's share does not hold up
// those of other addresses. Waits are bounded in time, and in number when
// `mostWaiting` says so.
class DatabaseWorkBudget {
public:
    enum class ShareRule { WhileOthersWait, Always };

    // `sharePercent`: the share of one address, 1 to 100. `mostWaiting`: the
    // most runs that may wait at once, 0 for no bound.
    explicit DatabaseWorkBudget(std::uint64_t total, unsigned sharePercent = 25,
                                std::uint64_t leastShare = 0, std::size_t mostWaiting = 0,
                                ShareRule rule = ShareRule::WhileOthersWait);
    DatabaseWorkBudget(const DatabaseWorkBudget&) = delete;
    DatabaseWorkBudget& operator=(const DatabaseWorkBudget&) = delete;

    std::uint64_t total() const { return total_; }
    std::uint64_t used() const;
    // How many runs wait now.
    std::size_t waiting() const;

    // A run's place in the order.
    std::uint64_t NewTicket();
    // Takes `units` for `address` once they may be given (see above),
    // waiting until `deadline` at most; false when `deadline` has passed
    // (nothing is given after it, though the units came at that moment),
    // `ended` is set (WakeAll wakes the waits to look at it), more runs wait
    // than the budget or the address's share allows, or, for a run that holds
    // units already (`holds`), as soon as an earlier run waits.
    bool Acquire(const std::string& address, std::uint64_t ticket, bool holds, std::uint64_t units,
                 std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& ended);
    void Release(const std::string& address, std::uint64_t units);
    void WakeAll();

private:
    struct Waiter {
        std::string address;
        std::uint64_t units = 0;
    };
    std::uint64_t Held(const std::string& address) const;
    std::size_t WaitingOf(const std::string& address) const;
    bool WithinShare(const std::string& address, std::uint64_t units) const;
    bool MayWait(const std::string& address) const;
    bool MayTake(const std::string& address, std::uint64_t units) const;
    bool EarlierWaits(std::uint64_t ticket) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t total_;
    std::uint64_t share_;
    std::size_t mostWaiting_;
    std::size_t waitingShare_; // of one address, under ShareRule::Always; 0 for no bound
    ShareRule rule_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::uint64_t> held_;
    std::uint64_t nextTicket_ = 1;
    std::map<std::uint64_t, Waiter> waiting_; // by ticket
};

} // namespace ferro

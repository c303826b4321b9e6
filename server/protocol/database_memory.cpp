#include "server/protocol/database_memory.h"

#include "server/http/http_limits.h"

#include <algorithm>

namespace ferro {

DatabaseWorkBudget::DatabaseWorkBudget(std::uint64_t total, unsigned sharePercent,
                                       std::uint64_t leastShare, std::size_t mostWaiting,
                                       ShareRule rule)
    : total_(total), share_(std::max(ShareOf(total, sharePercent), leastShare)),
      mostWaiting_(mostWaiting),
      waitingShare_(rule == ShareRule::Always && mostWaiting > 0
                        ? std::max<std::size_t>(ShareOf(mostWaiting, sharePercent), 1)
                        : 0),
      rule_(rule) {}

std::uint64_t DatabaseWorkBudget::used() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

std::size_t DatabaseWorkBudget::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::uint64_t DatabaseWorkBudget::NewTicket() {
    const std::lock_guard lock(mutex_);
    return nextTicket_++;
}

std::uint64_t DatabaseWorkBudget::Held(const std::string& address) const {
    const auto held = held_.find(address);
    return held == held_.end() ? 0 : held->second;
}

std::size_t DatabaseWorkBudget::WaitingOf(const std::string& address) const {
    return static_cast<std::size_t>(
        std::count_if(waiting_.begin(), waiting_.end(),
                      [&](const auto& entry) { return entry.second.address == address; }));
}

// Whether the share lets `address` take `units` more: under WhileOthersWait
// always, unless another address waits.
bool DatabaseWorkBudget::WithinShare(const std::string& address, std::uint64_t units) const {
    if (rule_ == ShareRule::Always)
        return Held(address) + units <= share_;
    const bool othersWait = std::any_of(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
        return entry.second.address != address;
    });
    return !othersWait || Held(address) + units <= share_;
}

// Whether the waiting places (the run that asks among them) have room.
bool DatabaseWorkBudget::MayWait(const std::string& address) const {
    return (mostWaiting_ == 0 || waiting_.size() <= mostWaiting_) &&
           (waitingShare_ == 0 || WaitingOf(address) <= waitingShare_);
}

bool DatabaseWorkBudget::MayTake(const std::string& address, std::uint64_t units) const {
    return units <= total_ - used_ && WithinShare(address, units);
}

// Whether a run earlier than `ticket` waits for units its share allows it.
bool DatabaseWorkBudget::EarlierWaits(std::uint64_t ticket) const {
    for (const auto& [earlier, waiter] : waiting_) {
        if (earlier >= ticket)
            return false;
        if (WithinShare(waiter.address, waiter.units))
            return true;
    }
    return false;
}

bool DatabaseWorkBudget::Acquire(const std::string& address, std::uint64_t ticket, bool holds,
                                 std::uint64_t units,
                                 std::chrono::steady_clock::time_point deadline,
                                 const std::atomic<bool>& ended) {
    std::unique_lock lock(mutex_);
    if (units > total_ || (rule_ == ShareRule::Always && units > share_) || ended.load())
        return false;
    // The run counts among the waiters while it decides, so that the share
    // and the order look at the same set as its wait will.
    waiting_.insert_or_assign(ticket, Waiter{address, units});
    const auto ready = [&] { return !EarlierWaits(ticket) && MayTake(address, units); };
    bool granted = ready();
    const bool waits = !granted && !(holds && EarlierWaits(ticket)) && MayWait(address);
    if (waits) {
        // Later runs that hold units give up; others take no more than a
        // share.
        changed_.notify_all();
        changed_.wait_until(lock, deadline, [&] {
            granted = ready();
            return granted || ended.load() || (holds && EarlierWaits(ticket));
        });
        granted = granted && !ended.load();
    }
    // A wait that timed out may still find the units there as it ends.
    granted = granted && std::chrono::steady_clock::now() < deadline;
    waiting_.erase(ticket);
    if (waits)
        changed_.notify_all();
    if (!granted)
        return false;
    used_ += units;
    held_[address] += units;
    return true;
}

void DatabaseWorkBudget::Release(const std::string& address, std::uint64_t units) {
    {
        const std::lock_guard lock(mutex_);
        const auto held = held_.find(address);
        if (held == held_.end())
            return;
        const std::uint64_t given = std::min(units, held->second);
        held->second -= given;
        used_ -= given;
        if (held->second == 0)
            held_.erase(held);
    }
    changed_.notify_all();
}

void DatabaseWorkBudget::WakeAll() {
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

} // namespace ferro

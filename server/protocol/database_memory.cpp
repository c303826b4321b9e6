#include "server/protocol/database_memory.h"

#include <algorithm>

namespace ferro {

std::uint64_t DatabaseMemoryBudget::used() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

std::size_t DatabaseMemoryBudget::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::uint64_t DatabaseMemoryBudget::NewTicket() {
    const std::lock_guard lock(mutex_);
    return nextTicket_++;
}

bool DatabaseMemoryBudget::MayTake(const std::string& address, std::uint64_t bytes) const {
    if (bytes > total_ - used_)
        return false;
    bool othersWait = false;
    for (const auto& [ticket, waiter] : waiting_)
        othersWait |= waiter != address;
    if (!othersWait)
        return true;
    const auto held = held_.find(address);
    const std::uint64_t holds = held == held_.end() ? 0 : held->second;
    return holds + bytes <= share_;
}

bool DatabaseMemoryBudget::EarlierWaits(std::uint64_t ticket) const {
    return !waiting_.empty() && waiting_.begin()->first < ticket;
}

bool DatabaseMemoryBudget::Acquire(const std::string& address, std::uint64_t ticket, bool holds,
                                   std::uint64_t bytes,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    if (bytes > total_)
        return false;
    if (EarlierWaits(ticket) || !MayTake(address, bytes)) {
        if (holds && EarlierWaits(ticket))
            return false;
        waiting_.emplace(ticket, address);
        // Later runs that wait give up; others take no more than a share.
        changed_.notify_all();
        const bool granted = changed_.wait_until(lock, deadline, [&] {
            return stop.load() || (holds && EarlierWaits(ticket)) ||
                   (!EarlierWaits(ticket) && MayTake(address, bytes));
        });
        waiting_.erase(ticket);
        changed_.notify_all();
        if (!granted || stop.load() || EarlierWaits(ticket) || !MayTake(address, bytes))
            return false;
    }
    used_ += bytes;
    held_[address] += bytes;
    return true;
}

void DatabaseMemoryBudget::Release(const std::string& address, std::uint64_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        const auto held = held_.find(address);
        if (held == held_.end())
            return;
        const std::uint64_t given = std::min(bytes, held->second);
        held->second -= given;
        used_ -= given;
        if (held->second == 0)
            held_.erase(held);
    }
    changed_.notify_all();
}

void DatabaseMemoryBudget::WakeAll() {
    { const std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

} // namespace ferro

#include "server/protocol/database_memory.h"

#include <algorithm>

namespace ferro {

std::uint64_t DatabaseMemoryBudget::used() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

bool DatabaseMemoryBudget::MayTake(const std::string& address, std::uint64_t bytes) const {
    if (bytes > total_ - used_)
        return false;
    const bool othersWait =
        waiting_.size() > 1 || (waiting_.size() == 1 && waiting_.begin()->first != address);
    if (!othersWait)
        return true;
    const auto held = held_.find(address);
    const std::uint64_t holds = held == held_.end() ? 0 : held->second;
    return holds + bytes <= share_;
}

bool DatabaseMemoryBudget::Acquire(const std::string& address, std::uint64_t bytes,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    if (bytes > total_)
        return false;
    if (!MayTake(address, bytes)) {
        ++waiting_[address];
        // Others may take room only within their share from now on.
        changed_.notify_all();
        const bool granted = changed_.wait_until(
            lock, deadline, [&] { return stop.load() || MayTake(address, bytes); });
        if (--waiting_[address] == 0)
            waiting_.erase(address);
        changed_.notify_all();
        if (!granted || stop.load())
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

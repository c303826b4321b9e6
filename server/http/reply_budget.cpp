/*
 * Counts reply bytes held for the whole server and per client address under one mutex, so that
 * TryAcquire and Release each see and change both counts together.
 */
#include "server/http/reply_budget.h"

#include <algorithm>

namespace ferro {

std::uint64_t ReplyBudget::used() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return used_;
}

bool ReplyBudget::TryAcquire(std::string_view address, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Written as a subtraction so the sum cannot overflow; used_ never exceeds total_, because
    // bytes are only added when they fit and Release clamps.
    if (bytes > total_ - used_)
        return false;
    const auto held = perAddress_.find(address);
    // An address with no entry skips the share, which lets its first reply be of any size. With
    // share 250 and 600 held, 250 - min(250, 600) = 0, so even 1 more byte is refused.
    if (held != perAddress_.end() && bytes > share_ - std::min(share_, held->second))
        return false;
    used_ += bytes;
    if (held != perAddress_.end())
        held->second += bytes;
    else
        perAddress_.emplace(std::string(address), bytes);
    return true;
}

void ReplyBudget::Release(std::string_view address, std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Clamped so that giving back more than is held leaves zero instead of wrapping around.
    used_ -= std::min(used_, bytes);
    const auto held = perAddress_.find(address);
    if (held == perAddress_.end())
        return;
    held->second -= std::min(held->second, bytes);
    if (held->second == 0)
        perAddress_.erase(held);
}

} // namespace ferro

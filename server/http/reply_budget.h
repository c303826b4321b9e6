#pragma once

#include "server/http/budget_reservation.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace ferro {

// The memory of replies held in full while their clients take them, for
// the whole server. A client address holds at most a share of it, unless
// the reply is the only one it holds (so that one large reply is never
// refused for the share alone); nobody waits for room: a reply that does
// not fit is refused at once.
class ReplyBudget {
public:
    ReplyBudget(std::uint64_t total, std::uint64_t share) : total_(total), share_(share) {}

    std::uint64_t total() const { return total_; }
    std::uint64_t used() const;

    // Takes `bytes` for `address` when they fit.
    bool TryAcquire(std::string_view address, std::uint64_t bytes);
    void Release(std::string_view address, std::uint64_t bytes);

private:
    mutable std::mutex mutex_;
    std::uint64_t total_;
    std::uint64_t share_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> perAddress_;
};

// Bytes of a ReplyBudget held for one reply.
using ReplyReservation = BasicReservation<ReplyBudget>;

} // namespace ferro

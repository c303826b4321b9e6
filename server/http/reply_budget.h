#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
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
    bool TryAcquire(const std::string& address, std::uint64_t bytes);
    void Release(const std::string& address, std::uint64_t bytes);

private:
    mutable std::mutex mutex_;
    std::uint64_t total_;
    std::uint64_t share_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::uint64_t, std::less<>> perAddress_;
};

// Bytes of a ReplyBudget held for one reply; given back when it goes.
class ReplyReservation {
public:
    ReplyReservation() = default;
    ReplyReservation(ReplyBudget& budget, std::string address, std::uint64_t bytes)
        : budget_(&budget), address_(std::move(address)), bytes_(bytes) {}
    ReplyReservation(ReplyReservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), address_(std::move(other.address_)),
          bytes_(std::exchange(other.bytes_, 0)) {}
    ReplyReservation& operator=(ReplyReservation&& other) noexcept {
        if (this != &other) {
            Reset();
            budget_ = std::exchange(other.budget_, nullptr);
            address_ = std::move(other.address_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ReplyReservation(const ReplyReservation&) = delete;
    ReplyReservation& operator=(const ReplyReservation&) = delete;
    ~ReplyReservation() { Reset(); }

    std::uint64_t bytes() const { return bytes_; }
    void Reset() {
        if (budget_ != nullptr && bytes_ > 0)
            budget_->Release(address_, bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }

private:
    ReplyBudget* budget_ = nullptr;
    std::string address_;
    std::uint64_t bytes_ = 0;
};

} // namespace ferro

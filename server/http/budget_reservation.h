#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ferro {

// Bytes of a budget (any class with Release(key, bytes)) held under one key
// for one request or reply; given back when it goes.
template <class Budget>
class BasicReservation {
public:
    BasicReservation() = default;
    BasicReservation(Budget& budget, std::string_view key, std::uint64_t bytes)
        : budget_(&budget), key_(key), bytes_(bytes) {}
    BasicReservation(BasicReservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), key_(std::move(other.key_)),
          bytes_(std::exchange(other.bytes_, 0)) {}
    BasicReservation& operator=(BasicReservation&& other) noexcept {
        if (this != &other) {
            Reset();
            budget_ = std::exchange(other.budget_, nullptr);
            key_ = std::move(other.key_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    BasicReservation(const BasicReservation&) = delete;
    BasicReservation& operator=(const BasicReservation&) = delete;
    ~BasicReservation() { Reset(); }

    std::uint64_t bytes() const { return bytes_; }
    // Adds bytes that the caller has taken from `budget` for `key` (the same
    // budget and key as before, while it holds any).
    void Add(Budget& budget, std::string_view key, std::uint64_t bytes) {
        if (budget_ == nullptr)
            key_.assign(key);
        budget_ = &budget;
        bytes_ += bytes;
    }
    void Reset() {
        if (budget_ != nullptr && bytes_ > 0)
            budget_->Release(key_, bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }

private:
    Budget* budget_ = nullptr;
    std::string key_;
    std::uint64_t bytes_ = 0;
};

} // namespace ferro

#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace ferro {

// A signal that ends work from outside: the client of a request has
// gone, the server stops. Work that may last long subscribes a call that
// ends it (kills its child process, wakes its wait); the call runs on the
// thread that cancels, or at once on the subscriber's thread when the signal
// was given already, and never after its subscription is gone.
class Cancellation {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    class Subscription {
    public:
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

    private:
        friend class Cancellation;
        Subscription(Cancellation& owner, std::list<std::function<void()>>::iterator entry)
            : owner_(owner), entry_(entry) {}
        Cancellation& owner_;
        std::list<std::function<void()>>::iterator entry_;
    };

    // Whether the signal was given.
    bool cancelled() const { return cancelled_.load(); }
    // The flag itself, for waits that look at it.
    const std::atomic<bool>& flag() const { return cancelled_; }
    [[nodiscard]] std::unique_ptr<Subscription> OnCancel(std::function<void()> call);
    // Gives the signal: the flag is set before any call runs (given again,
    // nothing more happens).
    void Cancel();
    // Takes the signal back, for a new run of what it stops (a server that
    // starts again); subscriptions stay.
    void Reset() { cancelled_.store(false); }

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::list<std::function<void()>> calls_;
};

inline std::unique_ptr<Cancellation::Subscription>
Cancellation::OnCancel(std::function<void()> call) {
    const std::lock_guard lock(mutex_);
    if (cancelled_.load())
        call();
    calls_.push_front(std::move(call));
    return std::unique_ptr<Subscription>(new Subscription(*this, calls_.begin()));
}

inline void Cancellation::Cancel() {
    const std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true))
        return;
    for (const auto& call : calls_)
        call();
}

inline Cancellation::Subscription::~Subscription() {
    const std::lock_guard lock(owner_.mutex_);
    owner_.calls_.erase(entry_);
}

} // namespace ferro

/*
 * Keeps the limits that the HTTP server's connections share: open connections counted in all and
 * per client address key, byte budgets with a per-address share and a queue of waiting wishes, and
 * per-I/O-thread lists of idle connections. AddressLimitKey gives the key under which the counter
 * and the budgets count an address. Each object guards its state with its own mutex. SharedBudget
 * collects granted callbacks under its lock and runs them only after releasing it, so a callback
 * can call into the budget again. IdleConnections locks one list for Add and Remove, and every
 * list, in index order, only in TakeOldest.
 */
#include "server/http/http_limits.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

namespace ferro {

std::uint64_t ShareOf(std::uint64_t total, unsigned percent) {
    const unsigned p = std::clamp(percent, 1u, 100u);
    // The total is split into whole hundreds and a remainder so that total * p never overflows;
    // e.g. total 250, p 30: 2*30 + 50*30/100 = 60 + 15 = 75.
    return total / 100 * p + total % 100 * p / 100;
}

std::string AddressLimitKey(std::string_view address) {
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    if (ec)
        return std::string(address);
    if (parsed.is_v4())
        return parsed.to_v4().to_string();
    const auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // The first 8 bytes, the /64 network, are kept and the rest zeroed, so 2001:db8:1:2:aa::1 and
    // 2001:db8:1:2:bb::7 both give "2001:db8:1:2::/64".
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionCounter::Admit ConnectionCounter::TryAdd(const std::string& address, bool beyondTotal) {
    std::lock_guard lock(mutex_);
    // The address's own limit first: a client at it makes no room.
    auto it = perAddress_.find(address);
    // A per-address limit of zero turns every address away.
    if (maxPerAddress_ == 0 || (it != perAddress_.end() && it->second >= maxPerAddress_))
        return Admit::TooManyFromAddress;
    if (total_ >= maxTotal_ && !beyondTotal)
        return Admit::TooManyInAll;
    // The address's count and the total rise together, matching the two decrements in Remove.
    if (it == perAddress_.end())
        perAddress_.emplace(address, 1);
    else
        ++it->second;
    ++total_;
    return Admit::Yes;
}

void ConnectionCounter::Remove(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = perAddress_.find(address);
    // An address never counted leaves the total alone, so total_ cannot wrap below zero.
    if (it == perAddress_.end())
        return;
    if (--it->second == 0)
        perAddress_.erase(it);
    --total_;
}

std::size_t ConnectionCounter::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::uint64_t SharedBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::uint64_t SharedBudget::held(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return HeldLocked(key);
}

std::uint64_t SharedBudget::HeldLocked(std::string_view key) const {
    const auto it = held_.find(key);
    return it == held_.end() ? 0 : it->second;
}

bool SharedBudget::OthersWaitLocked(std::string_view key) const {
    const auto it = waiting_.find(key);
    // waiters_ holds every wish and waiting_ counts this key's own, so a larger size means some
    // other key waits; e.g. three wishes, two of them this key's, gives true.
    return waiters_.size() > (it == waiting_.end() ? 0 : it->second);
}

bool SharedBudget::ShareHoldsBackLocked(std::string_view key, std::uint64_t bytes) const {
    return HeldLocked(key) + bytes > share_ && OthersWaitLocked(key);
}

void SharedBudget::TakeLocked(std::string_view key, std::uint64_t bytes) {
    used_ += bytes;
    if (auto it = held_.find(key); it != held_.end())
        it->second += bytes;
    else
        held_.emplace(std::string(key), bytes);
}

bool SharedBudget::TryAcquire(std::string_view key, std::uint64_t bytes, bool ahead) {
    std::lock_guard lock(mutex_);
    // A new request cannot pass the queue: while any wish waits it fails. An ahead one is checked
    // only against the room and the share.
    if (!ahead && !waiters_.empty())
        return false;
    // Written as bytes > total_ - used_ rather than used_ + bytes > total_, which cannot overflow
    // since bytes are taken only when they fit, keeping used_ at most total_.
    if (bytes > total_ - used_ || ShareHoldsBackLocked(key, bytes))
        return false;
    TakeLocked(key, bytes);
    return true;
}

void SharedBudget::Release(std::string_view key, std::uint64_t bytes) {
    std::vector<std::function<void()>> granted;
    {
        std::lock_guard lock(mutex_);
        if (auto it = held_.find(key); it != held_.end()) {
            // Giving back more than the key holds gives back only what it holds, and used_ is
            // clamped as well, so neither count wraps below zero.
            const std::uint64_t given = std::min(bytes, it->second);
            it->second -= given;
            used_ -= std::min(given, used_);
            if (it->second == 0)
                held_.erase(it);
        }
        // The freed room may let queued wishes through. Their callbacks are gathered here and run
        // once the lock is released.
        granted = TakeGrantable();
    }
    for (auto& call : granted)
        call();
}

void SharedBudget::EraseWaiterLocked(std::deque<Waiter>::iterator it) {
    if (auto w = waiting_.find(it->key); w != waiting_.end() && --w->second == 0)
        waiting_.erase(w);
    waiters_.erase(it);
}

// A wish that only its address's share holds back is passed; one that does
// not fit in the total stops those behind it, so that a large wish is not
// passed for ever by small ones.
std::vector<std::function<void()>> SharedBudget::TakeGrantable() {
    std::vector<std::function<void()>> granted;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (ShareHoldsBackLocked(it->key, it->bytes)) {
            ++it;
            continue;
        }
        // E.g. total 100, used 90, queue A wants 20 then B wants 5: A does not fit, so the loop
        // stops and B waits behind it though 10 bytes are free.
        if (it->bytes > total_ - used_)
            break;
        TakeLocked(it->key, it->bytes);
        granted.push_back(std::move(it->granted));
        EraseWaiterLocked(it);
        // One address fewer may wait now, which can let a wish passed
        // before through: look again from the start.
        it = waiters_.begin();
    }
    return granted;
}

std::uint64_t SharedBudget::Wait(std::string_view key, std::uint64_t bytes, bool ahead,
                                 std::function<void()> granted) {
    std::vector<std::function<void()>> calls;
    std::uint64_t ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        Waiter waiter{ticket, std::string(key), bytes, ahead, std::move(granted)};
        // Requests on their way before new ones, each in the order asked.
        auto at = waiters_.end();
        // An ahead wish goes before the first non-ahead one, after earlier ahead ones; e.g. [a1,
        // n1, n2] plus ahead a2 gives [a1, a2, n1, n2].
        if (ahead)
            at = std::find_if(waiters_.begin(), waiters_.end(),
                              [](const Waiter& w) { return !w.ahead; });
        waiters_.insert(at, std::move(waiter));
        if (auto w = waiting_.find(key); w != waiting_.end())
            ++w->second;
        else
            waiting_.emplace(std::string(key), 1);
        // The new wish may be granted right here, so its callback can run before Wait returns the
        // ticket. Tickets start at 1, so 0 never names a wish.
        calls = TakeGrantable();
    }
    for (auto& call : calls)
        call();
    return ticket;
}

bool SharedBudget::Cancel(std::uint64_t ticket) {
    std::vector<std::function<void()>> calls;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(waiters_.begin(), waiters_.end(),
                                     [ticket](const Waiter& w) { return w.ticket == ticket; });
        if (it != waiters_.end()) {
            // found stays false when the ticket was granted already (its waiter erased then) or
            // never existed.
            EraseWaiterLocked(it);
            found = true;
        }
        // The wish may have held others back.
        calls = TakeGrantable();
    }
    for (auto& call : calls)
        call();
    return found;
}

void SharedBudget::CancelAll() {
    std::deque<Waiter> dropped;
    {
        std::lock_guard lock(mutex_);
        // The wishes are moved out so that their callbacks, never called, are destroyed at the end
        // of the function, after the lock is released.
        dropped.swap(waiters_);
        waiting_.clear();
    }
}

bool SharedBudget::OverShareWhileOthersWait(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // Unlike ShareHoldsBackLocked, no bytes are added: it is true only when what the key already
    // holds exceeds the share.
    return HeldLocked(key) > share_ && OthersWaitLocked(key);
}

bool SharedBudget::OthersOverShare(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return std::any_of(held_.begin(), held_.end(), [&](const auto& entry) {
        return entry.second > share_ && entry.first != key;
    });
}

IdleConnections::IdleConnections(std::size_t lists)
    : count_(std::max<std::size_t>(lists, 1)), lists_(std::make_unique<List[]>(count_)) {}

void IdleConnections::Add(std::size_t list, Entry& entry, Clock::time_point since) {
    List& l = lists_[list % count_];
    std::lock_guard lock(l.mutex);
    // An entry added again is unlinked first, so it is never listed twice and its since_ is
    // renewed. Appending at the tail keeps the head the oldest as long as since is not earlier
    // than the last.
    if (entry.listed_)
        Unlink(l, entry);
    entry.since_ = since;
    entry.prev_ = l.tail;
    entry.next_ = nullptr;
    (l.tail != nullptr ? l.tail->next_ : l.head) = &entry;
    l.tail = &entry;
    entry.listed_ = true;
    ++l.size;
}

void IdleConnections::Remove(std::size_t list, Entry& entry) {
    List& l = lists_[list % count_];
    std::lock_guard lock(l.mutex);
    if (entry.listed_)
        Unlink(l, entry);
}

void IdleConnections::Unlink(List& list, Entry& entry) {
    (entry.prev_ != nullptr ? entry.prev_->next_ : list.head) = entry.next_;
    (entry.next_ != nullptr ? entry.next_->prev_ : list.tail) = entry.prev_;
    entry.prev_ = entry.next_ = nullptr;
    entry.listed_ = false;
    --list.size;
}

bool IdleConnections::TakeOldest(const std::function<void(Entry&)>& take) {
    // Every list at once, always in the same order.
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(count_);
    List* oldest = nullptr;
    for (std::size_t i = 0; i < count_; ++i) {
        List& l = lists_[i];
        locks.emplace_back(l.mutex);
        // Each list is in order of since_, so only its head can be its oldest. On equal times the
        // list with the lower index wins.
        if (l.head != nullptr && (oldest == nullptr || l.head->since_ < oldest->head->since_))
            oldest = &l;
    }
    if (oldest == nullptr)
        return false;
    Entry& entry = *oldest->head;
    Unlink(*oldest, entry);
    // take runs under every list's lock, so a Remove of this entry from another thread blocks
    // until take returns. take must not call Add or Remove, as the mutexes are not recursive.
    take(entry);
    return true;
}

std::size_t IdleConnections::size() const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        // The lists are locked one after another, so the sum can mix moments if entries come or go
        // meanwhile.
        std::lock_guard lock(lists_[i].mutex);
        total += lists_[i].size;
    }
    return total;
}

} // namespace ferro

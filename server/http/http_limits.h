#pragma once

#include "server/http/budget_reservation.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferro {

// What the per-address connection limit counts a client under: an IPv4
// address (also in its IPv4-mapped IPv6 form) as itself, an IPv6 address
// by its /64 network ("2001:db8:1:2::/64"), since one host may hold every
// address of its network. Text that is no address stays as it is.
std::string AddressLimitKey(std::string_view address);

// `percent` (1 to 100; others are taken as the nearer bound) of `total`,
// rounded down: the share of one client address in a budget.
std::uint64_t ShareOf(std::uint64_t total, unsigned percent);

// Counts open connections in all and per client address (as
// AddressLimitKey gives it).
class ConnectionCounter {
public:
    ConnectionCounter(std::size_t maxTotal, std::size_t maxPerAddress)
        : maxTotal_(maxTotal), maxPerAddress_(maxPerAddress) {}

    enum class Admit { Yes, TooManyInAll, TooManyFromAddress };
    // Counts one more connection from `address` unless a limit is reached.
    // The address's own limit is looked at first: TooManyInAll means that
    // the address could have one more. `beyondTotal`: the limit in all is
    // not checked (a connection is being closed to make room).
    Admit TryAdd(const std::string& address, bool beyondTotal = false);
    void Remove(const std::string& address);
    std::size_t total() const;

private:
    mutable std::mutex mutex_;
    std::size_t maxTotal_;
    std::size_t maxPerAddress_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t, std::less<>> perAddress_;
};

// Bytes that clients may make the server hold at once (body memory, spool
// disk), taken as they are used and given back when done, with a share per
// client address (its AddressLimitKey): while another address waits for
// room, no address takes more than its share. Wishes that cannot be met at
// once wait in the order asked, those of requests on their way (`ahead`)
// before those of new ones; a wish held back only by its address's share
// lets those behind it pass.
class SharedBudget {
public:
    // `share`: the most that one address may hold while another waits.
    SharedBudget(std::uint64_t total, std::uint64_t share) : total_(total), share_(share) {}

    std::uint64_t total() const { return total_; }
    std::uint64_t share() const { return share_; }
    std::uint64_t used() const;
    // What `key` holds.
    std::uint64_t held(std::string_view key) const;

    // Takes `bytes` for `key` at once when they fit in the total and in the
    // share, and nobody waits before (`ahead`: for a request on its way,
    // which passes new ones that wait).
    bool TryAcquire(std::string_view key, std::uint64_t bytes, bool ahead = false);
    void Release(std::string_view key, std::uint64_t bytes);

    // Queues a wish for `bytes` (at most total()); `granted` is called, on the
    // thread that makes room, once they are taken for `key`. Returns a
    // ticket for Cancel.
    std::uint64_t Wait(std::string_view key, std::uint64_t bytes, bool ahead,
                       std::function<void()> granted);
    // Withdraws a wish; false when it was granted already (the caller then
    // owns the bytes).
    bool Cancel(std::uint64_t ticket);
    // Drops every wish without granting it (when the server stops).
    void CancelAll();

    // Whether `key` holds more than its share while another address waits.
    bool OverShareWhileOthersWait(std::string_view key) const;
    // Whether an address other than `key` holds more than its share.
    bool OthersOverShare(std::string_view key) const;

private:
    struct Waiter {
        std::uint64_t ticket;
        std::string key;
        std::uint64_t bytes;
        bool ahead;
        std::function<void()> granted;
    };
    // Under the lock.
    std::uint64_t HeldLocked(std::string_view key) const;
    bool OthersWaitLocked(std::string_view key) const;
    // Whether `bytes` more would take `key` over its share while another
    // address waits.
    bool ShareHoldsBackLocked(std::string_view key, std::uint64_t bytes) const;
    void TakeLocked(std::string_view key, std::uint64_t bytes);
    void EraseWaiterLocked(std::deque<Waiter>::iterator it);
    // The wishes that fit now, taken in order.
    std::vector<std::function<void()>> TakeGrantable();

    mutable std::mutex mutex_;
    std::uint64_t total_;
    std::uint64_t share_;
    std::uint64_t used_ = 0;
    std::uint64_t nextTicket_ = 1;
    std::map<std::string, std::uint64_t, std::less<>> held_;
    std::map<std::string, std::size_t, std::less<>> waiting_; // wishes per key
    std::deque<Waiter> waiters_;
};

// Bytes of a SharedBudget held for one request under one key.
using BudgetReservation = BasicReservation<SharedBudget>;

// Connections that wait for a request, so that a full server can close the
// one that has waited longest to let a new client in. Each I/O thread keeps
// its own list, in the order its connections began to wait, under a lock
// that no other thread takes on the way of a request: the lists are looked
// at together only when the server is full. Being listed allocates nothing.
class IdleConnections {
public:
    using Clock = std::chrono::steady_clock;

    // A connection's place in a list: a base of the connection.
    class Entry {
    public:
        Entry() = default;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    protected:
        ~Entry() = default;

    private:
        friend class IdleConnections;
        Entry* prev_ = nullptr;
        Entry* next_ = nullptr;
        Clock::time_point since_{};
        bool listed_ = false;
    };

    // `lists`: one per I/O thread (at least one).
    explicit IdleConnections(std::size_t lists);

    // `entry` waits for a request since `since` (no earlier than the last
    // one added to the same list).
    void Add(std::size_t list, Entry& entry, Clock::time_point since);
    // No longer idle (or gone); an entry already taken is left alone.
    void Remove(std::size_t list, Entry& entry);
    // Takes the entry that has waited longest out of its list and calls
    // `take` with it while no list can change (so the entry's connection
    // cannot go meanwhile); false when none is idle.
    bool TakeOldest(const std::function<void(Entry&)>& take);
    // Entries listed right now.
    std::size_t size() const;

private:
    struct alignas(64) List {
        mutable std::mutex mutex;
        Entry* head = nullptr; // the oldest
        Entry* tail = nullptr;
        std::size_t size = 0;
    };
    static void Unlink(List& list, Entry& entry);

    std::size_t count_;
    std::unique_ptr<List[]> lists_;
};

} // namespace ferro

#pragma once

#include "shared/register/sqlite_db.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace ferro {

// What the register connections of one process share for writing.
//
// One lock that writers take turns on before they ask SQLite for the write
// lock: a thread then sleeps until it is its turn, rather than polling the
// file lock among hundreds of others. Other processes (the console) still
// meet at SQLite's own lock.
//
// And a queue for small writes that many threads make at once (a device's
// row on every checkin): a thread that finds no batch being written takes
// every write waiting at that moment, its own first, and commits them in one
// transaction on its own connection while the others wait for it. Each of
// them is woken when its write is committed (or has failed), so a commit
// serves many writes, and the lock changes hands once per batch instead of
// once per write. The writes batched here are those that a device's next
// contact makes again: their commits do not wait for the disk to flush the
// log (a power cut may take the last of them back; the register stays
// whole).
class RegisterWrites {
public:
    RegisterWrites() = default;
    RegisterWrites(const RegisterWrites&) = delete;
    RegisterWrites& operator=(const RegisterWrites&) = delete;

    // The lock of writers that open their own transaction.
    std::mutex& Lock() { return lock_; }

    // Runs `write` inside a write transaction on `own` or on the connection
    // of another thread that commits it with its own, and returns once that
    // transaction is committed; throws what the write or the commit threw.
    // `write` must be one self-contained change that may run twice: when a
    // batch fails, its writes run again one by one, each in a transaction of
    // its own, so that one bad write costs the others nothing. A connection
    // inside a transaction of its own runs `write` at once, in that
    // transaction.
    using Write = std::function<void(SqliteDatabase& db)>;
    void Run(SqliteDatabase& own, const Write& write);

    // For tests: how many batches of more than one write were committed in
    // one transaction, and how many writes wait for the batch being
    // committed.
    std::size_t SharedCommits() const;
    std::size_t QueuedWrites() const;

private:
    struct Pending {
        const Write* write = nullptr;
        std::exception_ptr error;
        bool done = false;
    };

    // Whether the batch was committed as one transaction.
    bool Commit(SqliteDatabase& db, const std::vector<Pending*>& batch);

    std::mutex lock_;

    mutable std::mutex queueLock_;
    std::condition_variable finished_;
    std::vector<Pending*> queue_;
    bool committing_ = false;
    std::size_t sharedCommits_ = 0;
};

} // namespace ferro

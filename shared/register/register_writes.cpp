#include "shared/register/register_writes.h"

#include <optional>

namespace ferro {

void RegisterWrites::Run(SqliteDatabase& own, const Write& write) {
    if (own.InTransaction()) {
        write(own);
        return;
    }
    Pending mine;
    mine.write = &write;
    std::unique_lock queue(queueLock_);
    queue_.push_back(&mine);
    while (!mine.done) {
        if (committing_) {
            finished_.wait(queue);
            continue;
        }
        // No batch is being written: this thread writes everything waiting,
        // its own write among it.
        committing_ = true;
        std::vector<Pending*> batch;
        batch.swap(queue_);
        queue.unlock();
        bool committed = false;
        try {
            committed = Commit(own, batch);
        } catch (...) {
            // Whatever failed around the writes fails them all; the others
            // waiting must still be woken.
            for (Pending* pending : batch)
                if (!pending->error)
                    pending->error = std::current_exception();
        }
        queue.lock();
        if (committed && batch.size() > 1)
            ++sharedCommits_;
        for (Pending* pending : batch)
            pending->done = true;
        committing_ = false;
        finished_.notify_all();
    }
    queue.unlock();
    if (mine.error)
        std::rethrow_exception(mine.error);
}

namespace {

// The batches hold what a device reports at each contact, and its next
// contact writes it again: their commits do not wait for the disk to flush
// the log. A power cut may take the last of them back, never more (the log
// is flushed at every checkpoint and by every other commit, which covers
// all before it), and the register stays whole. Other writes of the
// connection wait for the flush as before.
class WithoutFlushWait {
public:
    explicit WithoutFlushWait(SqliteDatabase& db) : db_(db) {
        db_.PrepareCached("PRAGMA synchronous=NORMAL").Run();
    }
    ~WithoutFlushWait() {
        try {
            db_.PrepareCached("PRAGMA synchronous=FULL").Run();
        } catch (...) {
            // Fails only on a broken connection, whose next statement fails
            // as well.
        }
    }
    WithoutFlushWait(const WithoutFlushWait&) = delete;
    WithoutFlushWait& operator=(const WithoutFlushWait&) = delete;

private:
    SqliteDatabase& db_;
};

} // namespace

bool RegisterWrites::Commit(SqliteDatabase& db, const std::vector<Pending*>& batch) {
    const std::lock_guard writer(lock_);
    const WithoutFlushWait noFlushWait(db);
    std::exception_ptr failure;
    {
        std::optional<SqliteTransaction> transaction;
        try {
            transaction.emplace(db, TransactionKind::Immediate);
        } catch (...) {
            // No write ran: the register could not be locked for any of them.
            for (Pending* pending : batch)
                pending->error = std::current_exception();
            return false;
        }
        try {
            for (Pending* pending : batch)
                (*pending->write)(db);
            transaction->Commit();
            return true;
        } catch (...) {
            failure = std::current_exception();
        }
    } // rolled back here when not committed
    if (batch.size() == 1) {
        batch.front()->error = failure;
        return false;
    }
    // Which write failed, or whether the commit did, is not known: each
    // write runs again on its own.
    for (Pending* pending : batch) {
        try {
            SqliteTransaction transaction(db, TransactionKind::Immediate);
            (*pending->write)(db);
            transaction.Commit();
        } catch (...) {
            pending->error = std::current_exception();
        }
    }
    return false;
}

std::size_t RegisterWrites::SharedCommits() const {
    const std::lock_guard queue(queueLock_);
    return sharedCommits_;
}

std::size_t RegisterWrites::QueuedWrites() const {
    const std::lock_guard queue(queueLock_);
    return queue_.size();
}

} // namespace ferro

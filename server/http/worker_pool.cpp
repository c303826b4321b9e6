#include "server/http/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ferro {

WorkerPool::WorkerPool(unsigned threads) : size_(std::max(threads, 1u)) {
    const std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < size_; ++i)
        StartThreadLocked();
}

WorkerPool::~WorkerPool() {
    Shutdown();
}

void WorkerPool::StartThreadLocked() {
    const std::uint64_t id = nextId_++;
    threads_.emplace(id, std::thread([this, id] { Run(id); }));
    ++taking_;
}

bool WorkerPool::Post(std::function<void()> job) {
    return Post([job = std::move(job)](Job&) { job(); });
}

bool WorkerPool::Post(std::function<void(Job&)> job) {
    {
        const std::lock_guard lock(mutex_);
        // Once the threads may have ended, nobody would run it.
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

bool WorkerPool::Job::HandOver() {
    if (!handedOver_)
        handedOver_ = pool_.HandOver();
    return handedOver_;
}

bool WorkerPool::HandOver() {
    std::vector<std::thread> done;
    {
        const std::lock_guard lock(mutex_);
        try {
            StartThreadLocked();
        } catch (const std::system_error&) {
            return false;
        }
        --taking_;
        done.swap(ended_);
    }
    // Threads that ended lately go now, not only at the shutdown.
    for (std::thread& t : done)
        t.join();
    return true;
}

void WorkerPool::Shutdown() {
    std::vector<std::thread> done;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        threadEnded_.wait(lock, [this] { return threads_.empty(); });
        done.swap(ended_);
    }
    for (std::thread& t : done)
        t.join();
}

std::size_t WorkerPool::threadCount() const {
    const std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::Run(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    bool counted = true;
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            break;
        std::function<void(Job&)> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Job running(*this);
        try {
            job(running);
        } catch (...) {
            // A job handles its own failures; nothing may end a worker.
        }
        job = nullptr; // what it holds goes outside the lock
        lock.lock();
        if (running.handedOver()) {
            // Back among the workers only when they are short of one.
            if (taking_ >= size_) {
                counted = false;
                break;
            }
            ++taking_;
        }
    }
    if (counted)
        --taking_;
    // The thread ends: whoever comes next joins it (and it joins those that
    // ended before it).
    std::vector<std::thread> done;
    done.swap(ended_);
    ended_.push_back(std::move(threads_.at(id)));
    threads_.erase(id);
    // Under the lock: a shutdown that sees no thread left may end the pool
    // right after.
    threadEnded_.notify_all();
    lock.unlock();
    for (std::thread& t : done)
        t.join();
}

} // namespace ferro

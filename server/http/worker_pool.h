#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ferro {

// Threads that run queued jobs in order: `threads` of them take jobs at any
// time. A job that will last long hands its thread over (Job::HandOver):
// the thread then no longer counts, and another one takes jobs in its place.
class WorkerPool {
public:
    // A running job as its thread sees it.
    class Job {
    public:
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

        // From here on the job's thread no longer counts among the pool's
        // threads: another one is started to take jobs meanwhile. Once the
        // job ends, the thread takes jobs again when the pool is short of
        // threads by then, else it ends. A second call does nothing. False
        // when no thread could be started (the thread then still counts).
        bool HandOver();
        bool handedOver() const { return handedOver_; }

    private:
        friend class WorkerPool;
        explicit Job(WorkerPool& pool) : pool_(pool) {}
        WorkerPool& pool_;
        bool handedOver_ = false;
    };

    explicit WorkerPool(unsigned threads);
    ~WorkerPool(); // runs the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False, and the job is not run, once Shutdown has begun.
    bool Post(std::function<void()> job);
    bool Post(std::function<void(Job&)> job);
    // Takes no more jobs, waits for the jobs queued and running (those
    // handed over included), then joins every thread.
    void Shutdown();

    // Threads alive right now, those handed over included.
    std::size_t threadCount() const;

private:
    // Under the lock.
    void StartThreadLocked();
    bool HandOver();
    void Run(std::uint64_t id);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable threadEnded_;
    std::deque<std::function<void(Job&)>> jobs_;
    bool stopping_ = false;
    unsigned size_;
    unsigned taking_ = 0; // threads that count, idle or running a job
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, std::thread> threads_;
    // Threads that have ended their work, still to be joined.
    std::vector<std::thread> ended_;
};

} // namespace ferro

#include "server/commands/db_file_work.h"

#include "server/commands/db_file_child.h"
#include "server/commands/db_file_messages.h"
#include "server/http/http_limits.h"
#include "server/http/long_work.h"
#include "server/protocol/server_state.h"
#include "shared/platform/spawn.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/unique_fd.h"
#include "shared/register/sqlite_db.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a running child waits for more room before its work fails.
constexpr auto kGrowthWait = std::chrono::seconds(5);
// How long a child that reported its work done may take to end before it
// is killed (its work stands).
constexpr auto kEndAfterDone = std::chrono::seconds(2);
// Rows are passed on in blocks of this size.
constexpr std::size_t kRowBlock = std::size_t{1} << 20;

const char* const kStoppingText =
    "The server is stopping; the work on the received database was stopped.";
const char* const kClientGoneText =
    "The client closed its connection; the work on the received database was stopped.";
const char* const kMalformedText =
    "The work on the received database sent a malformed message and was stopped.";

std::string RoomText(const DatabaseWorkBudget& memory) {
    return "The server has no room for the work on the received database now (all such work "
           "may take " +
           std::to_string(memory.total() >> 20) + " MB at once); try again later.";
}

std::string RunsText(const DatabaseWorkBudget& runs) {
    return "The server has no room for the work on the received database now (it works on at "
           "most " +
           std::to_string(runs.total()) + " received databases at once); try again later.";
}

// Units of one of the server's budgets held for one run, given back when it
// goes.
class BudgetHold {
public:
    BudgetHold(DatabaseWorkBudget& budget, std::string address)
        : budget_(budget), address_(std::move(address)), ticket_(budget.NewTicket()) {}
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    ~BudgetHold() { budget_.Release(address_, held_); }

    bool Take(std::uint64_t units, SteadyClock::time_point deadline,
              const std::atomic<bool>& ended) {
        if (!budget_.Acquire(address_, ticket_, held_ > 0, units, deadline, ended))
            return false;
        held_ += units;
        return true;
    }

private:
    DatabaseWorkBudget& budget_;
    std::string address_;
    std::uint64_t ticket_;
    std::uint64_t held_ = 0;
};

// The child process of a run: started at construction; killed, when it
// still runs, and reaped when it goes, whatever way the run takes out.
class ChildProcess {
public:
    // The child gets `socket` as descriptor 3, and the server's process id.
    ChildProcess(const std::string& program, int socket) {
        SpawnOptions options;
        options.passFd = socket;
        options.newProcessGroup = true;
        pid_ = SpawnProcess(program, {std::string(kDbFileWorkSwitch), std::to_string(::getpid())},
                            options);
        process_ = OpenProcessDescriptor(pid_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Reap(); }

    // From any thread, until it is reaped.
    void Kill() const { SignalProcess(process_, pid_, SIGKILL); }

    // Whether it ended by `until`.
    bool AwaitEnd(SteadyClock::time_point until) const {
        return AwaitProcessEnd(process_, pid_, until);
    }

    // Kills it when it still runs and reaps it (once); returns its status as
    // waitpid gives it.
    int Reap() {
        if (!reaped_) {
            Kill();
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    UniqueFd process_;
    bool reaped_ = false;
    int status_ = 0;
};

// What ended a run from outside before it was through.
enum class Ended { None, TimeLimit, Stopping, ClientGone };

// Ends a run from any thread (the time limit, the server's stop, the client
// gone; the first reason counts): wakes its waits for room and kills its
// child while one is attached.
class RunEnd {
public:
    RunEnd(DatabaseWorkBudget& runs, DatabaseWorkBudget& memory) : runs_(runs), memory_(memory) {}
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;

    void Set(Ended reason) {
        {
            const std::lock_guard lock(mutex_);
            if (ended_.load())
                return;
            reason_ = reason;
            ended_.store(true);
            if (child_ != nullptr)
                child_->Kill();
        }
        runs_.WakeAll();
        memory_.WakeAll();
    }
    Ended reason() const {
        const std::lock_guard lock(mutex_);
        return reason_;
    }
    // Set once, for the waits that look at it.
    const std::atomic<bool>& flag() const { return ended_; }

    // While the returned object lives, the end kills `child` (at once when
    // the run has ended already).
    class Attachment {
    public:
        explicit Attachment(RunEnd& end, const ChildProcess& child) : end_(end) {
            const std::lock_guard lock(end_.mutex_);
            end_.child_ = &child;
            if (end_.ended_.load())
                child.Kill();
        }
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;
        ~Attachment() {
            const std::lock_guard lock(end_.mutex_);
            end_.child_ = nullptr;
        }

    private:
        RunEnd& end_;
    };

private:
    DatabaseWorkBudget& runs_;
    DatabaseWorkBudget& memory_;
    mutable std::mutex mutex_;
    Ended reason_ = Ended::None;
    std::atomic<bool> ended_{false};
    const ChildProcess* child_ = nullptr;
};

// What the server heard of a run.
struct RunResult {
    bool done = false;           // the child reported its work done
    bool outOfMemory = false;    // the child ran out of memory
    bool refusedForRoom = false; // the server had no more room for it
    bool malformed = false;      // the child sent a malformed message
    std::string error;           // the child's failure text
    int status = 0;              // as waitpid gives it
};

// Serves a child until it reports its work done, closes its end, sends a
// malformed message or the run ends: sends it the job and the grants of
// room, passes its log lines and rows on. Never blocks on the child: a
// child that neither reads nor writes is ended by the time limit.
class ChildService {
public:
    ChildService(const UniqueFd& socket, BudgetHold& memory, const UniqueFd& rowsFile,
                 const DbFileWorkCalls& calls, RunEnd& end, SteadyClock::time_point deadline)
        : socket_(socket), memory_(memory), rowsFile_(rowsFile), calls_(calls), end_(end),
          deadline_(deadline) {}

    void Serve(const DbFileJob& job, RunResult& result) {
        out_ = DbFileJobMessage(job);
        try {
            // What the child said before the deadline counts, though it is
            // read after it.
            while (!result.done && !closed_ && !end_.flag().load()) {
                const auto left = std::max(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now()),
                    std::chrono::milliseconds(0));
                pollfd p{socket_.get(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)),
                         0};
                if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000))) >
                    0) {
                    if ((p.revents & POLLOUT) != 0)
                        SendSome();
                    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                        ReadSome(result);
                }
                if (!result.done && !closed_ && SteadyClock::now() >= deadline_) {
                    end_.Set(Ended::TimeLimit);
                    break;
                }
            }
        } catch (const MalformedDbFileMessage&) {
            result.malformed = true;
        }
    }

private:
    void SendSome() {
        const ssize_t sent =
            ::send(socket_.get(), out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0)
            out_.erase(0, static_cast<std::size_t>(sent));
        else if (sent < 0 && errno != EINTR && errno != EAGAIN)
            out_.clear(); // the child is gone; reading finds its end closed
    }

    void ReadSome(RunResult& result) {
        const ssize_t got = ::read(socket_.get(), block_.data(), block_.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (got <= 0) {
            closed_ = true;
            return;
        }
        buffer_.Add(std::string_view(block_.data(), static_cast<std::size_t>(got)));
        DbFileMessageKind kind{};
        while (!result.done && buffer_.Next(kind, content_))
            Handle(kind, result);
    }

    void Handle(DbFileMessageKind kind, RunResult& result) {
        DbFileMessageReader in(content_);
        switch (kind) {
        case DbFileMessageKind::Log:
            calls_.log(std::string(in.Text()));
            break;
        case DbFileMessageKind::Rows:
            PassRows(in);
            break;
        case DbFileMessageKind::Grow:
            GrantRoom(in.Number(), result);
            break;
        case DbFileMessageKind::Error:
            result.outOfMemory = in.Number() != 0;
            result.error = in.Text();
            break;
        case DbFileMessageKind::Done:
            result.done = true;
            break;
        default:
            throw MalformedDbFileMessage();
        }
    }

    // A block of rows the child wrote to the rows file.
    void PassRows(DbFileMessageReader& in) {
        const std::int64_t step = in.Number();
        const std::int64_t at = in.Number();
        const std::int64_t size = in.Number();
        if (step < 0 || at < 0 || size < 0)
            throw MalformedDbFileMessage();
        const auto pass = [&](std::string_view bytes) {
            calls_.rows(static_cast<std::size_t>(step), bytes);
        };
        if (ReadFileBlocks(rowsFile_.get(), static_cast<std::uint64_t>(at),
                           static_cast<std::uint64_t>(size), kRowBlock, pass,
                           "Cannot read exported rows") < static_cast<std::uint64_t>(size))
            throw std::system_error(EIO, std::generic_category(), "Cannot read exported rows");
    }

    // More room for SQLite, within a short wait; the answer goes out with
    // the next sends.
    void GrantRoom(std::int64_t bytes, RunResult& result) {
        const auto until = std::min(deadline_, SteadyClock::now() + kGrowthWait);
        const bool given =
            bytes > 0 && memory_.Take(static_cast<std::uint64_t>(bytes), until, end_.flag());
        if (!given)
            result.refusedForRoom = true;
        DbFileMessageWriter grant(DbFileMessageKind::Grant);
        grant.Number(given ? bytes : 0);
        out_ += grant.Finish();
    }

    const UniqueFd& socket_;
    BudgetHold& memory_;
    const UniqueFd& rowsFile_;
    const DbFileWorkCalls& calls_;
    RunEnd& end_;
    SteadyClock::time_point deadline_;
    std::string out_; // for the child, not sent yet
    DbFileMessageBuffer buffer_;
    std::string content_;
    std::string block_ = std::string(65536, '\0');
    bool closed_ = false;
};

// Starts the child, serves it and waits for its end: a child that closed
// its end is ending, one that reported its work done gets a moment to end,
// and the rest are killed at the time limit. The child is killed and reaped
// whatever way this returns.
RunResult RunChild(BudgetHold& memory, const DbFileJob& job, const UniqueFd& rowsFile,
                   const DbFileWorkCalls& calls, const std::string& program, RunEnd& end,
                   SteadyClock::time_point deadline) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    const UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    ChildProcess child(program, theirs.get());
    theirs.reset();
    RunResult result;
    {
        const RunEnd::Attachment attachment(end, child);
        ChildService(ours, memory, rowsFile, calls, end, deadline).Serve(job, result);
        if (!end.flag().load() && !result.malformed) {
            if (result.done)
                child.AwaitEnd(SteadyClock::now() + kEndAfterDone);
            else if (!child.AwaitEnd(deadline))
                end.Set(Ended::TimeLimit);
        }
    }
    result.status = child.Reap();
    return result;
}

// Throws the text for the terminal unless the run succeeded.
void Judge(const RunResult& result, Ended ended, const DbFileJob& job, std::int64_t memoryLimit,
           const DatabaseWorkBudget& memory) {
    const bool exited = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
    const bool killed = WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL;
    // A child that reported its work done and was killed after that has
    // succeeded all the same.
    if (result.done && ended == Ended::None && !result.malformed && (exited || killed))
        return;
    if (ended == Ended::Stopping)
        throw std::runtime_error(kStoppingText);
    if (ended == Ended::ClientGone)
        throw std::runtime_error(kClientGoneText);
    if (result.malformed)
        throw std::runtime_error(kMalformedText);
    const bool outOfCpu = WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGXCPU;
    if (ended == Ended::TimeLimit || (!result.done && result.error.empty() && outOfCpu))
        throw std::runtime_error("The work on the received database took longer than " +
                                 std::to_string(job.seconds) + " seconds and was stopped.");
    if (result.outOfMemory) {
        if (result.refusedForRoom)
            throw std::runtime_error(RoomText(memory));
        throw std::runtime_error("The work on the received database needed more than " +
                                 std::to_string(memoryLimit >> 20) +
                                 " MB of memory and was stopped.");
    }
    if (!result.error.empty())
        throw std::runtime_error(result.error);
    throw std::runtime_error("The work on the received database ended unexpectedly" +
                             (WIFSIGNALED(result.status)
                                  ? " (signal " + std::to_string(WTERMSIG(result.status)) + ")."
                                  : std::string(".")));
}

// The refusal of a run that got no room (runs or memory) within its time,
// or that ended before its child started.
[[noreturn]] void ThrowNoRoom(const RunEnd& end, const std::string& roomText) {
    switch (end.reason()) {
    case Ended::Stopping:
        throw DbFileWorkRefused(kStoppingText);
    case Ended::ClientGone:
        throw DbFileWorkRefused(kClientGoneText);
    default:
        throw DbFileWorkRefused(roomText);
    }
}

} // namespace

// A transaction that a killed run left open goes back, and with it every
// file the run made beside the database. Taking the first read lock plays
// back a journal that the run began to write (a hot one) and deletes it, or
// reads a write-ahead log back, which goes with its index when the
// connection closes; it reads the file's header only, so nothing of the
// file's SQL runs here. An empty journal that SQLite passes over (the run
// was stopped after creating it and before writing to it) stands for no
// change of the database and goes as well. A journal with bytes that
// SQLite passes over is not the run's to delete: another process holds the
// database's lock, and the journal may be all that can take its
// transaction back.
void RollBackDbFileWork(const DbFileJob& job, const DbFileWorkCalls& calls) {
    try {
        {
            SqliteDatabase db(job.databasePath, ReceivedDatabaseOptions());
            db.Execute("PRAGMA schema_version");
        }
        const std::string journal = job.databasePath + "-journal";
        struct stat status {};
        if (::stat(journal.c_str(), &status) != 0) {
            if (errno == ENOENT)
                return;
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot read the status of " + journal);
        }
        if (status.st_size > 0)
            throw std::runtime_error("SQLite did not play back its journal " + journal +
                                     ", which stays");
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "Cannot delete " + journal);
    } catch (const std::exception& e) {
        try {
            calls.log("The received database may hold a part of the stopped work: " +
                      std::string(e.what()));
        } catch (const std::exception&) {
            // The log may fail as well; the request fails all the same.
        }
    }
}

void RunDbFileWork(ServerState& server, const std::string& address, const DbFileJob& job,
                   const DbFileWorkCalls& calls, const std::string& program) {
    // The run holds no worker of the server, and ends when its client goes
    // or the server stops; the time limit holds for the waits for room and
    // the work together.
    const std::shared_ptr<Cancellation> cancellation = BeginLongWork();
    DatabaseWorkBudget& runs = server.DatabaseRuns();
    DatabaseWorkBudget& memory = server.DatabaseMemory();
    RunEnd end(runs, memory);
    const auto onStop = server.InterruptOnStop([&end] { end.Set(Ended::Stopping); });
    const auto onGone = cancellation->OnCancel([&end] { end.Set(Ended::ClientGone); });
    const auto until = SteadyClock::now() + std::chrono::seconds(job.seconds);
    const std::string key = AddressLimitKey(address);
    BudgetHold run(runs, key);
    if (!run.Take(1, until, end.flag()))
        ThrowNoRoom(end, RunsText(runs));
    BudgetHold room(memory, key);
    if (!room.Take(kDatabaseRunFirstNeed, until, end.flag()))
        ThrowNoRoom(end, RoomText(memory));

    // The rows of the export steps wait in a file of the server's while the
    // child works; it goes when the request is done.
    std::string rowsPath;
    const UniqueFd rowsFile = CreateTemporaryFile(server.DataFolder(), "rows", rowsPath);
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } removeRows{rowsPath};
    // No run may need more than the whole budget.
    DbFileJob bounded = job;
    bounded.rowsPath = rowsPath;
    bounded.memoryLimit =
        std::min<std::int64_t>(job.memoryLimit, static_cast<std::int64_t>(memory.total()) -
                                                    static_cast<std::int64_t>(kDatabaseRunOwnRoom));
    // A run that got its place as its time ran out, or whose client went or
    // server stopped meanwhile, starts nothing.
    if (end.flag().load() || SteadyClock::now() >= until)
        ThrowNoRoom(end, RunsText(runs));
    RunResult result;
    try {
        result = RunChild(room, bounded, rowsFile, calls, program, end, until);
    } catch (...) {
        RollBackDbFileWork(job, calls);
        throw;
    }
    // Also while the server stops: the roll-back reads only what the run
    // wrote, and the stop waits for it.
    if (!result.done && result.error.empty())
        RollBackDbFileWork(job, calls);
    Judge(result, end.reason(), job, bounded.memoryLimit, memory);
}

} // namespace ferro

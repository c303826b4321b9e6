#include "server/commands/db_file_work.h"
#include "server/http/long_work.h"
#include "server/protocol/server_state.h"
#include "shared/platform/unique_fd.h"
#include "shared/register/sqlite_db.h"
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The server's side of a run against stand-in children: small shell programs
// that say what a child may say (or nothing) on descriptor 3 and then sleep,
// so that only the server can end them.
class DbFileWorkChild : public ::testing::Test {
protected:
    DbFileWorkChild() : data_(dir_.path() + "/data/") {
        fs::create_directories(data_);
        server_ = std::make_unique<ServerState>(data_);
        job_.databasePath = dir_.path() + "/received.sqlite";
        SqliteDatabase(job_.databasePath, {kSqliteOpenReadWrite | kSqliteOpenCreate})
            .Execute("CREATE TABLE items (id INTEGER PRIMARY KEY, code TEXT)");
        job_.codePageName = "windows-1250";
        job_.maxLength = 1 << 20;
        job_.memoryLimit = 64 << 20;
        // Far beyond what a stand-in takes to speak, however loaded the
        // machine; only the test of the time limit waits for it.
        job_.seconds = 30;
        calls_.log = [](const std::string&) {};
        calls_.rows = [](std::size_t, std::string_view) {};
    }
    ~DbFileWorkChild() override {
        // A child that a failed run left behind is ended here.
        const pid_t pid = ChildPid();
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }

    // A program that notes its process id and then runs `script` (sh).
    std::string Program(const std::string& script) const {
        const std::string path = dir_.path() + "/child.sh";
        WriteFile(path, "#!/bin/sh\necho $$ > '" + dir_.path() + "/pid'\n" + script + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    pid_t ChildPid() const {
        std::error_code ec;
        if (!fs::exists(dir_.path() + "/pid", ec))
            return -1;
        return static_cast<pid_t>(std::stol("0" + ReadAll(dir_.path() + "/pid")));
    }
    // Whether the child is gone, reaped (a zombie keeps its /proc entry).
    bool ChildGone() const {
        const pid_t pid = ChildPid();
        std::error_code ec;
        return pid > 0 && !fs::exists("/proc/" + std::to_string(pid), ec);
    }
    // The run's failure text; empty when it succeeded. `refused` tells
    // whether it was refused before its child started.
    std::string Run(const std::string& program, bool* refused = nullptr) {
        return Run(program, job_, refused);
    }
    // The same with a job of its own, for runs at once.
    std::string Run(const std::string& program, const DbFileJob& job, bool* refused = nullptr) {
        try {
            RunDbFileWork(*server_, "127.0.0.1", job, calls_, program);
            return "";
        } catch (const DbFileWorkRefused& e) {
            if (refused != nullptr)
                *refused = true;
            return e.what();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    TempDir dir_;
    std::string data_;
    std::unique_ptr<ServerState> server_;
    DbFileJob job_;
    DbFileWorkCalls calls_;
};

// Messages as the child writes them (kind, length, content), in printf's
// octal escapes.
const char* const kDone = "printf 'D\\000\\000\\000\\000' >&3";
// A log line "abcdefgh".
const char* const kLogLine =
    "printf 'L\\020\\000\\000\\000\\010\\000\\000\\000\\000\\000\\000\\000abcdefgh' >&3";

// Only the wall clock ends a child that sleeps: it is killed at the time
// limit and reaped, and the run fails with the text for it.
TEST_F(DbFileWorkChild, TheTimeLimitEndsAChildThatSleeps) {
    job_.seconds = 2;
    const auto start = SteadyClock::now();
    EXPECT_EQ(Run(Program("exec sleep 600")),
              "The work on the received database took longer than 2 seconds and was stopped.");
    EXPECT_LT(SteadyClock::now() - start, 60s);
    EXPECT_TRUE(ChildGone());
}

// A child that reported its work done before the time limit has succeeded,
// even when it has not ended by then; it is ended and reaped all the same.
TEST_F(DbFileWorkChild, ADoneChildSucceedsThoughItHasNotEnded) {
    EXPECT_EQ(Run(Program(std::string(kDone) + "\nexec sleep 600")), "");
    EXPECT_TRUE(ChildGone());
}

// Whatever way out of serving the child a run takes (a failing log call, rows
// that cannot be read, a message cut short or of no known kind), the child
// is killed and reaped and the request fails with a clear text.
TEST_F(DbFileWorkChild, EveryFailureEndsAndReapsTheChild) {
    const struct {
        const char* name;
        std::string script;
        bool logThrows;
        std::string error;
    } cases[] = {
        {"the log call throws", kLogLine, true, "No space left on device"},
        {"rows beyond the rows file",
         // step 0, at 0, 100 bytes: the rows file is empty.
         "printf 'R\\030\\000\\000\\000"
         "\\000\\000\\000\\000\\000\\000\\000\\000"
         "\\000\\000\\000\\000\\000\\000\\000\\000"
         "\\144\\000\\000\\000\\000\\000\\000\\000' >&3",
         false, "Cannot read exported rows"},
        {"a message cut short", "printf 'L\\003\\000\\000\\000abc' >&3", false,
         "The work on the received database sent a malformed message and was stopped."},
        {"a message of no known kind", "printf 'Z\\000\\000\\000\\000' >&3", false,
         "The work on the received database sent a malformed message and was stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_.path() + "/pid");
        calls_.log = [&c](const std::string&) {
            if (c.logThrows)
                throw std::runtime_error("No space left on device");
        };
        const std::string error = Run(Program(c.script + "\nexec sleep 600"));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(ChildGone());
        const pid_t pid = ChildPid();
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
}

// Runs beyond DatabaseRuns wait for one within their time limit and then
// are refused with the text for it; the running one is not disturbed.
TEST_F(DbFileWorkChild, RunsBeyondTheBoundWaitWithinTheirTimeLimit) {
    WriteFile(data_ + "Ferrolink.ini", "[Settings]\r\nDatabaseRuns=1\r\n");
    server_ = std::make_unique<ServerState>(data_);
    const std::string go = dir_.path() + "/go";
    const std::string program =
        Program("while [ ! -e '" + go + "' ]; do sleep 0.05; done\n" + kDone + "\nexec sleep 600");
    DbFileJob firstJob = job_;
    firstJob.seconds = 60;
    std::string first = "not run";
    std::thread running([&] { first = Run(program, firstJob); });
    for (int i = 0; i < 6000 && ChildPid() <= 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(ChildPid(), 0);
    DbFileJob secondJob = job_;
    secondJob.seconds = 1;
    const auto start = SteadyClock::now();
    bool refused = false;
    EXPECT_EQ(Run(program, secondJob, &refused),
              "The server has no room for the work on the received database now "
              "(it works on at most 1 received databases at once); try again later.");
    EXPECT_GE(SteadyClock::now() - start, 1s);
    EXPECT_TRUE(refused);
    WriteFile(go, "");
    running.join();
    EXPECT_EQ(first, "");
    EXPECT_TRUE(ChildGone());
}

// The request handler's side of long work, as the test gives it.
class TestLongWork final : public LongWorkHost {
public:
    std::shared_ptr<Cancellation> BeginLongWork() override {
        begun = true;
        return cancellation;
    }
    std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
    std::atomic<bool> begun{false};
};

// A run is long work from its start (it holds none of the server's
// workers), and a run whose client has gone ends at once: its child is
// killed and reaped, and a run that waits for its turn stops waiting. Both
// fail with the same text; only the one that waited was refused before its
// work began.
TEST_F(DbFileWorkChild, ARunEndsAtOnceWhenItsClientGoes) {
    WriteFile(data_ + "Ferrolink.ini", "[Settings]\r\nDatabaseRuns=1\r\n");
    server_ = std::make_unique<ServerState>(data_);
    job_.seconds = 600;
    const std::string program = Program("exec sleep 600");
    TestLongWork running;
    TestLongWork waiting;
    std::string runningError = "not run";
    std::string waitingError = "not run";
    bool runningRefused = false;
    bool waitingRefused = false;
    std::thread first([&] {
        const LongWorkScope scope(running);
        runningError = Run(program, &runningRefused);
    });
    for (int i = 0; i < 6000 && ChildPid() <= 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(ChildPid(), 0);
    EXPECT_TRUE(running.begun);
    std::thread second([&] {
        const LongWorkScope scope(waiting);
        waitingError = Run(program, &waitingRefused);
    });
    for (int i = 0; i < 6000 && server_->DatabaseRuns().waiting() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    const std::string gone =
        "The client closed its connection; the work on the received database was stopped.";
    const auto start = SteadyClock::now();
    waiting.cancellation->Cancel();
    second.join();
    EXPECT_EQ(waitingError, gone);
    EXPECT_TRUE(waitingRefused);
    running.cancellation->Cancel();
    first.join();
    EXPECT_EQ(runningError, gone);
    EXPECT_FALSE(runningRefused);
    EXPECT_LT(SteadyClock::now() - start, 60s);
    EXPECT_TRUE(ChildGone());
}

// Another process that holds, from its construction until it goes, the
// lock that SQLite takes on a database file for a writer (a write lock on
// the byte after the one at 1 GiB), as a connection of it that has begun to
// write does.
class OtherWriter {
public:
    explicit OtherWriter(const std::string& database) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        const UniqueFd readyIn(ready[0]);
        UniqueFd readyOut(ready[1]);
        if (::pipe2(release, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        UniqueFd releaseIn(release[0]);
        release_ = UniqueFd(release[1]);
        const char* path = database.c_str();
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Only calls that are safe after a fork.
            release_.reset();
            flock lock{};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 0x40000001;
            lock.l_len = 1;
            const int fd = ::open(path, O_RDWR);
            const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            if (::write(readyOut.get(), &held, 1) == 1) {
                char c = 0;
                while (::read(releaseIn.get(), &c, 1) < 0 && errno == EINTR) {
                }
            }
            ::_exit(0);
        }
        readyOut.reset();
        releaseIn.reset();
        char held = '0';
        while (::read(readyIn.get(), &held, 1) < 0 && errno == EINTR) {
        }
        if (held != '1')
            throw std::runtime_error("the other process could not take the lock");
    }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;
    ~OtherWriter() {
        release_.reset();
        ::waitpid(pid_, nullptr, 0);
    }

private:
    UniqueFd release_;
    pid_t pid_ = -1;
};

// The roll-back of a stopped run lets SQLite play back the journal the run
// left (and delete it), and deletes a journal that holds no byte (created,
// not yet written), which SQLite passes over. A journal with bytes that
// SQLite passes over, since another process holds the database's write
// lock, is that process's: it stays, and the log says so.
TEST(DbFileRollBack, DeletesOnlyAJournalPlayedBackOrEmpty) {
    TempDir dir;
    const std::string database = dir.path() + "/received.sqlite";
    const std::string journal = database + "-journal";
    // The journal of a transaction as a run leaves it: taken while the
    // transaction was open, put back beside the database it committed.
    std::string hot;
    {
        SqliteDatabase db(database, {kSqliteOpenReadWrite | kSqliteOpenCreate});
        db.Execute("CREATE TABLE items (code TEXT); INSERT INTO items VALUES ('before')");
        db.Execute("PRAGMA synchronous=OFF");
        db.Execute("BEGIN IMMEDIATE");
        db.Execute("UPDATE items SET code = 'after'");
        hot = ReadAll(journal);
        db.Execute("COMMIT");
    }
    ASSERT_FALSE(hot.empty());
    const std::string committed = ReadAll(database);
    const std::string kept = "The received database may hold a part of the stopped work: "
                             "SQLite did not play back its journal " +
                             journal + ", which stays";
    const struct {
        const char* name;
        std::string journal;
        bool otherWriter;
        bool stays;
        std::vector<std::string> log;
        const char* code; // in the database once a journal that stayed is gone
    } cases[] = {
        {"a journal with bytes", hot, false, false, {}, "before"},
        {"a journal with bytes, another process writing", hot, true, true, {kept}, "after"},
        {"an empty journal", "", false, false, {}, "after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(database, committed);
        std::optional<OtherWriter> other;
        if (c.otherWriter)
            other.emplace(database);
        WriteFile(journal, c.journal);
        DbFileJob job;
        job.databasePath = database;
        std::vector<std::string> log;
        DbFileWorkCalls calls;
        calls.log = [&log](const std::string& line) { log.push_back(line); };
        RollBackDbFileWork(job, calls);
        other.reset();
        EXPECT_EQ(log, c.log);
        std::error_code ec;
        ASSERT_EQ(fs::exists(journal, ec), c.stays);
        if (c.stays) {
            EXPECT_EQ(ReadAll(journal), c.journal);
            EXPECT_EQ(ReadAll(database), committed);
            fs::remove(journal);
        }
        SqliteDatabase db(database, {kSqliteOpenReadWrite});
        SqliteStatement query = db.Prepare("SELECT code FROM items");
        ASSERT_TRUE(query.Step());
        EXPECT_EQ(query.Text(0), c.code);
    }
}

} // namespace
} // namespace ferro

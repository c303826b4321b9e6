#include "server/commands/db_file_work.h"

#include "server/commands/csv_exchange.h"
#include "server/commands/db_file_exchange.h"
#include "server/http/http_limits.h"
#include "server/http/json_reader.h"
#include "server/protocol/server_state.h"
#include "shared/platform/spawn.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/text_line_reader.h"
#include "shared/platform/unique_fd.h"
#include "shared/register/sqlite_db.h"
#include "shared/text/code_page.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the child may map beyond its program besides the memory SQLite was
// given: its own buffers (blocks of rows and lines of about a megabyte, the
// code page converter, the line reader) with room to spare. The server
// counts it, with the child's own pages, against its budget.
constexpr std::int64_t kChildOwnRoom = std::int64_t{32} << 20;
// SQLite's memory at the start; more is asked for in steps of at least this.
constexpr std::int64_t kMemoryStep = std::int64_t{16} << 20;
// How long a running child waits for more room before its work fails.
constexpr auto kGrowthWait = std::chrono::seconds(5);
// Rows go to the server in blocks of about this size.
constexpr std::size_t kRowBlock = std::size_t{1} << 20;

// --- Messages between the server and the child -----------------------------
// Each one: its kind (one byte), the length of its content (four bytes) and
// the content, made of numbers (eight bytes) and texts (a length, then the
// bytes).
enum class Kind : char {
    Job = 'J',   // server: the job
    Grow = 'G',  // child: wants this many more bytes
    Grant = 'g', // server: the bytes given (0: none)
    Log = 'L',   // child: a line for the log
    Rows = 'R',  // child: step, a block of rows
    Error = 'E', // child: failed (memory or not), the text
    Done = 'D',  // child: done, the database committed and closed
};

class Writer {
public:
    explicit Writer(Kind kind) { text_.assign(5, '\0'), text_[0] = static_cast<char>(kind); }
    Writer& Number(std::int64_t value) {
        text_.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    Writer& Text(std::string_view text) {
        Number(static_cast<std::int64_t>(text.size()));
        text_.append(text);
        return *this;
    }
    Writer& Optional(const std::optional<std::string>& text) {
        Number(text ? 1 : 0);
        return Text(text.value_or(""));
    }
    // The message with its length filled in.
    const std::string& Finish() {
        const auto length = static_cast<std::uint32_t>(text_.size() - 5);
        std::memcpy(text_.data() + 1, &length, sizeof length);
        return text_;
    }

private:
    std::string text_;
};

class Reader {
public:
    explicit Reader(std::string_view content) : rest_(content) {}
    std::int64_t Number() {
        std::int64_t value = 0;
        Need(sizeof value);
        std::memcpy(&value, rest_.data(), sizeof value);
        rest_.remove_prefix(sizeof value);
        return value;
    }
    std::string_view Text() {
        const std::int64_t length = Number();
        if (length < 0)
            Need(rest_.size() + 1);
        Need(static_cast<std::size_t>(length));
        const std::string_view text = rest_.substr(0, static_cast<std::size_t>(length));
        rest_.remove_prefix(text.size());
        return text;
    }
    std::optional<std::string> Optional() {
        const bool present = Number() != 0;
        std::string text(Text());
        return present ? std::optional<std::string>(std::move(text)) : std::nullopt;
    }

private:
    void Need(std::size_t bytes) const {
        if (bytes > rest_.size())
            throw std::runtime_error("A message of the database work is cut short.");
    }
    std::string_view rest_;
};

// Writes all of `bytes`; false when the other side is gone.
bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Complete messages out of the bytes read so far.
class MessageBuffer {
public:
    void Add(std::string_view bytes) { bytes_.append(bytes); }
    // The next complete message, if any.
    bool Next(Kind& kind, std::string& content) {
        if (bytes_.size() - start_ < 5)
            return false;
        std::uint32_t length = 0;
        std::memcpy(&length, bytes_.data() + start_ + 1, sizeof length);
        if (bytes_.size() - start_ - 5 < length)
            return false;
        kind = static_cast<Kind>(bytes_[start_]);
        content.assign(bytes_, start_ + 5, length);
        start_ += 5 + length;
        if (start_ == bytes_.size()) {
            bytes_.clear();
            start_ = 0;
        } else if (start_ > (std::size_t{1} << 20)) {
            bytes_.erase(0, start_);
            start_ = 0;
        }
        return true;
    }

private:
    std::string bytes_;
    std::size_t start_ = 0;
};

// --- The child ---------------------------------------------------------------

// The child's end of the socket: blocking reads and writes.
class ChildChannel {
public:
    explicit ChildChannel(int fd) : fd_(fd) {}

    void Send(Writer& message) {
        if (!SendAll(fd_, message.Finish()))
            throw std::runtime_error("The server has gone.");
    }
    // Waits for the next message.
    Kind Receive(std::string& content) {
        Kind kind{};
        while (!buffer_.Next(kind, content)) {
            char block[65536];
            const ssize_t got = ::read(fd_, block, sizeof block);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw std::runtime_error("The server has gone.");
            buffer_.Add(std::string_view(block, static_cast<std::size_t>(got)));
        }
        return kind;
    }
    void Log(const std::string& line) {
        Writer message(Kind::Log);
        message.Text(line);
        Send(message);
    }

private:
    int fd_;
    MessageBuffer buffer_;
};

// A failure for lack of memory, whatever ran out.
struct OutOfMemory {};

// The child's address-space limit: the program as it is mapped at the
// start, its own room, and the memory SQLite was given so far; never beyond
// what the whole work may be given. Builds with the address sanitizer map
// terabytes of shadow memory and go without it.
class AddressSpace {
public:
    explicit AddressSpace(std::int64_t mostForSqlite) {
#if !defined(__SANITIZE_ADDRESS__)
        std::ifstream statm("/proc/self/statm");
        std::int64_t pages = 0;
        statm >> pages;
        base_ = pages * ::sysconf(_SC_PAGESIZE) + kChildOwnRoom;
        rlimit limit{};
        limit.rlim_cur = static_cast<rlim_t>(base_ + kMemoryStep);
        limit.rlim_max = static_cast<rlim_t>(base_ + std::max(mostForSqlite, kMemoryStep));
        if (pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0)
            set_ = true;
#endif
        (void)mostForSqlite;
    }
    void Allow(std::int64_t forSqlite) const {
        if (!set_)
            return;
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::min(static_cast<rlim_t>(base_ + forSqlite), limit.rlim_max);
        ::setrlimit(RLIMIT_AS, &limit);
    }

private:
    std::int64_t base_ = 0;
    bool set_ = false;
};

const std::string& Required(const std::optional<std::string>& value, std::string_view name) {
    if (!value)
        throw EJsonMissingMember(name);
    return *value;
}

// The received file is our own copy; a failed request leaves it as
// received through the rollback, and a run killed within a transaction
// leaves its journal beside it for the server to play back: the journal lies on
// disk, but nothing needs to wait for the disk. A file in write-ahead
// logging keeps its mode, which the file itself records.
void UseOneShotSettings(SqliteDatabase& db) {
    db.Execute("PRAGMA synchronous=OFF");
    db.Execute("PRAGMA cache_size=-16384");
    db.Execute("PRAGMA temp_store=MEMORY");
    std::string mode;
    {
        SqliteStatement query = db.Prepare("PRAGMA journal_mode");
        if (query.Step())
            mode = query.Text(0);
    }
    if (!SameTextIgnoringCase(mode, "wal"))
        db.Execute("PRAGMA journal_mode=DELETE");
}

SqliteOpenOptions ReceivedDatabaseOptions() {
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadWrite;
    options.defensive = true;
    options.noMutex = true;
    return options;
}

// The file the rows of the export steps go to, in the order they come;
// the server's own temporary file, which the child only writes.
class RowsFile {
public:
    explicit RowsFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
        if (!fd_)
            throw std::system_error(errno, std::generic_category(), "Cannot write rows");
    }
    // Appends the bytes; returns where they start.
    std::int64_t Write(std::string_view bytes) {
        const std::int64_t start = size_;
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throw std::system_error(errno, std::generic_category(), "Cannot write rows");
            bytes.remove_prefix(static_cast<std::size_t>(written));
            size_ += written;
        }
        return start;
    }

private:
    UniqueFd fd_;
    std::int64_t size_ = 0;
};

// Rows of an export step to the server: collected as UTF-8, written in
// blocks in the code page to the rows file, and each block announced.
class RowSender {
public:
    RowSender(ChildChannel& channel, RowsFile& file, std::size_t step, const CodePage& codePage)
        : channel_(channel), file_(file), step_(step), codePage_(codePage) {}
    void Add(std::string_view text) {
        utf8_ += text;
        if (utf8_.size() >= kRowBlock)
            Flush();
    }
    void Flush() {
        if (utf8_.empty())
            return;
        const std::string ansi = codePage_.ToAnsi(utf8_);
        utf8_.clear();
        const std::int64_t at = file_.Write(ansi);
        Writer message(Kind::Rows);
        message.Number(static_cast<std::int64_t>(step_))
            .Number(at)
            .Number(static_cast<std::int64_t>(ansi.size()));
        channel_.Send(message);
    }

private:
    ChildChannel& channel_;
    RowsFile& file_;
    std::size_t step_;
    const CodePage& codePage_;
    std::string utf8_;
};

void ImportStep(ChildChannel& channel, SqliteDatabase& db, const DbFileStep& step,
                const std::string& schemaName, const CodePage& codePage) {
    TextLineReader lines(step.filePath, codePage);
    const bool compared = !step.previousPath.empty();
    bool delta = false;
    if (compared) {
        TextLineReader before(step.previousPath, codePage);
        delta = DecideDelta(before, lines);
        if (!delta)
            lines.Rewind();
    }
    // The header line went with the lines the terminal already holds: the
    // first new line is a row.
    const bool skipFirst = !delta && Required(step.header, "header") == "1";
    const FillResult filled =
        FillTableFromLines(db, schemaName, lines, skipFirst, Required(step.delimiter, "delimiter"));
    if (compared)
        channel.Log("Read " + std::to_string(filled.lines) + " records from " + step.filename);
    else
        channel.Log("Read " + step.filename);
    channel.Log("Inserted " + std::to_string(filled.lines) + " records from " + step.filename);
}

void ExportStep(ChildChannel& channel, RowsFile& rowsFile, SqliteDatabase& db,
                const DbFileStep& step, std::size_t index, const std::string& schemaName,
                const CodePage& codePage, std::size_t& exportBytesLeft) {
    RowSender sender(channel, rowsFile, index, codePage);
    const TableRowCount rows = ReadTableRows(
        db, schemaName, exportBytesLeft, [&sender](std::string_view text) { sender.Add(text); });
    sender.Flush();
    exportBytesLeft -= rows.bytes;
    if (rows.count == 0) {
        channel.Log("No records in " + step.tablename);
        return;
    }
    channel.Log(std::to_string(rows.count) + " records in " + step.tablename);
    if (Required(step.deleteFlag, "delete") == "1") {
        channel.Log("Drop table " + step.tablename);
        db.Execute("DROP TABLE " + QuoteIdentifier(schemaName));
    }
}

void DoJob(ChildChannel& channel, const DbFileJob& job, SqliteMemoryBudget& memory) {
    SqliteDatabase db(job.databasePath, ReceivedDatabaseOptions());
    const CodePage codePage(job.codePageName);
    RowsFile rowsFile(job.rowsPath);
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, static_cast<int>(job.maxLength));
    const BoundedPrintf boundedPrintf(db, static_cast<int>(job.maxLength));
    try {
        // A file that is no database fails here, with SQLite's own words.
        db.Execute("SELECT count(*) FROM sqlite_master");
        UseOneShotSettings(db);
        std::vector<std::string> schemaNames;
        for (const DbFileStep& step : job.steps)
            schemaNames.push_back(SchemaTableName(db, step.tablename));
        std::size_t exportBytesLeft = static_cast<std::size_t>(job.maxLength);
        // All tables or none: a failure leaves the database as received.
        SqliteTransaction transaction(db, TransactionKind::Immediate);
        for (std::size_t i = 0; i < job.steps.size(); ++i) {
            const DbFileStep& step = job.steps[i];
            switch (step.kind) {
            case DbFileStep::Kind::Note:
                channel.Log(step.note);
                break;
            case DbFileStep::Kind::Import:
                ImportStep(channel, db, step, schemaNames[i], codePage);
                break;
            case DbFileStep::Kind::Export:
                ExportStep(channel, rowsFile, db, step, i, schemaNames[i], codePage,
                           exportBytesLeft);
                break;
            }
        }
        transaction.Commit();
    } catch (const SqliteError& e) {
        if (memory.Exceeded() || (e.code() & 0xFF) == SQLITE_NOMEM)
            throw OutOfMemory{};
        if ((e.code() & 0xFF) == SQLITE_TOOBIG)
            throw std::runtime_error(std::string(e.what()) + ": a value of the received " +
                                     "database may hold at most " + std::to_string(job.maxLength) +
                                     " bytes.");
        throw;
    }
}

DbFileJob ReadJob(std::string_view content) {
    Reader in(content);
    DbFileJob job;
    job.databasePath = in.Text();
    job.codePageName = in.Text();
    job.rowsPath = in.Text();
    job.maxLength = in.Number();
    job.memoryLimit = in.Number();
    job.seconds = static_cast<int>(in.Number());
    const std::int64_t count = in.Number();
    for (std::int64_t i = 0; i < count; ++i) {
        DbFileStep step;
        step.kind = static_cast<DbFileStep::Kind>(in.Number());
        step.tablename = in.Text();
        step.note = in.Text();
        step.filePath = in.Text();
        step.previousPath = in.Text();
        step.filename = in.Text();
        step.header = in.Optional();
        step.delimiter = in.Optional();
        step.deleteFlag = in.Optional();
        job.steps.push_back(std::move(step));
    }
    return job;
}

Writer JobMessage(const DbFileJob& job) {
    Writer out(Kind::Job);
    out.Text(job.databasePath)
        .Text(job.codePageName)
        .Text(job.rowsPath)
        .Number(job.maxLength)
        .Number(job.memoryLimit)
        .Number(job.seconds)
        .Number(static_cast<std::int64_t>(job.steps.size()));
    for (const DbFileStep& step : job.steps)
        out.Number(static_cast<std::int64_t>(step.kind))
            .Text(step.tablename)
            .Text(step.note)
            .Text(step.filePath)
            .Text(step.previousPath)
            .Text(step.filename)
            .Optional(step.header)
            .Optional(step.delimiter)
            .Optional(step.deleteFlag);
    return out;
}

// --- The server's side -----------------------------------------------------

// Memory of the server's budget held for one request, given back when it
// goes.
class MemoryHold {
public:
    MemoryHold(DatabaseMemoryBudget& budget, std::string address)
        : budget_(budget), address_(std::move(address)), ticket_(budget.NewTicket()) {}
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;
    ~MemoryHold() { budget_.Release(address_, held_); }

    bool Take(std::int64_t bytes, SteadyClock::time_point deadline, const std::atomic<bool>& stop) {
        if (!budget_.Acquire(address_, ticket_, held_ > 0, static_cast<std::uint64_t>(bytes),
                             deadline, stop))
            return false;
        held_ += static_cast<std::uint64_t>(bytes);
        return true;
    }

private:
    DatabaseMemoryBudget& budget_;
    std::string address_;
    std::uint64_t ticket_;
    std::uint64_t held_ = 0;
};

enum class Stopped { None, TimeLimit, Stopping };

struct RunResult {
    bool done = false;
    bool outOfMemory = false;
    bool refusedForRoom = false; // the server had no more room for it
    std::string error;           // the child's failure text
    Stopped stopped = Stopped::None;
    int status = 0; // as waitpid gives it
};

std::string RoomText(const DatabaseMemoryBudget& budget) {
    return "The server has no room for the work on the received database now (all such work "
           "may take " +
           std::to_string(budget.total() >> 20) + " MB at once); try again later.";
}

// Starts the child, gives it the job and serves it until it ends; kills it
// at the time limit and when the server stops.
// Passes bytes of the rows file on, a megabyte at a time.
void PassRows(const UniqueFd& file, std::int64_t at, std::int64_t size,
              const std::function<void(std::string_view)>& pass) {
    std::string block;
    while (size > 0) {
        block.resize(static_cast<std::size_t>(std::min<std::int64_t>(size, kRowBlock)));
        const ssize_t got = ::pread(file.get(), block.data(), block.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::system_error(got < 0 ? errno : EIO, std::generic_category(),
                                    "Cannot read exported rows");
        pass(std::string_view(block.data(), static_cast<std::size_t>(got)));
        at += got;
        size -= got;
    }
}

RunResult RunChild(ServerState& server, MemoryHold& hold, const DbFileJob& job,
                   const UniqueFd& rowsFile, const DbFileWorkCalls& calls,
                   const std::string& program, SteadyClock::time_point deadline) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    SpawnOptions options;
    options.passFd = theirs.get();
    options.newProcessGroup = true;
    const pid_t pid = SpawnProcess(program, {std::string(kDbFileWorkSwitch)}, options);
    theirs.reset();
    const UniqueFd process = OpenProcessDescriptor(pid);

    RunResult result;
    std::atomic<Stopped> stopped{Stopped::None};
    const auto kill = [&](Stopped reason) {
        Stopped none = Stopped::None;
        stopped.compare_exchange_strong(none, reason);
        SignalProcess(process, pid, SIGKILL);
    };
    {
        const auto interrupt = server.InterruptOnStop([&] { kill(Stopped::Stopping); });
        Writer jobMessage = JobMessage(job);
        SendAll(ours.get(), jobMessage.Finish()); // a child gone early ends the loop below
        MessageBuffer buffer;
        std::string content;
        std::string block(65536, '\0');
        while (stopped.load() == Stopped::None) {
            const auto now = SteadyClock::now();
            if (now >= deadline) {
                kill(Stopped::TimeLimit);
                break;
            }
            pollfd p{ours.get(), POLLIN, 0};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
            if (ready <= 0)
                continue;
            const ssize_t got = ::read(ours.get(), block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            buffer.Add(std::string_view(block.data(), static_cast<std::size_t>(got)));
            Kind kind{};
            while (buffer.Next(kind, content)) {
                Reader in(content);
                switch (kind) {
                case Kind::Log:
                    calls.log(std::string(in.Text()));
                    break;
                case Kind::Rows: {
                    const auto step = static_cast<std::size_t>(in.Number());
                    const std::int64_t at = in.Number();
                    const std::int64_t size = in.Number();
                    PassRows(rowsFile, at, size,
                             [&](std::string_view bytes) { calls.rows(step, bytes); });
                    break;
                }
                case Kind::Grow: {
                    const std::int64_t bytes = in.Number();
                    const auto until = std::min(deadline, SteadyClock::now() + kGrowthWait);
                    const bool given = bytes > 0 && hold.Take(bytes, until, server.StopRequested());
                    if (!given)
                        result.refusedForRoom = true;
                    Writer grant(Kind::Grant);
                    grant.Number(given ? bytes : 0);
                    SendAll(ours.get(), grant.Finish());
                    break;
                }
                case Kind::Error:
                    result.outOfMemory = in.Number() != 0;
                    result.error = in.Text();
                    break;
                case Kind::Done:
                    result.done = true;
                    break;
                default:
                    break;
                }
            }
        }
        // A child that closed its end is ending; one that does not end by
        // the time limit is killed.
        while (stopped.load() == Stopped::None && process) {
            pollfd p{process.get(), POLLIN, 0};
            const auto now = SteadyClock::now();
            if (now >= deadline) {
                kill(Stopped::TimeLimit);
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000))) > 0)
                break;
        }
        result.stopped = stopped.load();
    }
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

} // namespace

void RunDbFileWork(ServerState& server, const std::string& address, const DbFileJob& job,
                   const DbFileWorkCalls& calls, const std::string& program) {
    DatabaseMemoryBudget& budget = server.DatabaseMemory();
    const std::atomic<bool>& stop = server.StopRequested();
    const std::string stopping =
        "The server is stopping; the work on the received database was stopped.";
    MemoryHold hold(budget, AddressLimitKey(address));
    // The stop ends every wait for room, the first and later ones. The time
    // limit holds for the wait and the work together.
    const auto wake = server.InterruptOnStop([&budget] { budget.WakeAll(); });
    const auto until = SteadyClock::now() + std::chrono::seconds(job.seconds);
    if (!hold.Take(kChildOwnRoom + kMemoryStep, until, stop)) {
        if (stop.load())
            throw std::runtime_error(stopping);
        throw std::runtime_error(RoomText(budget));
    }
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
    bounded.memoryLimit = std::min<std::int64_t>(
        job.memoryLimit, static_cast<std::int64_t>(budget.total()) - kChildOwnRoom);
    const RunResult result = RunChild(server, hold, bounded, rowsFile, calls, program, until);
    if (result.done && result.stopped == Stopped::None && WIFEXITED(result.status) &&
        WEXITSTATUS(result.status) == 0)
        return;
    if (result.stopped == Stopped::Stopping)
        throw std::runtime_error(stopping);
    const bool killed = !result.done && result.error.empty();
    if (killed && !stop.load()) {
        // A transaction the killed run left open goes back. Taking the first
        // read lock plays the journal back; it reads the file's header only,
        // so nothing of the file's SQL runs here.
        try {
            SqliteDatabase db(job.databasePath, ReceivedDatabaseOptions());
            db.Execute("PRAGMA schema_version");
        } catch (const std::exception& e) {
            calls.log("The received database may hold a part of the stopped work: " +
                      std::string(e.what()));
        }
    }
    const bool outOfCpu = WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGXCPU;
    if (result.stopped == Stopped::TimeLimit || (killed && outOfCpu))
        throw std::runtime_error("The work on the received database took longer than " +
                                 std::to_string(job.seconds) + " seconds and was stopped.");
    if (result.outOfMemory) {
        if (result.refusedForRoom)
            throw std::runtime_error(RoomText(budget));
        throw std::runtime_error("The work on the received database needed more than " +
                                 std::to_string(bounded.memoryLimit >> 20) +
                                 " MB of memory and was stopped.");
    }
    if (!result.error.empty())
        throw std::runtime_error(result.error);
    throw std::runtime_error("The work on the received database ended unexpectedly" +
                             (WIFSIGNALED(result.status)
                                  ? " (signal " + std::to_string(WTERMSIG(result.status)) + ")."
                                  : std::string(".")));
}

int DbFileWorkMain(int fd) {
    // The child never outlives the server.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Large blocks are given back to the system as soon as they are freed,
    // and little freed memory stays mapped, so that the address space
    // follows what is in use (a smaller trim threshold costs much time).
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    ChildChannel channel(fd);
    try {
        std::string content;
        if (channel.Receive(content) != Kind::Job)
            return 1;
        const DbFileJob job = ReadJob(content);
        content = std::string();
        const AddressSpace addressSpace(job.memoryLimit);
        if (job.seconds > 0) {
            // Only a backstop: the server kills the child at the time limit.
            const rlimit cpu{static_cast<rlim_t>(job.seconds) + 2,
                             static_cast<rlim_t>(job.seconds) + 3};
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        try {
            SqliteMemoryBudget memory(kMemoryStep);
            memory.SetGrowth([&](std::int64_t missing) -> std::int64_t {
                const std::int64_t room = job.memoryLimit - memory.limit();
                const std::int64_t wanted = std::min(std::max(missing, kMemoryStep), room);
                if (wanted < missing)
                    return 0;
                Writer grow(Kind::Grow);
                grow.Number(wanted);
                channel.Send(grow);
                std::string reply;
                if (channel.Receive(reply) != Kind::Grant)
                    return 0;
                const std::int64_t given = Reader(reply).Number();
                if (given > 0)
                    addressSpace.Allow(memory.limit() + given);
                return given;
            });
            DoJob(channel, job, memory);
        } catch (const OutOfMemory&) {
            Writer error(Kind::Error);
            error.Number(1).Text("");
            channel.Send(error);
            return 0;
        } catch (const std::bad_alloc&) {
            Writer error(Kind::Error);
            error.Number(1).Text("");
            channel.Send(error);
            return 0;
        } catch (const std::exception& e) {
            Writer error(Kind::Error);
            error.Number(0).Text(e.what());
            channel.Send(error);
            return 0;
        }
        Writer done(Kind::Done);
        channel.Send(done);
        return 0;
    } catch (const std::exception&) {
        return 1; // the server is gone, or sent no job
    }
}

} // namespace ferro

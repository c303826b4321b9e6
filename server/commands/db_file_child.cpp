#include "server/commands/db_file_child.h"

#include "server/commands/csv_exchange.h"
#include "server/commands/db_file_exchange.h"
#include "server/commands/db_file_messages.h"
#include "server/commands/upload_checksums.h"
#include "server/http/json_reader.h"
#include "server/protocol/database_memory.h"
#include "shared/platform/text_line_reader.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/code_page.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// What the child may map beyond its program besides the memory SQLite was
// given: its own buffers (blocks of rows and lines of about a megabyte, the
// code page converter, the line reader) with room to spare. The server
// counts it, with the child's own pages, against its budget.
constexpr auto kOwnRoom = static_cast<std::int64_t>(kDatabaseRunOwnRoom);
// SQLite's memory at the start; more is asked for in steps of at least this.
constexpr auto kStep = static_cast<std::int64_t>(kDatabaseMemoryStep);
// Rows go to the server in blocks of about this size.
constexpr std::size_t kRowBlock = std::size_t{1} << 20;

// The child's end of the socket: blocking reads and writes.
class ChildChannel {
public:
    explicit ChildChannel(int fd) : fd_(fd) {}

    void Send(DbFileMessageWriter& message) {
        if (!SendAllToSocket(fd_, message.Finish()))
            throw std::runtime_error("The server has gone.");
    }
    // Waits for the next message.
    DbFileMessageKind Receive(std::string& content) {
        DbFileMessageKind kind{};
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
        DbFileMessageWriter message(DbFileMessageKind::Log);
        message.Text(line);
        Send(message);
    }

private:
    int fd_;
    DbFileMessageBuffer buffer_;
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
        base_ = pages * ::sysconf(_SC_PAGESIZE) + kOwnRoom;
        rlimit limit{};
        limit.rlim_cur = static_cast<rlim_t>(base_ + kStep);
        limit.rlim_max = static_cast<rlim_t>(base_ + std::max(mostForSqlite, kStep));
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
        DbFileMessageWriter message(DbFileMessageKind::Rows);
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

// A reader of the delta base as the content the server measured it to
// hold; none when the base can no longer be opened or read (a snapshot's
// folder may be deleted at any moment) or its first blocks differ.
std::optional<TextLineReader> OpenDeltaBase(const DbFileStep& step, const CodePage& codePage) {
    try {
        return TextLineReader(step.previousPath, codePage, step.previousContent);
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const ContentChangedError&) {
        return std::nullopt;
    }
}

void ImportStep(ChildChannel& channel, SqliteDatabase& db, const DbFileStep& step,
                const std::string& schemaName, const CodePage& codePage) {
    if (!step.note.empty())
        channel.Log(step.note);
    TextLineReader lines(step.filePath, codePage);
    // The base is read only as the content the server measured it to hold,
    // each block checked before its bytes are used.
    bool compared = !step.previousPath.empty() && step.previousContent != nullptr;
    bool delta = false;
    if (compared) {
        std::optional<TextLineReader> before = OpenDeltaBase(step, codePage);
        try {
            if (before)
                delta = DecideDelta(*before, lines);
        } catch (const ContentChangedError&) {
            // Only the base is read checked.
            before.reset();
        }
        if (!before) {
            // It is gone or changed since the server measured it: no delta
            // from it.
            channel.Log(UnsoundSnapshotNote(step.filename, step.previousChecksum));
            compared = false;
        }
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

} // namespace

SqliteOpenOptions ReceivedDatabaseOptions() {
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadWrite;
    options.defensive = true;
    options.noMutex = true;
    return options;
}

int DbFileWorkMain(int fd, std::string_view serverPid) {
    // The child never outlives the server: it asks to end with its parent,
    // and ends at once when that parent has gone already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pid_t server = 0;
    const auto [parsedEnd, parsed] =
        std::from_chars(serverPid.data(), serverPid.data() + serverPid.size(), server);
    if (parsed != std::errc() || parsedEnd != serverPid.data() + serverPid.size() || server <= 0 ||
        ::getppid() != server)
        return 1;
    // Large blocks are given back to the system as soon as they are freed,
    // and little freed memory stays mapped, so that the address space
    // follows what is in use (a smaller trim threshold costs much time).
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    ChildChannel channel(fd);
    try {
        std::string content;
        if (channel.Receive(content) != DbFileMessageKind::Job)
            return 1;
        const DbFileJob job = ReadDbFileJob(content);
        content = std::string();
        const AddressSpace addressSpace(job.memoryLimit);
        if (job.seconds > 0) {
            // Only a backstop: the server kills the child at the time limit.
            const rlimit cpu{static_cast<rlim_t>(job.seconds) + 2,
                             static_cast<rlim_t>(job.seconds) + 3};
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        try {
            SqliteMemoryBudget memory(kStep);
            memory.SetGrowth([&](std::int64_t missing) -> std::int64_t {
                const std::int64_t room = job.memoryLimit - memory.limit();
                const std::int64_t wanted = std::min(std::max(missing, kStep), room);
                if (wanted < missing)
                    return 0;
                DbFileMessageWriter grow(DbFileMessageKind::Grow);
                grow.Number(wanted);
                channel.Send(grow);
                std::string reply;
                if (channel.Receive(reply) != DbFileMessageKind::Grant)
                    return 0;
                const std::int64_t given = DbFileMessageReader(reply).Number();
                if (given > 0)
                    addressSpace.Allow(memory.limit() + given);
                return given;
            });
            DoJob(channel, job, memory);
        } catch (const OutOfMemory&) {
            DbFileMessageWriter error(DbFileMessageKind::Error);
            error.Number(1).Text("");
            channel.Send(error);
            return 0;
        } catch (const std::bad_alloc&) {
            DbFileMessageWriter error(DbFileMessageKind::Error);
            error.Number(1).Text("");
            channel.Send(error);
            return 0;
        } catch (const std::exception& e) {
            DbFileMessageWriter error(DbFileMessageKind::Error);
            error.Number(0).Text(e.what());
            channel.Send(error);
            return 0;
        }
        DbFileMessageWriter done(DbFileMessageKind::Done);
        channel.Send(done);
        return 0;
    } catch (const std::exception&) {
        return 1; // the server is gone, or sent no job
    }
}

} // namespace ferro

/*
 * Wraps the SQLite C library in connection, statement and transaction objects that turn error
 * codes into SqliteError, plus a per-thread memory accounting allocator and a busy handler.
 * SqliteDatabase opens the connection after SetUpLibrary has had its one chance to install the
 * allocator. Prepare and PrepareCached hand out SqliteStatement objects. A cached statement goes
 * back into a SqliteStatementCache shared with its connection, unless the connection has already
 * called FinalizeAll, in which case it is finalized. SqliteMemoryBudget objects form a per-thread
 * stack through `current` and `outer_`, and the allocator charges the innermost one.
 * SqliteTransaction issues BEGIN, COMMIT and ROLLBACK through cached statements.
 */
#include "shared/register/sqlite_db.h"

#include "shared/text/string_utils.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <unordered_map>
#include <utility>

namespace ferro {

// The header's flag constants are passed straight to sqlite3_open_v2, so they must equal SQLite's
// values bit for bit.
static_assert(kSqliteOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kSqliteOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kSqliteOpenCreate == SQLITE_OPEN_CREATE);

namespace {

// SQLite takes lengths as int, so a size above INT_MAX throws SQLITE_TOOBIG rather than being
// narrowed.
int Length(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw SqliteError("string or blob too big", SQLITE_TOOBIG);
    return static_cast<int>(text.size());
}

} // namespace

// Compiled statements that are not in use, by SQL text. The connection and
// the statements it lent out share it, so a statement that outlives its
// connection is finalized rather than put back.
struct SqliteStatementCache {
    // Guards both `closed` and `idle`, because statements return themselves under it.
    std::mutex mutex;
    // Set only by FinalizeAll; once set, Close finalizes returned statements instead of keeping
    // them.
    bool closed = false;
    // A multimap because several statements with the same text can be out at once (nested use),
    // and each one comes back as its own entry.
    std::unordered_multimap<std::string, sqlite3_stmt*> idle;

    // Must run before the connection closes, so that no idle statement is left to keep the handle
    // open.
    void FinalizeAll() {
        const std::lock_guard lock(mutex);
        closed = true;
        for (auto& entry : idle)
            sqlite3_finalize(entry.second);
        idle.clear();
    }
};

// --- SqliteDatabase --------------------------------------------------------

namespace {

// The wait before busy retry number `count` (from 0), in microseconds. A
// lock held by another connection of this process is usually free again
// within microseconds, so the first waits are short and growing; after the
// first 2.1 ms the waits are 1 ms long.
constexpr long kShortWaits = 20;
constexpr long kShortWaitStep = 10;

// Count 0 waits 10 µs, count 19 waits 200 µs, and count 20 and above wait 1000 µs.
long BusyDelay(long count) {
    return count < kShortWaits ? kShortWaitStep * (count + 1) : 1000;
}

// The time waited before retry number `count`.
long BusyWaitedBefore(long count) {
    // The sum of BusyDelay for retries 0 to count-1. For count 3 that is 10*3*4/2 = 60 = 10+20+30.
    // For count 20 it is 2100 µs, and each retry after that adds 1000 µs (count 22 gives 4100).
    if (count <= kShortWaits)
        return kShortWaitStep * count * (count + 1) / 2;
    return kShortWaitStep * kShortWaits * (kShortWaits + 1) / 2 + (count - kShortWaits) * 1000;
}

// SQLite's busy handler: true to try again after a wait, false to give up
// with "database is locked" once the busy time-out has been waited. It keeps
// no state, so a statement that outlives its connection cannot reach freed
// memory; the time-out in milliseconds travels as the handler's argument.
int WaitWhileBusy(void* timeoutMs, int count) {
    // The time-out arrives in milliseconds inside the pointer value and is turned into
    // microseconds here. A time-out of 0 gives a limit of 0, so the first busy call gives up.
    const long limit = static_cast<long>(reinterpret_cast<std::intptr_t>(timeoutMs)) * 1000;
    const long waited = BusyWaitedBefore(count);
    if (waited >= limit)
        return 0;
    // The last wait is clipped so the total reaches the limit exactly. With a 1 ms time-out, count
    // 13 has waited 910 µs and sleeps min(140, 90) = 90. Count 14 then computes 1050 ≥ 1000 and
    // gives up.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min(BusyDelay(count), limit - waited)));
    return 1;
}

} // namespace

// SQLite's allocator with the memory budget of the thread (if any) counted.
// The counting touches nothing shared: a budget belongs to its thread.
struct SqliteMemoryAccounting {
    // The innermost live budget on this thread, or null. Budget constructors push onto it and
    // destructors pop, by way of `outer_`.
    static thread_local SqliteMemoryBudget* current;

    // SQLite's own methods, read once before the library's first use.
    static const sqlite3_mem_methods& Base() {
        // Must be read before SQLITE_CONFIG_MALLOC replaces the methods, because the counting
        // wrappers forward to these. SetUpLibrary calls it first for that reason.
        static const sqlite3_mem_methods base = [] {
            sqlite3_mem_methods methods{};
            sqlite3_config(SQLITE_CONFIG_GETMALLOC, &methods);
            return methods;
        }();
        return base;
    }

    // Whether `bytes` more fit the budget; marks it exceeded when not.
    static bool Grant(SqliteMemoryBudget& budget, std::int64_t bytes) {
        // Requests of zero or fewer bytes, such as a shrinking Realloc, always pass. Example:
        // limit 100, used 90, 30 bytes asked; growth is asked for 20 and answers 50, so the limit
        // becomes 150 and the request fits. A negative answer adds nothing.
        if (bytes <= 0 || budget.used_ + bytes <= budget.limit_)
            return true;
        if (budget.growth_) {
            const std::int64_t more = budget.growth_(budget.used_ + bytes - budget.limit_);
            budget.limit_ += std::max<std::int64_t>(more, 0);
            if (budget.used_ + bytes <= budget.limit_)
                return true;
        }
        // Stays set even after later allocations succeed; nothing shown clears it.
        budget.exceeded_ = true;
        return false;
    }

    // The check uses the requested size, but the charge is the block's xSize. That makes it the
    // same amount Free later subtracts.
    static void* Malloc(int bytes) {
        SqliteMemoryBudget* budget = current;
        if (budget != nullptr && !Grant(*budget, bytes))
            return nullptr;
        void* p = Base().xMalloc(bytes);
        if (budget != nullptr && p != nullptr)
            budget->used_ += Base().xSize(p);
        return p;
    }
    // The budget current on this thread at free time is credited.
    static void Free(void* p) {
        if (current != nullptr && p != nullptr)
            current->used_ -= Base().xSize(p);
        Base().xFree(p);
    }
    static void* Realloc(void* p, int bytes) {
        SqliteMemoryBudget* budget = current;
        // The grant covers only the net growth, bytes - before, so shrinking never fails. On
        // refusal xRealloc is never called, and p stays as it was.
        const std::int64_t before = budget != nullptr && p != nullptr ? Base().xSize(p) : 0;
        if (budget != nullptr && !Grant(*budget, bytes - before))
            return nullptr;
        void* q = Base().xRealloc(p, bytes);
        if (budget != nullptr && q != nullptr)
            budget->used_ += Base().xSize(q) - before;
        return q;
    }
    static int Size(void* p) { return Base().xSize(p); }
    static int Roundup(int bytes) { return Base().xRoundup(bytes); }
    static int Init(void* data) { return Base().xInit(data); }
    static void Shutdown(void* data) { Base().xShutdown(data); }
};

thread_local SqliteMemoryBudget* SqliteMemoryAccounting::current = nullptr;

namespace {

// Set up once, before the library's first use; later (after some other code
// used SQLite first) the calls change nothing. Unless told otherwise SQLite
// counts every allocation under one mutex of the whole process, so
// connections working on different threads would take turns on it for each
// statement. The allocator counts the memory budgets.
bool SetUpLibrary() {
    // A function-local static, so the setup runs once even with many threads. sqlite3_config fails
    // once the library is in use, so `budgets` is false when other code reached SQLite first.
    static const bool budgets = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        SqliteMemoryAccounting::Base();
        // The members follow sqlite3_mem_methods order: malloc, free, realloc, size, roundup,
        // init, shutdown, and null application data.
        static const sqlite3_mem_methods counted{
            SqliteMemoryAccounting::Malloc,   SqliteMemoryAccounting::Free,
            SqliteMemoryAccounting::Realloc,  SqliteMemoryAccounting::Size,
            SqliteMemoryAccounting::Roundup,  SqliteMemoryAccounting::Init,
            SqliteMemoryAccounting::Shutdown, nullptr};
        return sqlite3_config(SQLITE_CONFIG_MALLOC, &counted) == SQLITE_OK;
    }();
    return budgets;
}

} // namespace

// Sets up the library before pushing, so allocations can be counted from the start. `outer_` saves
// the budget that was current.
SqliteMemoryBudget::SqliteMemoryBudget(std::int64_t bytes)
    : limit_(bytes), outer_(SqliteMemoryAccounting::current) {
    SetUpLibrary();
    SqliteMemoryAccounting::current = this;
}

// Restores the outer budget. Budgets therefore have to end on their own thread, in reverse order
// of creation.
SqliteMemoryBudget::~SqliteMemoryBudget() {
    SqliteMemoryAccounting::current = outer_;
}

bool SqliteMemoryBudget::Enforced() {
    return SetUpLibrary();
}

// `cache_` is created before the open, so every connection has a cache and PrepareCached needs no
// null check.
SqliteDatabase::SqliteDatabase(const std::string& fileName, const SqliteOpenOptions& options)
    : cache_(std::make_shared<SqliteStatementCache>()) {
    SetUpLibrary();
    // Only the access flags of the caller; never URI file names.
    const int flags =
        (options.flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
        (options.noMutex ? SQLITE_OPEN_NOMUTEX : 0);
    const int code = sqlite3_open_v2(fileName.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even on failure; its message is more specific than
        // the bare code text.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqliteError(message + ": " + fileName, code);
    }
    // With extended codes, SqliteError::code carries the detailed code, and the primary code is
    // its low byte.
    sqlite3_extended_result_codes(db_, 1);
    try {
        if (options.defensive) {
            int applied = 0;
            // `applied` reports the setting actually in force. A build that ignores the request
            // leaves it unchanged, which counts as failure here.
            if (sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) != SQLITE_OK ||
                applied != 1)
                throw SqliteError("cannot switch on defensive mode", SQLITE_ERROR);
            if (sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied) !=
                    SQLITE_OK ||
                applied != 0)
                throw SqliteError("cannot switch off extension loading", SQLITE_ERROR);
            if (sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) != SQLITE_OK ||
                applied != 0)
                throw SqliteError("cannot switch off the trusted schema", SQLITE_ERROR);
            // A limit of 0 attached databases makes every ATTACH fail.
            sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        }
        // Negative time-outs become 0 and huge ones INT_MAX. The value is passed as the handler's
        // argument, so the handler needs no pointer to live state.
        const auto timeout =
            std::clamp<std::chrono::milliseconds::rep>(options.busyTimeout.count(), 0, INT_MAX);
        sqlite3_busy_handler(db_, WaitWhileBusy,
                             reinterpret_cast<void*>(static_cast<std::intptr_t>(timeout)));
        if (options.walJournal) {
            SqliteStatement mode = Prepare("PRAGMA journal_mode=WAL");
            if (!mode.Step() || !SameAsciiText(mode.Text(0), "wal"))
                throw SqliteError("cannot switch the journal to write-ahead logging: " + fileName,
                                  SQLITE_ERROR);
        }
    } catch (...) {
        // A throwing constructor runs no destructor, so the handle opened above would leak without
        // this close.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// The source is left with a null handle and a null cache, so its destructor skips FinalizeAll and
// closes nothing.
SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        // Same order as the destructor: idle statements are finalized before the old handle
        // closes.
        if (cache_)
            cache_->FinalizeAll();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() {
    if (cache_)
        cache_->FinalizeAll();
    // Statements are closed by their own owners first; close_v2 waits for
    // any that are left rather than failing.
    sqlite3_close_v2(db_);
}

void SqliteDatabase::Fail(int code) const {
    // The connection's own message for the most recent failure becomes what().
    throw SqliteError(sqlite3_errmsg(db_), code);
}

// Each statement is prepared, run to its end and finalized before the next one is compiled. If a
// later statement fails, the effects of earlier ones stay.
void SqliteDatabase::Execute(std::string_view sql) {
    // Statement by statement, so that the text needs no terminating NUL.
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        const int code = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &stmt, &next);
        if (code != SQLITE_OK)
            Fail(code);
        if (stmt == nullptr) // only blanks or comments were left
            break;
        // Wrapped so the statement is finalized even when Run throws.
        SqliteStatement statement(db_, stmt);
        statement.Run();
        tail = next;
    }
}

// Only the first statement is compiled, and any text after it is ignored. Text holding only blanks
// or comments throws SQLITE_MISUSE.
SqliteStatement SqliteDatabase::Prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int code = sqlite3_prepare_v2(db_, sql.data(), Length(sql), &stmt, nullptr);
    if (code != SQLITE_OK)
        Fail(code);
    if (stmt == nullptr)
        throw SqliteError("no statement in the SQL text", SQLITE_MISUSE);
    return SqliteStatement(db_, stmt);
}

// The key is the exact SQL text, so texts that differ only in spacing are cached apart. One idle
// entry is taken out under the lock, and compiling happens outside it.
SqliteStatement SqliteDatabase::PrepareCached(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string key(sql);
    {
        const std::lock_guard lock(cache_->mutex);
        if (auto it = cache_->idle.find(key); it != cache_->idle.end()) {
            stmt = it->second;
            cache_->idle.erase(it);
        }
    }
    if (stmt == nullptr) {
        const int code = sqlite3_prepare_v3(db_, sql.data(), Length(sql), SQLITE_PREPARE_PERSISTENT,
                                            &stmt, nullptr);
        if (code != SQLITE_OK)
            Fail(code);
        if (stmt == nullptr)
            throw SqliteError("no statement in the SQL text", SQLITE_MISUSE);
    }
    SqliteStatement statement(db_, stmt);
    // Setting `cache_` and the key is what makes Close return the statement instead of finalizing
    // it.
    statement.cache_ = cache_;
    statement.cacheKey_ = std::move(key);
    return statement;
}

std::int64_t SqliteDatabase::LastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

int SqliteDatabase::Changes() const {
    return sqlite3_changes(db_);
}

bool SqliteDatabase::InTransaction() const {
    // Autocommit is off exactly while a transaction is open.
    return sqlite3_get_autocommit(db_) == 0;
}

// --- SqliteStatement -------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)), cacheKey_(std::move(other.cacheKey_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held before the move is given back or finalized before this one takes over
        // the other's.
        Close();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::move(other.cache_);
        cacheKey_ = std::move(other.cacheKey_);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    Close();
}

// Safe to call twice, because `stmt_` is nulled first. Reset and cleared bindings mean the next
// user gets a fresh statement. If emplace throws, `stmt` is still set and falls through to
// sqlite3_finalize.
void SqliteStatement::Close() noexcept {
    if (stmt_ == nullptr)
        return;
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    if (cache_) {
        // A reset statement holds no read lock, so keeping it costs nothing.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        try {
            const std::lock_guard lock(cache_->mutex);
            if (!cache_->closed) {
                cache_->idle.emplace(std::move(cacheKey_), stmt);
                stmt = nullptr;
            }
        } catch (...) {
        }
        // Drops this statement's share of the cache, whether or not it was given back.
        cache_.reset();
    }
    // Receives null when the statement went back into the cache; finalizing null does nothing.
    sqlite3_finalize(stmt);
}

void SqliteStatement::Check(int code) const {
    if (code != SQLITE_OK)
        throw SqliteError(sqlite3_errmsg(db_), code);
}

void SqliteStatement::CheckColumn(int column) const {
    // A statement that returns no columns has a count of 0, so any index throws.
    if (column < 0 || column >= sqlite3_column_count(stmt_))
        throw SqliteError("column index " + std::to_string(column) + " out of range", SQLITE_RANGE);
}

SqliteStatement& SqliteStatement::BindText(int index, std::string_view value) {
    // A non-null pointer even for empty text, so that it binds '' and not NULL.
    Check(sqlite3_bind_text(stmt_, index, value.empty() ? "" : value.data(), Length(value),
                            SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindInteger(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::BindReal(int index, double value) {
    Check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::string_view bytes) {
    // Same as BindText: an empty blob binds as a zero-length blob, not NULL.
    Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(), Length(bytes),
                            SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
    Check(sqlite3_bind_null(stmt_, index));
    return *this;
}

SqliteStatement& SqliteStatement::BindOptionalText(int index,
                                                   const std::optional<std::string>& value) {
    return value ? BindText(index, std::string_view(*value)) : BindNull(index);
}

SqliteStatement& SqliteStatement::BindOptionalInteger(int index,
                                                      const std::optional<std::int64_t>& value) {
    return value ? BindInteger(index, *value) : BindNull(index);
}

int SqliteStatement::ParameterIndex(std::string_view name) const {
    // Copied to reach a NUL-terminated name. The name includes its prefix, as in ":name". Index 0
    // means SQLite knows no such parameter.
    const int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0)
        throw SqliteError("no parameter named " + std::string(name), SQLITE_RANGE);
    return index;
}

bool SqliteStatement::Step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // The message is captured first. The reset then rewinds the statement so it can be stepped
    // again after the error.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw SqliteError(message, code);
}

void SqliteStatement::Run() {
    // Rows are stepped through and discarded.
    while (Step()) {
    }
}

void SqliteStatement::Reset() {
    sqlite3_reset(stmt_);
}

void SqliteStatement::ClearBindings() {
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::ColumnCount() const {
    return sqlite3_column_count(stmt_);
}

std::string SqliteStatement::ColumnName(int column) const {
    return std::string(ColumnNameView(column));
}

std::string_view SqliteStatement::ColumnNameView(int column) const {
    CheckColumn(column);
    const char* name = sqlite3_column_name(stmt_, column);
    // A null name from SQLite reads as an empty view.
    return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<int> SqliteStatement::FindColumn(std::string_view name) const {
    const int count = sqlite3_column_count(stmt_);
    // Linear scan; when names repeat, the first match wins.
    for (int i = 0; i < count; ++i) {
        const char* columnName = sqlite3_column_name(stmt_, i);
        if (columnName != nullptr && SameAsciiText(columnName, name))
            return i;
    }
    return std::nullopt;
}

int SqliteStatement::ColumnIndex(std::string_view name) const {
    if (const std::optional<int> column = FindColumn(name))
        return *column;
    throw SqliteError("no such column: " + std::string(name), SQLITE_RANGE);
}

bool SqliteStatement::IsNull(int column) const {
    CheckColumn(column);
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

SqliteStatement::ValueType SqliteStatement::Type(int column) const {
    CheckColumn(column);
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return ValueType::Integer;
    case SQLITE_FLOAT:
        return ValueType::Real;
    case SQLITE_TEXT:
        return ValueType::Text;
    case SQLITE_BLOB:
        return ValueType::Blob;
    default:
        // Any code outside the four storage classes reads as Null.
        return ValueType::Null;
    }
}

std::string SqliteStatement::DeclaredType(int column) const {
    CheckColumn(column);
    const char* type = sqlite3_column_decltype(stmt_, column);
    return type != nullptr ? type : "";
}

std::string SqliteStatement::Text(int column) const {
    CheckColumn(column);
    // sqlite3_column_text is called before sqlite3_column_bytes, so the byte count is that of the
    // text form. A NULL value gives a null pointer and an empty string.
    const auto* text = sqlite3_column_text(stmt_, column);
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::int64_t SqliteStatement::Integer(int column) const {
    CheckColumn(column);
    return sqlite3_column_int64(stmt_, column);
}

double SqliteStatement::Real(int column) const {
    CheckColumn(column);
    return sqlite3_column_double(stmt_, column);
}

std::string SqliteStatement::Blob(int column) const {
    CheckColumn(column);
    // Again the value first, then the length. A zero-length blob also comes back null and reads as
    // an empty string.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr)
        return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(bytes));
}

std::optional<std::string> SqliteStatement::OptionalText(int column) const {
    // Keeps NULL distinct from empty text, which Text alone cannot do.
    if (IsNull(column))
        return std::nullopt;
    return Text(column);
}

std::optional<std::int64_t> SqliteStatement::OptionalInteger(int column) const {
    if (IsNull(column))
        return std::nullopt;
    return Integer(column);
}

// --- SqliteTransaction -----------------------------------------------------

SqliteTransaction::SqliteTransaction(SqliteDatabase& db, TransactionKind kind) : db_(db) {
    // The BEGIN statements go through the cache, so repeated transactions compile once. If BEGIN
    // throws (for example busy), the constructor fails and no rollback is attempted.
    switch (kind) {
    case TransactionKind::Deferred:
        db_.PrepareCached("BEGIN DEFERRED").Run();
        break;
    case TransactionKind::Immediate:
        db_.PrepareCached("BEGIN IMMEDIATE").Run();
        break;
    case TransactionKind::Exclusive:
        db_.PrepareCached("BEGIN EXCLUSIVE").Run();
        break;
    }
    active_ = true;
}

SqliteTransaction::~SqliteTransaction() {
    if (active_) {
        try {
            Rollback();
        } catch (...) {
            // The connection is closed or broken; SQLite rolls back on close.
        }
    }
}

void SqliteTransaction::Commit() {
    if (!active_)
        throw SqliteError("no transaction is active", SQLITE_MISUSE);
    // If COMMIT throws, `active_` stays true, so Rollback or the destructor still ends the
    // transaction.
    db_.PrepareCached("COMMIT").Run();
    active_ = false;
}

void SqliteTransaction::Rollback() {
    if (!active_)
        return;
    // Cleared before ROLLBACK, so a failing ROLLBACK is not tried again by the destructor.
    active_ = false;
    // Some errors end the transaction on their own; ROLLBACK then has
    // nothing to do.
    if (db_.InTransaction())
        db_.PrepareCached("ROLLBACK").Run();
}

} // namespace ferro

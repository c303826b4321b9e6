#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ferro {

// An error reported by SQLite; what() is SQLite's own message.
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    // The (extended) result code.
    int code() const { return code_; }

private:
    int code_;
};

// Open flags; the values are SQLite's own.
inline constexpr int kSqliteOpenReadOnly = 0x00000001;
inline constexpr int kSqliteOpenReadWrite = 0x00000002;
inline constexpr int kSqliteOpenCreate = 0x00000004;

struct SqliteOpenOptions {
    int flags = kSqliteOpenReadWrite;
    // How long a statement waits for another connection's lock before it
    // fails with "database is locked". The first waits are tens of
    // microseconds long, so that connections of one process that take turns
    // on the lock do not idle for whole milliseconds.
    std::chrono::milliseconds busyTimeout{10000};
    // Switch the file to write-ahead logging (kept by the file from then on).
    bool walJournal = false;
    // For files that come from outside: no writes to the schema tables and
    // other defensive limits, no extension loading, functions and virtual
    // tables with side effects refused inside the schema, no ATTACH.
    bool defensive = false;
    // Without SQLite's own locking of the connection: for a connection that
    // never leaves the thread that opened it.
    bool noMutex = false;
};

// A bound on the memory that SQLite allocates on the calling thread while
// the object lives: what it allocates there, less what it frees there, is
// counted, and an allocation that would go beyond `bytes` fails, so that the
// statement fails with "out of memory" (SQLITE_NOMEM). Memory of other
// threads is not touched, unlike SQLite's own heap limits, which hold for
// the whole process. Budgets nest: the innermost counts. Make it on the
// thread that uses the connection, before opening it.
class SqliteMemoryBudget {
public:
    explicit SqliteMemoryBudget(std::int64_t bytes);
    SqliteMemoryBudget(const SqliteMemoryBudget&) = delete;
    SqliteMemoryBudget& operator=(const SqliteMemoryBudget&) = delete;
    ~SqliteMemoryBudget();

    std::int64_t limit() const { return limit_; }
    // Whether an allocation was refused.
    bool Exceeded() const { return exceeded_; }
    // Asked for at least `missing` more bytes when an allocation does not
    // fit: returns how many it adds to the limit (0: the allocation fails).
    // Called on the budget's thread, inside SQLite's allocator.
    void SetGrowth(std::function<std::int64_t(std::int64_t missing)> growth) {
        growth_ = std::move(growth);
    }
    // Whether budgets hold in this process: the wrapper has to set SQLite up
    // before its first use (a budget that does not hold refuses nothing).
    static bool Enforced();

private:
    friend struct SqliteMemoryAccounting;
    std::int64_t limit_;
    std::int64_t used_ = 0;
    bool exceeded_ = false;
    SqliteMemoryBudget* outer_;
    std::function<std::int64_t(std::int64_t)> growth_;
};

class SqliteStatement;
struct SqliteStatementCache;

// One connection to a database file. The file name is taken literally (never
// as a URI). A connection belongs to one thread at a time.
class SqliteDatabase {
public:
    // Throws SqliteError when the file cannot be opened or set up.
    SqliteDatabase(const std::string& fileName, const SqliteOpenOptions& options = {});
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    // Runs fixed SQL text (one or more statements without parameters). Never
    // pass text that holds values from outside; bind those with Prepare.
    void Execute(std::string_view sql);

    // One statement; values go in through its Bind functions.
    SqliteStatement Prepare(std::string_view sql);
    // The same, but the compiled statement is kept by the connection when the
    // returned object goes (reset, bindings cleared) and handed out again for
    // the same SQL text, so that statements run often are compiled once.
    SqliteStatement PrepareCached(std::string_view sql);

    // The rowid of the last row inserted through this connection.
    std::int64_t LastInsertRowId() const;
    // The rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;
    // Whether the connection is inside a transaction.
    bool InTransaction() const;

    sqlite3* handle() const { return db_; }

private:
    [[noreturn]] void Fail(int code) const;

    sqlite3* db_ = nullptr;
    std::shared_ptr<SqliteStatementCache> cache_;
};

// A prepared statement. Parameter indexes and column indexes follow SQLite:
// parameters count from 1, columns from 0.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& BindText(int index, std::string_view value);
    SqliteStatement& BindInteger(int index, std::int64_t value);
    SqliteStatement& BindReal(int index, double value);
    SqliteStatement& BindBlob(int index, std::string_view bytes);
    SqliteStatement& BindNull(int index);
    // Text, or null when there is no value.
    SqliteStatement& BindOptionalText(int index, const std::optional<std::string>& value);
    SqliteStatement& BindOptionalInteger(int index, const std::optional<std::int64_t>& value);
    // The index of a named parameter (":name", "?1", ...); throws when the
    // statement has none of that name.
    int ParameterIndex(std::string_view name) const;

    // Runs the statement to its next row: true while a row is there, false
    // when it is done.
    bool Step();
    // Runs a statement that returns no rows (or ignores them) to its end.
    void Run();
    // Back to the start, bindings kept.
    void Reset();
    void ClearBindings();

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    // The same without a copy: valid until the statement steps again or the
    // name of the same column is asked for again.
    std::string_view ColumnNameView(int column) const;
    // The column of that name, letter case ignored (as SQLite compares
    // identifiers); nothing when there is none.
    std::optional<int> FindColumn(std::string_view name) const;
    // The same, but throws SqliteError naming the column when it is missing.
    int ColumnIndex(std::string_view name) const;

    bool IsNull(int column) const;
    // The storage class of the column's value in the current row.
    enum class ValueType { Integer, Real, Text, Blob, Null };
    ValueType Type(int column) const;
    // The type that the table declares for a result column taken straight
    // from a table column ("" for an expression or an undeclared type).
    std::string DeclaredType(int column) const;
    // A null column reads as empty text, 0 or 0.0.
    std::string Text(int column) const;
    std::int64_t Integer(int column) const;
    double Real(int column) const;
    std::string Blob(int column) const;
    std::optional<std::string> OptionalText(int column) const;
    std::optional<std::int64_t> OptionalInteger(int column) const;

    bool IsNull(std::string_view column) const { return IsNull(ColumnIndex(column)); }
    std::string Text(std::string_view column) const { return Text(ColumnIndex(column)); }
    std::int64_t Integer(std::string_view column) const { return Integer(ColumnIndex(column)); }
    double Real(std::string_view column) const { return Real(ColumnIndex(column)); }
    std::string Blob(std::string_view column) const { return Blob(ColumnIndex(column)); }
    std::optional<std::string> OptionalText(std::string_view column) const {
        return OptionalText(ColumnIndex(column));
    }
    std::optional<std::int64_t> OptionalInteger(std::string_view column) const {
        return OptionalInteger(ColumnIndex(column));
    }

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class SqliteDatabase;
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void Check(int code) const;
    void CheckColumn(int column) const;
    // Finalizes the statement or gives it back to the cache it came from.
    void Close() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<SqliteStatementCache> cache_; // set when it came from PrepareCached
    std::string cacheKey_;
};

enum class TransactionKind { Deferred, Immediate, Exclusive };

// A transaction that is rolled back when the object goes without Commit.
// Immediate takes the write lock at the start (waiting up to the busy
// time-out), so that a read-modify-write inside it cannot race another
// writer.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db,
                               TransactionKind kind = TransactionKind::Deferred);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();

    void Commit();
    void Rollback();
    bool Active() const { return active_; }

private:
    SqliteDatabase& db_;
    bool active_ = false;
};

} // namespace ferro

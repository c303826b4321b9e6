/*
 * Tests the SQLite wrapper against real database files in a temporary directory. They cover
 * binding and reading every value kind, SQLite's error messages, rollback on scope exit, and busy
 * waits between two connections to one write-ahead-logged file. They also cover the statement
 * cache, defensive opening and per-thread memory budgets.
 */
#include "shared/register/sqlite_db.h"
#include "test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace ferro {
namespace {

// Connections report extended codes, so tests compare only the low byte with this primary code.
constexpr int kBusy = 5; // SQLITE_BUSY

// The default flags open an existing file only, so tests that make new files add the create flag.
SqliteOpenOptions Create() {
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadWrite | kSqliteOpenCreate;
    return options;
}

TEST(SqliteDbTest, BindsAndReadsEveryKindByIndexAndName) {
    TempDir dir;
    SqliteDatabase db(dir.path() + "/t.db", Create());
    db.Execute("CREATE TABLE t (Name TEXT, Num INTEGER, Ratio REAL, Data BLOB, Other TEXT);");

    // A value that would break quoted SQL text goes in untouched.
    const std::string hostile = "x'); DROP TABLE t; --";
    // An embedded NUL and a high byte check that the blob length comes from the view, not from a
    // terminator.
    const std::string bytes("\0\x01\xff", 3);
    // -9007199254740993 is one below -2^53, so a double cannot hold it exactly. It survives only
    // if integers stay 64-bit integers all the way.
    db.Prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)")
        .BindText(1, hostile)
        .BindInteger(2, -9007199254740993LL)
        .BindReal(3, 2.5)
        .BindBlob(4, bytes)
        .BindNull(5)
        .Run();
    // `:name` is bound by its index 1. An empty string_view must still bind '' rather than NULL.
    db.Prepare("INSERT INTO t (Name, Other) VALUES (:name, ?2)")
        .BindText(1, std::string_view())
        .BindOptionalText(2, std::optional<std::string>())
        .Run();

    SqliteStatement rows = db.Prepare("SELECT * FROM t ORDER BY rowid");
    EXPECT_EQ(rows.ColumnCount(), 5);
    EXPECT_EQ(rows.ColumnName(1), "Num");
    ASSERT_TRUE(rows.Step());
    // The lower-case name finds column "Name", because lookup ignores letter case.
    EXPECT_EQ(rows.Text("name"), hostile);
    EXPECT_EQ(rows.Integer("NUM"), -9007199254740993LL);
    EXPECT_DOUBLE_EQ(rows.Real("Ratio"), 2.5);
    EXPECT_EQ(rows.Blob(3), bytes);
    EXPECT_TRUE(rows.IsNull("other"));
    EXPECT_EQ(rows.OptionalText("Other"), std::nullopt);
    // A NULL column read as text gives "".
    EXPECT_EQ(rows.Text("Other"), "");
    EXPECT_EQ(rows.OptionalInteger("Num"), -9007199254740993LL);
    ASSERT_TRUE(rows.Step());
    // Empty text stays empty text, apart from null.
    EXPECT_FALSE(rows.IsNull("Name"));
    EXPECT_EQ(rows.OptionalText("Name"), std::string());
    EXPECT_TRUE(rows.IsNull("Other"));
    EXPECT_FALSE(rows.Step());

    EXPECT_EQ(rows.FindColumn("Missing"), std::nullopt);
    EXPECT_THROW(rows.ColumnIndex("Missing"), SqliteError);
    // Column 7 is past the 5 columns and throws instead of reading.
    EXPECT_THROW(rows.Text(7), SqliteError);
}

TEST(SqliteDbTest, ErrorsCarrySqliteMessage) {
    TempDir dir;
    SqliteDatabase db(dir.path() + "/t.db", Create());
    db.Execute("CREATE TABLE t (a INTEGER PRIMARY KEY)");
    try {
        db.Prepare("SELEC 1");
        FAIL() << "no error";
    } catch (const SqliteError& e) {
        EXPECT_STREQ(e.what(), "near \"SELEC\": syntax error");
    }
    db.Execute("INSERT INTO t VALUES (1)");
    // The statement compiles fine; the duplicate key fails only when it runs.
    SqliteStatement insert = db.Prepare("INSERT INTO t VALUES (1)");
    try {
        insert.Run();
        FAIL() << "no error";
    } catch (const SqliteError& e) {
        EXPECT_STREQ(e.what(), "UNIQUE constraint failed: t.a");
    }
    // A missing file is not created without the create flag.
    try {
        // Without the create flag, the default options refuse a missing file.
        SqliteDatabase missing(dir.path() + "/none.db");
        FAIL() << "opened";
    } catch (const SqliteError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "unable to open database file: " + dir.path() + "/none.db");
    }
}

TEST(SqliteDbTest, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    SqliteDatabase db(dir.path() + "/t.db", Create());
    db.Execute("CREATE TABLE t (a INTEGER)");
    {
        // The scope ends without Commit, so the insert of 1 is rolled back.
        SqliteTransaction transaction(db, TransactionKind::Immediate);
        db.Execute("INSERT INTO t VALUES (1)");
        EXPECT_TRUE(db.InTransaction());
    }
    EXPECT_FALSE(db.InTransaction());
    {
        SqliteTransaction transaction(db);
        db.Execute("INSERT INTO t VALUES (2)");
        transaction.Commit();
        EXPECT_FALSE(transaction.Active());
    }
    SqliteStatement sum = db.Prepare("SELECT group_concat(a) FROM t");
    ASSERT_TRUE(sum.Step());
    // Only the committed 2 remains.
    EXPECT_EQ(sum.Text(0), "2");
}

TEST(SqliteDbTest, ImmediateTransactionHoldsOffOtherWritersUntilBusyTimeout) {
    TempDir dir;
    const std::string path = dir.path() + "/t.db";
    SqliteOpenOptions options = Create();
    options.walJournal = true;
    // A 50 ms time-out keeps the failing wait short.
    options.busyTimeout = std::chrono::milliseconds(50);
    SqliteDatabase first(path, options);
    first.Execute("CREATE TABLE t (a INTEGER)");
    SqliteDatabase second(path, options);

    // The second connection reports WAL, set by the first, because the mode is kept in the file.
    SqliteStatement mode = second.Prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.Text(0), "wal");
    mode.Reset();

    SqliteTransaction writing(first, TransactionKind::Immediate);
    first.Execute("INSERT INTO t VALUES (1)");
    try {
        // BEGIN IMMEDIATE on the second connection waits the 50 ms for the first one's write lock,
        // then throws.
        SqliteTransaction other(second, TransactionKind::Immediate);
        FAIL() << "second writer got the lock";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code() & 0xFF, kBusy);
        EXPECT_STREQ(e.what(), "database is locked");
    }
    // A reader still sees the last committed state under write-ahead logging.
    SqliteStatement count = second.Prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(count.Step());
    // The first connection's insert is uncommitted, so the reader counts 0.
    EXPECT_EQ(count.Integer(0), 0);
    writing.Commit();
    // Reset lets the next step take a fresh snapshot that includes the commit.
    count.Reset();
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Integer(0), 1);
}

// The busy time-out bounds the wait; a lock that is given back within it is
// waited for.
TEST(SqliteDbTest, BusyWaitEndsAtTheTimeoutOrWhenTheLockIsFree) {
    TempDir dir;
    const std::string path = dir.path() + "/t.db";
    SqliteOpenOptions options = Create();
    options.walJournal = true;
    // A time-out of 0 gives up at the first busy call; 30 and 250 check that the full time-out is
    // waited.
    for (const int timeoutMs : {0, 30, 250}) {
        SCOPED_TRACE(timeoutMs);
        options.busyTimeout = std::chrono::milliseconds(timeoutMs);
        SqliteDatabase first(path, options);
        SqliteDatabase second(path, options);
        SqliteTransaction holding(first, TransactionKind::Immediate);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(SqliteTransaction(second, TransactionKind::Immediate), SqliteError);
        const auto waited = std::chrono::steady_clock::now() - start;
        // The busy handler clips its last sleep to reach the limit, so the measured wait cannot
        // fall short of it.
        EXPECT_GE(waited, std::chrono::milliseconds(timeoutMs));
        EXPECT_LT(waited, std::chrono::seconds(60)); // only a hang takes so long
    }

    // A time-out that only a hang reaches: the transaction begins because
    // the lock came free, whenever the other thread runs.
    options.busyTimeout = std::chrono::seconds(60);
    SqliteDatabase first(path, options);
    SqliteDatabase second(path, options);
    // Held through a pointer so the other thread can commit it while this thread waits on the
    // second connection.
    auto holding = std::make_unique<SqliteTransaction>(first, TransactionKind::Immediate);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holding->Commit();
    });
    // The second connection retries in the busy handler until the commit about 20 ms later frees
    // the lock.
    EXPECT_NO_THROW(SqliteTransaction(second, TransactionKind::Immediate).Commit());
    release.join();
}

TEST(SqliteDbTest, CachedStatementsComeBackResetAndHoldNoSnapshot) {
    TempDir dir;
    const std::string path = dir.path() + "/t.db";
    SqliteOpenOptions options = Create();
    options.walJournal = true;
    auto db = std::make_unique<SqliteDatabase>(path, options);
    db->Execute("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)");
    SqliteDatabase other(path, options);

    // With ?1 unbound (NULL), the OR branch counts every row, which shows whether bindings were
    // cleared.
    const std::string_view select = "SELECT count(*) FROM t WHERE a >= ?1 OR ?1 IS NULL";
    {
        SqliteStatement first = db->PrepareCached(select);
        first.BindInteger(1, 2);
        ASSERT_TRUE(first.Step());
        EXPECT_EQ(first.Integer(0), 1);
        // The same text while the first is in use is a statement of its own.
        SqliteStatement nested = db->PrepareCached(select);
        ASSERT_TRUE(nested.Step());
        EXPECT_EQ(nested.Integer(0), 2);
    } // both left in the middle of their rows
    // Both statements were given back mid-row. Their reset released any snapshot, so the other
    // connection can write.
    other.Execute("INSERT INTO t VALUES (3)");
    {
        // Bindings are cleared, and the statement sees the other connection's
        // row: no read snapshot was kept.
        SqliteStatement again = db->PrepareCached(select);
        ASSERT_TRUE(again.Step());
        // Three rows, counted with ?1 cleared: the new row is seen and no binding survived.
        EXPECT_EQ(again.Integer(0), 3);
    }
    // The write lock is granted, so the two idle cached statements hold nothing that blocks it.
    SqliteTransaction write(*db, TransactionKind::Immediate);
    db->Execute("INSERT INTO t VALUES (4)");
    write.Commit();

    // A statement that outlives its connection is finalized, not kept.
    SqliteStatement late = db->PrepareCached(select);
    db.reset();
}

TEST(SqliteDbTest, DefensiveOpenRefusesAttachSchemaWritesAndExtensions) {
    TempDir dir;
    const std::string path = dir.path() + "/received.db";
    {
        SqliteDatabase db(path, Create());
        db.Execute("CREATE TABLE t (a TEXT)");
        // Without defensive settings ATTACH works, so the checks below see
        // the settings and not something else.
        db.Prepare("ATTACH DATABASE ?1 AS other").BindText(1, dir.path() + "/other.db").Run();
    }
    SqliteOpenOptions options;
    options.defensive = true;
    SqliteDatabase db(path, options);

    SqliteStatement attach = db.Prepare("ATTACH DATABASE ?1 AS other");
    attach.BindText(1, dir.path() + "/other.db");
    // The ATTACH limit of 0 refuses it at run time.
    EXPECT_THROW(attach.Run(), SqliteError);

    db.Execute("PRAGMA writable_schema=ON");
    // Defensive mode blocks schema writes even after writable_schema is switched on.
    EXPECT_THROW(db.Execute("UPDATE sqlite_schema SET sql='x' WHERE name='t'"), SqliteError);
    EXPECT_THROW(db.Execute("SELECT load_extension('/nonexistent.so')"), SqliteError);

    SqliteStatement trusted = db.Prepare("PRAGMA trusted_schema");
    ASSERT_TRUE(trusted.Step());
    EXPECT_EQ(trusted.Integer(0), 0);
    // Ordinary work goes on.
    db.Prepare("INSERT INTO t VALUES (?1)").BindText(1, "row").Run();
    EXPECT_EQ(db.Changes(), 1);
}

// A memory budget refuses SQLite's allocations of its own thread beyond its
// bytes; the connection works again once the statement is over, and other
// threads are not bound by it.
TEST(SqliteDbTest, MemoryBudgetBoundsTheThreadsAllocations) {
    // Budgets only hold if the wrapper installed its allocator before SQLite's first use in the
    // process.
    ASSERT_TRUE(SqliteMemoryBudget::Enforced());
    // Three strings of 3,000,000 characters are concatenated into a 9,000,000-byte result, more
    // than the 8 MiB budget.
    const char* const large = "SELECT length(printf('%.*c', 3000000, 'a') || "
                              "printf('%.*c', 3000000, 'b') || printf('%.*c', 3000000, 'c'))";
    // 8 << 20 is 8,388,608 bytes. The connection is opened after the budget, so its allocations on
    // this thread are counted.
    SqliteMemoryBudget budget(8 << 20);
    SqliteDatabase db(":memory:", Create());
    try {
        SqliteStatement query = db.Prepare(large);
        query.Step();
        ADD_FAILURE() << "no error";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), 7) << e.what(); // SQLITE_NOMEM
    }
    EXPECT_TRUE(budget.Exceeded());
    // The failed statement's memory was freed, so a 1,000,000-character string fits again on the
    // same connection.
    SqliteStatement small = db.Prepare("SELECT length(printf('%.*c', 1000000, 'a'))");
    ASSERT_TRUE(small.Step());
    EXPECT_EQ(small.Integer(0), 1000000);

    // The new thread has no current budget, so the same query that failed above succeeds there.
    std::thread other([large] {
        SqliteDatabase unbound(":memory:", Create());
        SqliteStatement query = unbound.Prepare(large);
        ASSERT_TRUE(query.Step());
        EXPECT_EQ(query.Integer(0), 9000000);
    });
    other.join();
}

} // namespace
} // namespace ferro

/*
 * Tests of the terminal database exchange helpers, each table-driven: identifier quoting,
 * affinity, field conversion and real formatting as pure functions, then import and export against
 * a real SQLite file through the DbTables fixture, schema name lookup, the bounded printf checked
 * against an unbounded connection, and the Base64 line forms. DbTables gives each test a fresh
 * database in its own temporary directory and writes import text to a file that a TextLineReader
 * then reads, so line splitting and code page conversion are exercised as well.
 */
#include "server/commands/db_file_exchange.h"
#include "server/commands/file_sending.h"
#include "shared/cipher/base64_file.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/text_line_reader.h"
#include "test_support.h"

#include <charconv>
#include <gtest/gtest.h>

namespace ferro {
namespace {

// The injection case shows that doubling the inner quote keeps the whole text one identifier, the
// rest included.
TEST(DbFileExchange, QuotesIdentifiers) {
    const struct {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"items", "\"items\""},       {"", "\"\""},
        {"we\"ird", "\"we\"\"ird\""}, {"x\"; DROP TABLE t; --", "\"x\"\"; DROP TABLE t; --\""},
        {"[a] 'b'", "\"[a] 'b'\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteIdentifier(c.name), c.quoted) << c.name;
}

TEST(DbFileExchange, AffinityFollowsTheDeclaredType) {
    const struct {
        const char* type;
        ColumnAffinity affinity;
    } cases[] = {
        {"INTEGER", ColumnAffinity::Integer},
        {"bigint", ColumnAffinity::Integer},
        {"FLOATING POINT", ColumnAffinity::Integer}, // "INT" is looked for first
        {"VARCHAR(20)", ColumnAffinity::Text},
        {"clob", ColumnAffinity::Text},
        {"Text", ColumnAffinity::Text},
        {"BLOB", ColumnAffinity::Blob},
        {"", ColumnAffinity::Blob},
        {"REAL", ColumnAffinity::Real},
        {"double precision", ColumnAffinity::Real},
        {"FLOAT", ColumnAffinity::Real},
        {"NUMERIC", ColumnAffinity::Numeric},
        {"DECIMAL(10,2)", ColumnAffinity::Numeric},
        {"DATETIME", ColumnAffinity::Numeric},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AffinityOfDeclaredType(c.type), c.affinity) << c.type;
}

// Affinity only decides whether a number is tried at all; once it is, the text alone decides
// integer or real, so "2.5" in an Integer column gives a real and "-7" in a Real column gives an
// integer.
TEST(DbFileExchange, FieldsBecomeNumbersOnlyWhenTheWholeTextIsOne) {
    using A = ColumnAffinity;
    using V = ImportValue;
    const struct {
        const char* text;
        A affinity;
        V value;
    } cases[] = {
        {"42", A::Integer, V(std::int64_t{42})},
        {"-7", A::Real, V(std::int64_t{-7})},
        {"+5", A::Numeric, V(std::int64_t{5})},
        {"007", A::Integer, V(std::int64_t{7})},
        {"2.5", A::Integer, V(2.5)},
        {".5", A::Real, V(0.5)},
        {"5.", A::Real, V(5.0)},
        {"1e3", A::Numeric, V(1000.0)},
        {"-1.5E-2", A::Real, V(-0.015)},
        {"", A::Integer, V(NullValue{})},
        {"", A::Real, V(NullValue{})},
        // Text that is no number, or not wholly one, is kept as it is.
        {"12a", A::Integer, V(std::string_view("12a"))},
        {" 5", A::Integer, V(std::string_view(" 5"))},
        {"5 ", A::Integer, V(std::string_view("5 "))},
        {"1,5", A::Real, V(std::string_view("1,5"))},
        {"-", A::Integer, V(std::string_view("-"))},
        {"1e", A::Integer, V(std::string_view("1e"))},
        {"0x1F", A::Integer, V(std::string_view("0x1F"))},
        {"inf", A::Real, V(std::string_view("inf"))},
        {"nan", A::Real, V(std::string_view("nan"))},
        {"1e999", A::Real, V(std::string_view("1e999"))},
        // A real would drop digits.
        {"99999999999999999999", A::Integer, V(std::string_view("99999999999999999999"))},
        // Text columns take the text, empty included.
        {"42", A::Text, V(std::string_view("42"))},
        {"", A::Text, V(std::string_view(""))},
        {"42", A::Blob, V(std::string_view("42"))},
        {"", A::Blob, V(std::string_view(""))},
    };
    // The variants must match in their alternative too, so an integer 7 and a real 7.0 differ;
    // NullValue's defaulted == is what lets the null cases compare.
    for (const auto& c : cases)
        EXPECT_EQ(ConvertImportField(c.text, c.affinity), c.value) << c.text;
}

// Each text is parsed back and must equal the value exactly, which checks that the shortest form
// is still exact.
TEST(DbFileExchange, RealsAreWrittenShortestAndReadBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {0.1, "0.1"},
        {5.0, "5"},
        {-0.0, "-0"},
        {1e20, "1e+20"},
        {-0.000001, "-1e-06"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : cases) {
        const std::string text = FormatReal(c.value);
        EXPECT_EQ(text, c.text);
        double back = 0;
        // The result of from_chars is not checked; text that fails to parse leaves back at 0.
        // Since -0.0 equals 0, the sign of zero is checked only by the text.
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, c.value) << text;
    }
}

// Members are built in declaration order, so dir_ exists before db_ opens t.sqlite in it, and they
// are destroyed in reverse, so reader_ and db_ go before the directory.
class DbTables : public ::testing::Test {
protected:
    DbTables() : db_(dir_.path() + "/t.sqlite", {kSqliteOpenReadWrite | kSqliteOpenCreate}) {}

    // Each call rewrites in.csv and replaces the reader, so a reference returned earlier then
    // refers to the new one.
    TextLineReader& Lines(const std::string& content) {
        WriteFile(dir_.path() + "/in.csv", content);
        reader_.emplace(dir_.path() + "/in.csv", codePage_);
        return *reader_;
    }
    // Columns are joined by "|" and shown through ExportValueText, so a null shows as an empty
    // field.
    std::string Query(const std::string& sql) {
        std::string out;
        SqliteStatement q = db_.Prepare(sql);
        while (q.Step()) {
            for (int c = 0; c < q.ColumnCount(); ++c)
                out += (c ? "|" : "") + ExportValueText(q, c);
            out += "\n";
        }
        return out;
    }

    TempDir dir_;
    CodePage codePage_;
    SqliteDatabase db_;
    std::optional<TextLineReader> reader_;
};

// Fields go to the third column on, converted by each column's affinity;
// the first two columns are left to the database; what was there is gone.
TEST_F(DbTables, ImportFillsTheThirdColumnOnByAffinity) {
    db_.Execute("CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT DEFAULT 'db', code TEXT, "
                "qty INTEGER, price REAL, note)");
    db_.Execute("INSERT INTO items (code) VALUES ('old')");
    // Only ';' of ";," splits. Six lines are read (header, A, empty, B, C, D) and four become
    // rows. B ends with "\n" alone and its "extra" field has no column; C lacks price and note, so
    // price is null and the untyped note (Blob affinity) gets empty text. The byte \xC8 arrives as
    // the UTF-8 bytes C4 8C through the reader's code page. The old row is gone and ids start
    // again at 1.
    const FillResult r = FillTableFromLines(
        db_, "items",
        Lines("code;qty;price;note\r\nA;5;2.5;x\r\n\r\nB;;1e2;;extra\nC;7x\r\nD;3;4;\xC8\r\n"),
        true, ";,");
    EXPECT_EQ(r.lines, 6);
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(Query("SELECT id, stamp, code, typeof(code), qty, typeof(qty), price, "
                    "typeof(price), note, typeof(note) FROM items ORDER BY id"),
              "1|db|A|text|5|integer|2.5|real|x|text\n"
              "2|db|B|text||null|100|real||text\n"
              "3|db|C|text|7x|text||null||text\n"
              "4|db|D|text|3|integer|4|real|\xC4\x8C|text\n");

    // The same rows out: the third column on, null as empty text.
    const TableRows rows = ReadTableRows(db_, "items");
    EXPECT_EQ(rows.count, 4);
    // C's null price comes out empty, and B's real 100 comes out as "100" by FormatReal.
    EXPECT_EQ(rows.text, "A;5;2.5;x\r\nB;;100;\r\nC;7x;;\r\nD;3;4;\xC4\x8C\r\n");
}

// A delimiter's first character splits, whatever its length in bytes; the
// header is not skipped unless asked; an empty delimiter is refused.
TEST_F(DbTables, ImportDelimitersAndHeader) {
    db_.Execute("CREATE TABLE t (a, b, c TEXT, d TEXT)");
    // The delimiter's first character is two bytes, so splitting is by character, not by first
    // byte. The digits are written as \x32 and \x33 because "\xA72" would be read as one hex
    // escape.
    FillTableFromLines(db_, "t", Lines("x\xA7y\r\n1\xA7\x32\xA7\x33\r\n"), false, "\xC2\xA7|");
    EXPECT_EQ(Query("SELECT c, d FROM t"), "x|y\n1|2\n");
    EXPECT_THROW(FillTableFromLines(db_, "t", Lines("a\r\n"), false, ""), std::runtime_error);
}

// Tables of fewer than three columns get a row of defaults per line and
// give an empty line per row.
TEST_F(DbTables, NarrowTables) {
    db_.Execute("CREATE TABLE n (id INTEGER PRIMARY KEY, v DEFAULT 9)");
    // Three lines are read; the empty one is passed over, so two rows of defaults result, whatever
    // fields the others hold.
    const FillResult r = FillTableFromLines(db_, "n", Lines("a;b\r\n\r\nc\r\n"), false, ";");
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(Query("SELECT * FROM n"), "1|9\n2|9\n");
    EXPECT_EQ(ReadTableRows(db_, "n").text, "\r\n\r\n");
}

TEST_F(DbTables, TableNamesComeFromTheSchema) {
    // The view v is not a table and must not be found, nor the already quoted name, the name with
    // SQL appended, or sqlite_master; only the ASCII letter case of the real name may differ.
    db_.Execute("CREATE TABLE \"We\"\"ird\" (a, b, c); CREATE VIEW v AS SELECT 1 AS a, 2, 3");
    EXPECT_EQ(SchemaTableName(db_, "we\"IRD"), "We\"ird");
    for (const char* missing :
         {"v", "x", "\"We\"\"ird\"", "We\"ird; DROP TABLE x", "sqlite_master"})
        EXPECT_THROW(SchemaTableName(db_, missing), SqliteError) << missing;
    // Without a throw this block checks nothing; the loop above already requires one.
    try {
        SchemaTableName(db_, "x");
    } catch (const SqliteError& e) {
        EXPECT_STREQ(e.what(), "no such table: x");
    }
}

// The reply's Base64 lines are made in their final form; for an iOS
// terminal that is what escaping the plain lines gives.
// The bounded printf gives what SQLite's own gives, "%c" with a precision
// included, and refuses a width or precision beyond the longest value at
// once.
TEST(DbFileBoundedPrintf, SameResultsAsSqliteWithinTheLimit) {
    // Two separate in-memory connections, one bounded at 2000, run the same SQL; quote() makes the
    // type of each result part of the comparison, not just its text.
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadWrite | kSqliteOpenCreate;
    SqliteDatabase plain(":memory:", options);
    SqliteDatabase bounded(":memory:", options);
    const BoundedPrintf boundedPrintf(bounded, 2000);
    const auto result = [](SqliteDatabase& db, const std::string& sql) {
        SqliteStatement query = db.Prepare("SELECT quote(" + sql + ")");
        return query.Step() ? query.Text(0) : std::string("no row");
    };
    // The cases cover negative precision and width, left alignment, missing arguments, a null
    // format, the format alias, and a "%c" result passed on to another printf.
    for (const std::string sql : {
             "printf('%d|%5.2f|%-4s|%x|%%|%q', 42, 3.14159, 'ab', 255, 'it''s')",
             "printf('%.*c', 5, 'xy')",
             "printf('[%6.3c][%-6.3c][%*.*c]', 'a', 'b', -5, 2, 'c')",
             "printf('%.*c|%s', -3, '\xC4\x8C', 'tail')",
             "format('%c%c', 'p', 'q')",
             "printf('%.1c%.0c%s', 'a', 'b', 'c')",
             "printf('%s %d')",
             "printf(NULL, 1)",
             "printf('no conversions')",
             "printf('%.*c', 1000, 'z') = printf('%.*s', 1000, printf('%.*c', 1000, 'z'))",
             "length(printf('%.*c', 1000, 'z'))",
             "printf('%.*s', 3, printf('%.*c', 10, 'z'))",
         }) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(result(bounded, sql), result(plain, sql));
    }
    // 2001 and a width of 2001 pass the limit; 2000000000 would otherwise run for a long time;
    // 1200 copies of a two-byte character give 2400 bytes although the precision stays within
    // 2000.
    for (const std::string sql : {"printf('%.*c', 2001, 'x')", "printf('%.*c', 2000000000, 'x')",
                                  "format('%2001d', 1)", "printf('%.*c', 1200, '\xC4\x8C')"}) {
        SCOPED_TRACE(sql);
        try {
            result(bounded, sql);
            ADD_FAILURE() << "no error";
        } catch (const SqliteError& e) {
            EXPECT_EQ(e.code(), 18) << e.what(); // SQLITE_TOOBIG
        }
    }
}

TEST(DbFileBase64, IosLinesEqualEscapedPlainLines) {
    TempDir dir;
    // 57 bytes give exactly 76 Base64 characters; 0 and 1 cover the empty and padded ends.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{57}, std::size_t{200}}) {
        std::string bytes(size, '\0');
        // The pattern i * 13 % 251 gives varied byte values, zero among them.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 13 % 251);
        WriteFile(dir.path() + "/f", bytes);
        EXPECT_EQ(EncodeFileBase64Lines(dir.path() + "/f", kIosBase64LineBreak),
                  EscapeLineBreaksForIOS(EncodeBase64Lines(bytes)))
            << size;
    }
}

} // namespace
} // namespace ferro

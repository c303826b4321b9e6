#pragma once

#include "shared/register/sqlite_db.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace ferro {

class RequestContext;
class TemporaryFile;
class TextLineReader;

// The terminal database exchange: a terminal sends its whole SQLite
// database and a list of tables; import tables are filled from files of the
// to-terminal folder, export tables are appended to result files of the
// from-terminal folder, and the changed database goes back to the terminal.
//
// A received database comes from outside: it is written to a file of our
// own, opened with the defensive settings (no extension loading, no attached
// databases, no trusted schema), and a table is only ever named by its name
// as the database's schema holds it, quoted as an identifier.

// A name quoted as an SQL identifier: in double quotes, each double quote
// inside doubled.
std::string QuoteIdentifier(std::string_view name);

// The type affinity of a column with this declared type, by SQLite's rules
// in their order: "INT" gives Integer; "CHAR", "CLOB" or "TEXT" Text; "BLOB"
// or no type Blob; "REAL", "FLOA" or "DOUB" Real; anything else Numeric
// (letter case ignored).
enum class ColumnAffinity { Integer, Text, Blob, Real, Numeric };
ColumnAffinity AffinityOfDeclaredType(std::string_view declaredType);

// What a field of an import line becomes in a column. Columns of Integer,
// Real or Numeric affinity get a number when the whole text reads as one
// (an optional sign, digits, an optional fraction after ".", an optional
// exponent; no blanks): an integer when it has neither fraction nor exponent
// and fits 64 bits, else a real when it is finite; any other text stays
// text, so that nothing is lost; an empty field gives null. Columns of Text
// or Blob affinity get the text as it is, an empty field included.
struct NullValue {
    bool operator==(const NullValue&) const = default;
};
using ImportValue = std::variant<NullValue, std::int64_t, double, std::string_view>;
ImportValue ConvertImportField(std::string_view text, ColumnAffinity affinity);

// A real written out in the shortest form that reads back as the same
// value ("2.5", "1e+20", "5" for 5.0).
std::string FormatReal(double value);

// The text of a column of the current row as an export writes it: integers
// in decimal, reals by FormatReal, text (and the bytes of a blob) as they
// are, null as empty text.
std::string ExportValueText(const SqliteStatement& row, int column);

// The name of the table `tablename` as the database's schema holds it,
// letter case of ASCII letters ignored as SQLite does; throws SqliteError
// "no such table: " + tablename when there is none.
std::string SchemaTableName(SqliteDatabase& db, std::string_view tablename);

// Empties the table and fills it from `lines`, from where the reader stands:
// `skipFirst` passes over the first line, an empty line is passed over, any
// other line becomes a row whose third column on gets the line's fields in
// turn (split at the first character of `delimiter`; a field that the line
// lacks is empty), converted by ConvertImportField with the column's
// affinity. The first two columns are left to the database; a table with
// fewer than three columns gets a row of default values per line. Returns
// how many lines were read (empty and skipped ones included). Throws when
// `delimiter` is empty.
struct FillResult {
    std::int64_t lines = 0;
    std::int64_t rows = 0;
};
FillResult FillTableFromLines(SqliteDatabase& db, std::string_view schemaName,
                              TextLineReader& lines, bool skipFirst, std::string_view delimiter);

// The rows of a table in the order the query gives them: per row the texts
// (ExportValueText) of the third to the last column joined by ";", each
// row followed by CR LF; a table with fewer than three columns gives an
// empty line per row. UTF-8. Throws when the text would grow beyond
// `maxBytes`.
struct TableRows {
    std::int64_t count = 0;
    std::string text;
};
TableRows ReadTableRows(SqliteDatabase& db, std::string_view schemaName,
                        std::size_t maxBytes = std::string().max_size());
// The same text passed to `sink` in pieces (a long value in pieces of about
// a megabyte, each ending where a UTF-8 character ends), so that no row
// needs to be held whole; returns the rows and the bytes of the text.
struct TableRowCount {
    std::int64_t count = 0;
    std::size_t bytes = 0;
};
TableRowCount ReadTableRows(SqliteDatabase& db, std::string_view schemaName, std::size_t maxBytes,
                            const std::function<void(std::string_view)>& sink);

// SQLite's printf (and its other name, format) writes a "%c" with a
// precision one character at a time, and goes on counting up to the
// precision after the value has outgrown the length limit: a single call
// can run for many seconds, and no interrupt reaches it inside the call.
// While the object lives, both names on the connection come here first: a
// width or precision beyond `maxLength` fails at once with "string or blob
// too big" (the value could not be made anyway), a "%c" with a precision
// becomes a "%s" of the character repeated (made at the speed of a copy),
// and SQLite's own printf does the rest on a private connection in memory,
// so that the results are SQLite's.
class BoundedPrintf {
public:
    BoundedPrintf(SqliteDatabase& db, int maxLength);
    BoundedPrintf(const BoundedPrintf&) = delete;
    BoundedPrintf& operator=(const BoundedPrintf&) = delete;
    ~BoundedPrintf();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// "dbFile": the terminal database exchange.
void DbFile(RequestContext& ctx);

} // namespace ferro

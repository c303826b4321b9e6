/*
 * Handles a request that carries a SQLite database to work on and send back. DbFile first reads
 * and checks the table objects and their result file paths, then stores the decoded database under
 * the device's download folder. It then plans one step per table object: an import with its
 * to-terminal file and delta base, or an export whose rows are held in an unnamed data-folder
 * file. RunDbFileWork does the steps in a child process, and only after it returns are the held
 * rows appended to their result files and the database streamed back in Base64. The work itself
 * uses the helpers here: BoundedPrintf, FillTableFromLines and ReadTableRows.
 */
#include "server/commands/db_file_exchange.h"

#include "server/commands/csv_exchange.h"
#include "server/commands/db_file_work.h"
#include "server/commands/file_sending.h"
#include "server/commands/result_files.h"
#include "server/commands/upload_checksums.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/cipher/base64_file.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/text_line_reader.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

namespace fs = std::filesystem;

// Only `text` is upper-cased, so `part` must already be upper case, as every literal passed by
// AffinityOfDeclaredType is. An empty `part` matches at offset 0.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size())
        return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && AsciiToUpper(text[at + i]) == part[i])
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

// An optional sign, digits, an optional fraction, an optional exponent, and
// nothing else. `integral` tells whether there was neither fraction nor
// exponent.
bool IsNumberText(std::string_view text, bool& integral) {
    // Examples: "-12" passes with integral true, ".5" and "1." pass with integral false, while
    // "+", ".", "1e" and "1e+" fail. Only ASCII digits count, and a leading or trailing space
    // makes the text fail.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsAsciiDigit(text[i]))
        ++i, ++digits;
    integral = true;
    if (i < text.size() && text[i] == '.') {
        integral = false;
        ++i;
        while (i < text.size() && IsAsciiDigit(text[i]))
            ++i, ++digits;
    }
    // Digits before and after the point are counted together, so at least one must be present on
    // either side.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        integral = false;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t exponent = 0;
        while (i < text.size() && IsAsciiDigit(text[i]))
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == text.size();
}

// The bytes of the first UTF-8 character of a text.
std::string_view FirstCharacter(std::string_view text) {
    // The lead byte alone sets the length. A continuation or ASCII byte counts as one byte, and a
    // truncated sequence is cut to what the text holds; for example, C3 A9 gives two bytes.
    if (text.empty())
        return text;
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return text.substr(0, std::min(length, text.size()));
}

// The `import` flag is true only when "type" is exactly "I"; any other type is an export. An
// optional member left empty means the request did not carry it, which differs from carrying an
// empty text.
struct TableObject {
    bool import = false;
    std::string tablename;
    std::string filename;
    std::optional<std::string> header;
    std::optional<std::string> delimiter;
    std::optional<std::string> customname;
    std::optional<std::string> deleteFlag;
    std::string resultFile; // of an export table, confined to the from-terminal folder
    std::string schemaName; // as the received database holds it
};

// Returns nullopt when the member is absent, so the child's Required can tell "not given" from an
// empty value.
std::optional<std::string> OptionalMember(const JsonValue& object, std::string_view name) {
    std::string text;
    if (!FindMemberText(object, name, text))
        return std::nullopt;
    return text;
}

// Every table object with the members that each one reads whatever happens;
// the members only some steps read are kept for those steps. A `filename`
// that would reach outside its folder is refused here; a `customname` that
// would is refused by DbFile once its placeholders are filled in, when it
// makes the result file paths, also before anything is written.
std::vector<TableObject> ReadTableObjects(const JsonValue& request, const std::string& fromFolder,
                                          const std::string& toFolder) {
    const JsonValue* tables = request.Find("tables");
    if (tables == nullptr)
        throw EJsonMissingMember("tables");
    // A "tables" member that is present but not an array is refused with this message rather than
    // treated as empty.
    if (!tables->IsArray())
        throw std::runtime_error("Invalid class typecast: tables is not an array");
    std::vector<TableObject> objects;
    for (const JsonValue& element : tables->elements()) {
        if (!element.IsObject())
            throw std::runtime_error("Invalid class typecast: a member of tables is not an object");
        TableObject object;
        object.import = MemberText(element, "type") == "I";
        object.tablename = MemberText(element, "tablename");
        object.filename = MemberText(element, "filename");
        object.header = OptionalMember(element, "header");
        object.delimiter = OptionalMember(element, "delimiter");
        object.customname = OptionalMember(element, "customname");
        object.deleteFlag = OptionalMember(element, "delete");
        // An import's file is looked up in the to-terminal folder and an export's in the
        // from-terminal folder, so each filename is confined to the folder it will be used in.
        ConfineMember(object.import ? toFolder : fromFolder, "filename", object.filename, true);
        objects.push_back(std::move(object));
    }
    return objects;
}

// Rows of an export table, in an unnamed file of the data folder until the
// database work has succeeded.
struct PendingRows {
    std::string resultFile;
    std::string filename;
    UniqueFd file;
};

// A file with no name, gone when its descriptor is closed.
UniqueFd UnnamedFile(const std::string& folder) {
    // With O_TMPFILE the file never has a name. Otherwise a named temporary file is made and
    // unlinked at once, so the descriptor is still the only way to reach it.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd)
        return fd;
    std::string path;
    fd = CreateTemporaryFile(folder, "rows", path);
    ::unlink(path.c_str());
    return fd;
}

// A write may take fewer bytes than given, so this loops until all are written, and it retries a
// write interrupted by a signal.
void WriteAllTo(const UniqueFd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot keep exported rows");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The blocks of a file from its start.
RowBlocks BlocksOf(const UniqueFd& fd) {
    // The returned function holds `fd` by reference and reads from offset 0 to the end in 1 MiB
    // blocks. The UniqueFd must therefore stay alive until the function has been used, as DbFile
    // ensures by clearing `pending` only after AppendToResultFiles.
    return [&fd](const std::function<void(std::string_view)>& write) {
        ReadFileBlocks(fd.get(), 0, UINT64_MAX, std::size_t{1} << 20, write,
                       "Cannot read exported rows");
    };
}

// Both sides are upper-cased as ASCII. Texts of different byte length never match.
bool SameAsciiTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiToUpper(a[i]) != AsciiToUpper(b[i]))
            return false;
    return true;
}

// What an import table object needs of the server's files: the
// to-terminal file (a note when it is missing or the terminal holds it
// already) and the copy of what the terminal holds to compare it with.
DbFileStep PlanImport(RequestContext& ctx, const TableObject& object) {
    // When the step returns early it carries only a note and its kind is never set to Import, so
    // the child just logs the note.
    DbFileStep step;
    step.tablename = object.tablename;
    const ToTerminalFile file = LocateToTerminalFile(ctx.device.ToTerminalPath, object.filename);
    if (!file.exists) {
        step.note = "File not on server " + file.path;
        return step;
    }
    // The checksum recorded for what the terminal already holds of this file.
    const std::string stored = StoredUploadChecksum(FieldText(ctx.device.Uploads), object.filename);
    // The digests of the file's blocks come with its checksum from one read,
    // so that its snapshot is made of exactly the content the checksum names.
    const std::shared_ptr<const DigestCache::Measured> measured =
        ctx.server.Digests().MeasuredMD5(file.path);
    const std::string& sum = measured->md5;
    // A file that changed while it was read is imported.
    if (!ctx.fullUpload && measured->settled && SameAsciiTextIgnoringCase(sum, stored)) {
        step.note = "No need to send " + FileNamePart(file.path);
        return step;
    }
    DeltaBase base;
    if (!ctx.fullUpload) {
        // Without it the next change goes whole; nothing else depends on it.
        try {
            // A failed snapshot is ignored: the import goes ahead, and only a later delta loses
            // this file as its base.
            MakeUploadSnapshot(ctx.uploadsFolder, sum, object.filename, file.path,
                               measured->blocks);
        } catch (const std::exception&) {
        }
        // The base is looked up by the stored checksum, that is, by what the terminal holds, and
        // must match the block layout just measured.
        base = FindDeltaBase(ctx.server.Digests(), ctx.uploadsFolder, stored, object.filename,
                             measured->blocks.Size());
    }
    step.kind = DbFileStep::Kind::Import;
    step.note = base.note;
    step.filePath = file.path;
    step.previousPath = base.path;
    // The previous content and checksum are set only with a base path. The child compares only
    // when both the path and the content are present, and logs UnsoundSnapshotNote with this
    // checksum when the base cannot be read as measured.
    if (!base.path.empty()) {
        step.previousContent = base.content;
        step.previousChecksum = stored;
    }
    step.filename = object.filename;
    step.header = object.header;
    step.delimiter = object.delimiter;
    return step;
}

// The longest text or blob of the work on a received database, and what its
// exports may append together: no more than a request may carry.
std::int64_t ValueLengthLimit(const ServerSettings& settings) {
    // SQLite's own largest length.
    constexpr std::uint64_t kSqliteMaxLength = 1000000000;
    // Example: a MaxBodyBytes of 50,000,000 gives 50,000,000, while anything above 1,000,000,000
    // is held to that value.
    return static_cast<std::int64_t>(std::min(settings.MaxBodyBytes(), kSqliteMaxLength));
}

// What SQLite's memory for the work holds at most beyond the file and two
// values of the largest length: the page cache (16 MB) and SQLite's small
// allocations.
constexpr std::int64_t kWorkMemoryReserve = std::int64_t{64} << 20;

} // namespace

// Replaces SQL printf and format on the work database with Call, passing this object as the user
// data, so the Impl must outlive every statement of that database. The real formatting is done by
// SQLite's own printf in a private in-memory database that has the same length limit.
class BoundedPrintf::Impl {
public:
    Impl(SqliteDatabase& db, int maxLength)
        : maxLength_(maxLength), helper_(":memory:", HelperOptions()) {
        // With the helper's limit equal to the work's, any result longer than maxLength fails
        // there as too big.
        sqlite3_limit(helper_.handle(), SQLITE_LIMIT_LENGTH, maxLength);
        for (const char* name : {"printf", "format"}) {
            const int code = sqlite3_create_function_v2(
                db.handle(), name, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, this,
                &Impl::Call, nullptr, nullptr, nullptr);
            if (code != SQLITE_OK)
                throw SqliteError(sqlite3_errmsg(db.handle()), code);
        }
    }

private:
    // The call as SQLite's printf gets it: the format and its arguments,
    // each an index into the caller's arguments (none: null) or a text.
    // A text made for the call, from SQLite's allocator, so that it counts
    // as the work's memory.
    struct SqliteText {
        // The deleter returns the bytes to sqlite3_free because they came from sqlite3_malloc64.
        struct Free {
            void operator()(char* p) const { sqlite3_free(p); }
        };
        std::unique_ptr<char, Free> bytes;
        std::size_t size = 0;
    };
    struct PrintfCall {
        // Plan sets `tooLong` when a width, a precision or a repeated %c would exceed the limit.
        // It sets `noMemory` when the repeated text cannot be allocated, and Call checks both
        // before anything is formatted.
        bool tooLong = false;
        bool noMemory = false;
        std::string format;
        std::vector<std::variant<int, SqliteText>> args;
    };

    // The text is fetched before its byte count, so the count is that of the UTF-8 form. A NULL
    // value reads as empty.
    static std::string_view ValueText(sqlite3_value* value) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return {text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
    }

    // Walks the format once and copies each conversion unchanged, collecting its '*' width, '*'
    // precision and value arguments in the order the format uses them. The one rewrite turns %c
    // with a precision above 1 into %s with the text already repeated, so its size is checked
    // before anything is built.
    static PrintfCall Plan(std::string_view format, int argc, sqlite3_value** argv,
                           std::int64_t maxLength) {
        PrintfCall call;
        int next = 1; // argument 0 is the format
        const auto takeArgument = [&] {
            // When the caller gave too few arguments the index is -1, which Call binds as NULL.
            const int index = next < argc ? next : -1;
            ++next;
            return index;
        };
        // A width or precision: digits, or "*" for the next argument (its
        // size when negative, as SQLite takes it).
        const auto number = [&](std::size_t& at, std::int64_t& value) {
            value = 0;
            if (at < format.size() && format[at] == '*') {
                ++at;
                const int index = takeArgument();
                value = index < 0 ? 0 : sqlite3_value_int64(argv[index]);
                // Example: a '*' argument of -20 gives 20. INT64_MIN has no positive value in 64
                // bits, so it maps to INT64_MAX instead.
                value = value < 0 ? (value == INT64_MIN ? INT64_MAX : -value) : value;
                return index;
            }
            while (at < format.size() && IsAsciiDigit(format[at])) {
                // The running value is capped at INT64_MAX/10 so the next multiply cannot
                // overflow. A run of digits that long is far over any int limit, so the width
                // check refuses it.
                value = std::min<std::int64_t>(value * 10 + (format[at] - '0'), INT64_MAX / 10);
                ++at;
            }
            // -2 marks a number written in the format itself, which takes no argument.
            return -2; // given in the format
        };
        std::size_t at = 0;
        while (at < format.size()) {
            if (format[at] != '%') {
                call.format += format[at++];
                continue;
            }
            const std::size_t spec = at++;
            bool leftJustify = false;
            while (at < format.size() &&
                   std::string_view("-+ #!0,").find(format[at]) != std::string_view::npos)
                leftJustify |= format[at++] == '-';
            const std::size_t widthAt = at;
            std::int64_t width = 0;
            const int widthArg = number(at, width);
            const std::string_view widthText = format.substr(widthAt, at - widthAt);
            std::int64_t precision = -1;
            int precisionArg = -2;
            if (at < format.size() && format[at] == '.') {
                ++at;
                precisionArg = number(at, precision);
            }
            // Length modifiers such as "ll" are skipped here but copied through with the rest of
            // the spec.
            while (at < format.size() && format[at] == 'l')
                ++at;
            // A '%' at the end of the format gets '\0', so it takes no argument.
            const char conversion = at < format.size() ? format[at++] : '\0';
            if (width > maxLength || precision > maxLength) {
                call.tooLong = true;
                return call;
            }
            // The width argument is added before any precision or value argument, matching the
            // order printf reads them.
            if (widthArg != -2)
                call.args.emplace_back(widthArg);
            // The precision's own '*' argument, if any, was consumed by `number` but is not added,
            // because the rewritten "%<width>s" has no precision. Example: "%5.3c" with "é" builds
            // 6 bytes and the format "%5s".
            if (conversion == 'c' && precision > 1) {
                const int index = takeArgument();
                std::string_view first =
                    FirstCharacter(index < 0 ? std::string_view() : ValueText(argv[index]));
                if (static_cast<std::int64_t>(first.size()) * precision > maxLength) {
                    call.tooLong = true;
                    return call;
                }
                SqliteText repeated;
                repeated.size = first.size() * static_cast<std::size_t>(precision);
                repeated.bytes.reset(
                    static_cast<char*>(sqlite3_malloc64(std::max<std::size_t>(repeated.size, 1))));
                if (!repeated.bytes) {
                    call.noMemory = true;
                    return call;
                }
                char* to = repeated.bytes.get();
                if (first.size() == 1)
                    std::fill(to, to + repeated.size, first.front());
                else
                    for (std::size_t put = 0; put < repeated.size; put += first.size())
                        std::copy(first.begin(), first.end(), to + put);
                call.format += leftJustify ? "%-" : "%";
                call.format += widthText;
                call.format += 's';
                call.args.emplace_back(std::move(repeated));
                continue;
            }
            // Every other conversion keeps its exact spec text, including its flags.
            call.format += format.substr(spec, at - spec);
            if (precisionArg != -2)
                call.args.emplace_back(precisionArg);
            // "%%" and a spec cut off at the end of the format take no value argument.
            if (conversion != '%' && conversion != '\0')
                call.args.emplace_back(takeArgument());
        }
        return call;
    }

    static SqliteOpenOptions HelperOptions() {
        SqliteOpenOptions options;
        options.flags = kSqliteOpenReadWrite;
        options.defensive = true;
        options.noMutex = true;
        return options;
    }

    static void Call(sqlite3_context* context, int argc, sqlite3_value** argv) {
        auto& self = *static_cast<Impl*>(sqlite3_user_data(context));
        // When no result is set, SQLite returns NULL, as its printf does for a NULL format.
        if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL)
            return; // null, as SQLite's
        try {
            const PrintfCall call = Plan(ValueText(argv[0]), argc, argv, self.maxLength_);
            if (call.tooLong) {
                sqlite3_result_error_toobig(context);
                return;
            }
            if (call.noMemory) {
                sqlite3_result_error_nomem(context);
                return;
            }
            // The format plus every collected argument; `statements_` keeps one helper statement
            // per count, "SELECT printf(?1,...,?n)".
            const int count = static_cast<int>(call.args.size()) + 1;
            auto found = self.statements_.find(count);
            if (found == self.statements_.end()) {
                std::string sql = "SELECT printf(";
                for (int i = 1; i <= count; ++i)
                    sql += (i > 1 ? ",?" : "?") + std::to_string(i);
                found = self.statements_.emplace(count, self.helper_.Prepare(sql + ")")).first;
            }
            SqliteStatement& statement = found->second;
            // Nothing of this call stays bound after it.
            struct Unbind {
                SqliteStatement& statement;
                ~Unbind() {
                    statement.Reset();
                    statement.ClearBindings();
                }
            } unbind{statement};
            statement.BindText(1, call.format);
            for (int i = 0; i + 1 < count; ++i) {
                const auto& arg = call.args[static_cast<std::size_t>(i)];
                // An index binds the caller's own value, keeping its type. A negative index,
                // meaning the arguments ran out, binds NULL.
                if (const int* index = std::get_if<int>(&arg)) {
                    if (*index < 0)
                        statement.BindNull(i + 2);
                    else
                        sqlite3_bind_value(statement.handle(), i + 2, argv[*index]);
                } else {
                    // The text stays until the statement is reset.
                    const SqliteText& text = std::get<SqliteText>(arg);
                    sqlite3_bind_text64(statement.handle(), i + 2, text.bytes.get(), text.size,
                                        SQLITE_STATIC, SQLITE_UTF8);
                }
            }
            // The result is copied to the caller's context before Unbind resets the statement and
            // invalidates the column value.
            if (statement.Step())
                sqlite3_result_value(context, sqlite3_column_value(statement.handle(), 0));
        } catch (const SqliteError& e) {
            sqlite3_result_error(context, e.what(), -1);
            sqlite3_result_error_code(context, e.code());
        } catch (const std::bad_alloc&) {
            sqlite3_result_error_nomem(context);
        } catch (const std::exception& e) {
            sqlite3_result_error(context, e.what(), -1);
        }
    }

    // The limit that Plan checks widths, precisions and repeated %c text against.
    std::int64_t maxLength_;
    SqliteDatabase helper_;
    // Keyed by parameter count, so formats with the same number of arguments share one prepared
    // statement.
    std::map<int, SqliteStatement> statements_;
};

// Impl is built in full here: both functions are registered and the helper database is open before
// the object exists.
BoundedPrintf::BoundedPrintf(SqliteDatabase& db, int maxLength)
    : impl_(std::make_unique<Impl>(db, maxLength)) {}

BoundedPrintf::~BoundedPrintf() = default;

// Example: a"b becomes "a""b". Every character other than a double quote is copied unchanged.
std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// The checks run in SQLite's affinity order, so the first match wins: "FLOATING POINT" contains
// "INT" and is Integer, while "DECIMAL" matches none and is Numeric. An empty declared type is
// Blob.
ColumnAffinity AffinityOfDeclaredType(std::string_view declaredType) {
    if (ContainsIgnoringCase(declaredType, "INT"))
        return ColumnAffinity::Integer;
    if (ContainsIgnoringCase(declaredType, "CHAR") || ContainsIgnoringCase(declaredType, "CLOB") ||
        ContainsIgnoringCase(declaredType, "TEXT"))
        return ColumnAffinity::Text;
    if (declaredType.empty() || ContainsIgnoringCase(declaredType, "BLOB"))
        return ColumnAffinity::Blob;
    if (ContainsIgnoringCase(declaredType, "REAL") || ContainsIgnoringCase(declaredType, "FLOA") ||
        ContainsIgnoringCase(declaredType, "DOUB"))
        return ColumnAffinity::Real;
    return ColumnAffinity::Numeric;
}

// Text and blob columns keep the field as it is, even when empty. Other columns get NULL for an
// empty field, keep any non-number as text, and otherwise get an integer or a real.
ImportValue ConvertImportField(std::string_view text, ColumnAffinity affinity) {
    if (affinity == ColumnAffinity::Text || affinity == ColumnAffinity::Blob)
        return text;
    if (text.empty())
        return NullValue{};
    bool integral = false;
    if (!IsNumberText(text, integral))
        return text;
    std::string_view digits = text;
    // The '+' is dropped because std::from_chars does not accept a leading plus sign.
    if (digits.front() == '+')
        digits.remove_prefix(1);
    const char* end = digits.data() + digits.size();
    if (integral) {
        std::int64_t value = 0;
        const auto [at, ec] = std::from_chars(digits.data(), end, value);
        // Beyond 64 bits a real would drop digits: the text stays.
        if (ec == std::errc() && at == end)
            return value;
        return text;
    }
    double value = 0;
    const auto [at, ec] = std::from_chars(digits.data(), end, value);
    // An exponent out of range or an infinite value fails here, so the field stays text.
    if (ec == std::errc() && at == end && std::isfinite(value))
        return value;
    return text;
}

// Produces the shortest text that reads back as the same double. If the conversion fails, the
// result is an empty string.
std::string FormatReal(double value) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, ec == std::errc() ? end : text);
}

std::string ExportValueText(const SqliteStatement& row, int column) {
    switch (row.Type(column)) {
    case SqliteStatement::ValueType::Integer:
        return std::to_string(row.Integer(column));
    case SqliteStatement::ValueType::Real:
        return FormatReal(row.Real(column));
    case SqliteStatement::ValueType::Text:
        return row.Text(column);
    case SqliteStatement::ValueType::Blob:
        return row.Blob(column);
    // A NULL exports as empty text, so it shows as nothing between the separators.
    case SqliteStatement::ValueType::Null:
        break;
    }
    return {};
}

// The lookup ignores letter case and returns the name as the schema spells it. A missing table
// raises SqliteError with code 1, the same as SQLite's own error for a missing table.
std::string SchemaTableName(SqliteDatabase& db, std::string_view tablename) {
    SqliteStatement query =
        db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                   "COLLATE NOCASE");
    query.BindText(1, tablename);
    if (!query.Step())
        throw SqliteError("no such table: " + std::string(tablename), 1);
    return query.Text(0);
}

FillResult FillTableFromLines(SqliteDatabase& db, std::string_view schemaName,
                              TextLineReader& lines, bool skipFirst, std::string_view delimiter) {
    const std::string table = QuoteIdentifier(schemaName);
    // All existing rows are removed first, so the table ends up holding only this file's lines.
    db.Execute("DELETE FROM " + table);

    std::vector<ColumnAffinity> affinities;
    std::string insert = "INSERT INTO " + table;
    {
        // Prepared only to read the column names and declared types; it is never stepped.
        const SqliteStatement columns = db.Prepare("SELECT * FROM " + table);
        std::string names;
        std::string values;
        // Columns start at the third: the first two are neither filled here nor exported by
        // ReadTableRows. Column c gets parameter ?(c-1).
        for (int c = 2; c < columns.ColumnCount(); ++c) {
            names += (c == 2 ? "" : ",") + QuoteIdentifier(columns.ColumnName(c));
            values += (c == 2 ? "?" : ",?") + std::to_string(c - 1);
            affinities.push_back(AffinityOfDeclaredType(columns.DeclaredType(c)));
        }
        // A table with no columns past the second gets one default row per line.
        insert += affinities.empty() ? std::string(" DEFAULT VALUES")
                                     : " (" + names + ") VALUES (" + values + ")";
    }
    if (delimiter.empty())
        throw std::runtime_error("The delimiter of table " + std::string(schemaName) +
                                 " is empty.");
    // Only the first UTF-8 character of the delimiter separates fields; for example, ";;" splits
    // on ";".
    const std::string_view separator = FirstCharacter(delimiter);

    SqliteStatement row = db.Prepare(insert);
    FillResult result;
    std::string_view raw;
    // `lines` counts every line read, including a skipped header and empty lines, while `rows`
    // counts only those inserted.
    while (lines.NextRaw(raw)) {
        ++result.lines;
        if (result.lines == 1 && skipFirst)
            continue;
        if (raw.empty())
            continue;
        const std::string line = lines.Decode(raw);
        std::size_t pos = 0;
        for (std::size_t k = 0; k < affinities.size(); ++k) {
            std::string_view field;
            // When the fields run out, the remaining columns get an empty field: empty text for
            // text or blob affinity, NULL for the others. Fields beyond the last column are
            // dropped.
            if (pos != std::string::npos) {
                const std::size_t next = line.find(separator, pos);
                field = std::string_view(line).substr(
                    pos, next == std::string::npos ? std::string::npos : next - pos);
                pos = next == std::string::npos ? next : next + separator.size();
            }
            const int index = static_cast<int>(k) + 1;
            std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, NullValue>)
                        row.BindNull(index);
                    else if constexpr (std::is_same_v<T, std::int64_t>)
                        row.BindInteger(index, value);
                    else if constexpr (std::is_same_v<T, double>)
                        row.BindReal(index, value);
                    else
                        row.BindText(index, value);
                },
                ConvertImportField(field, affinities[k]));
        }
        row.Run();
        // Reset keeps the old bindings, but each line binds every parameter again, so no value
        // carries over from the line before.
        row.Reset();
        ++result.rows;
    }
    return result;
}

// Each row becomes its values from the third column on, joined by ';' and ended by CRLF. The total
// over all rows may not exceed maxBytes, and a value is never split into more pieces than one per
// 1 MiB.
TableRowCount ReadTableRows(SqliteDatabase& db, std::string_view schemaName, std::size_t maxBytes,
                            const std::function<void(std::string_view)>& sink) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    SqliteStatement query = db.Prepare("SELECT * FROM " + QuoteIdentifier(schemaName));
    const int columns = query.ColumnCount();
    TableRowCount rows;
    const auto append = [&](std::string_view text) {
        // `rows.bytes` never exceeds `maxBytes` after this check, so the subtraction cannot wrap.
        if (text.size() > maxBytes - rows.bytes)
            throw std::runtime_error("The rows of table " + std::string(schemaName) +
                                     " exceed the limit of " + std::to_string(maxBytes) +
                                     " bytes for exported rows.");
        rows.bytes += text.size();
        // A long value goes in pieces, each cut before a UTF-8 lead byte
        // where there is one near.
        while (text.size() > kPiece) {
            // The cut backs up at most three bytes while it falls on a UTF-8 continuation byte.
            // For example, a cut on the third byte of a four-byte character moves back two bytes
            // to its lead.
            std::size_t cut = kPiece;
            for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
                 ++back)
                --cut;
            sink(text.substr(0, cut));
            text.remove_prefix(cut);
        }
        if (!text.empty())
            sink(text);
    };
    while (query.Step()) {
        for (int c = 2; c < columns; ++c) {
            if (c > 2)
                append(";");
            switch (query.Type(c)) {
            case SqliteStatement::ValueType::Text:
            case SqliteStatement::ValueType::Blob: {
                // Read where SQLite holds it, without a copy.
                const bool text = query.Type(c) == SqliteStatement::ValueType::Text;
                // The type decides whether the text or the blob form is read before the byte count
                // is taken. The pointer stays valid only until the next step, so `sink` must use
                // or copy it before returning.
                const void* bytes =
                    text ? static_cast<const void*>(sqlite3_column_text(query.handle(), c))
                         : sqlite3_column_blob(query.handle(), c);
                const int size = sqlite3_column_bytes(query.handle(), c);
                // A null pointer with a nonzero size means SQLite could not produce the value, so
                // its current error is thrown.
                if (bytes == nullptr && size > 0)
                    throw SqliteError(sqlite3_errmsg(db.handle()), sqlite3_errcode(db.handle()));
                append(std::string_view(static_cast<const char*>(bytes),
                                        static_cast<std::size_t>(size)));
                break;
            }
            default:
                append(ExportValueText(query, c));
                break;
            }
        }
        // Every row ends with CRLF, so a table with no columns past the second still yields one
        // line break per row.
        append("\r\n");
        ++rows.count;
    }
    return rows;
}

TableRows ReadTableRows(SqliteDatabase& db, std::string_view schemaName, std::size_t maxBytes) {
    TableRows rows;
    // Collects everything into one string, bounded by the same byte limit.
    rows.count = ReadTableRows(db, schemaName, maxBytes, [&rows](std::string_view text) {
                     rows.text += text;
                 }).count;
    return rows;
}

void DbFile(RequestContext& ctx) {
    RegisterDevice(ctx);
    const Clock& clock = ctx.server.GetClock();
    const std::string downloadFolder = ResolvePath(ctx.deviceFolder, "download") + "/";
    fs::create_directories(downloadFolder);
    const std::string stamp = CopyStamp(clock.LocalNow());
    const std::string fromFolder = FromTerminalFolder(ctx.device.FromTerminalPath);
    const std::string toFolder = ToTerminalFolder(ctx.device.ToTerminalPath);

    // Everything the work needs is read and checked before anything is
    // written.
    const JsonValue* data = ctx.request->Find("data");
    if (data == nullptr)
        throw EJsonMissingMember("data");
    std::vector<TableObject> objects = ReadTableObjects(*ctx.request, fromFolder, toFolder);
    const bool ios = IsIOSClient(ctx);
    const ServerSettings settings = ctx.Settings();
    {
        const ResultNameFormats formats{settings.DateTimeFormat(), settings.DateFormat(),
                                        settings.TimeFormat()};
        // The result paths of the exports are made now, so a customname that reaches outside the
        // from-terminal folder is refused before the database is received.
        for (TableObject& object : objects)
            if (!object.import)
                object.resultFile =
                    ResultFilePath(fromFolder, object.filename, object.customname.value_or(""),
                                   formats, clock, FieldText(ctx.device.ClientName));
    }

    // The received database goes to a file of our own name; a second one
    // within the same second gets a name of its own.
    std::string received;
    {
        // The decoded bytes go to a temporary file that is published under the time stamp with a
        // unique name.
        TemporaryFile file(downloadFolder);
        ctx.ReadBase64Data([&file](std::string_view bytes) { file.Write(bytes); });
        received = file.PublishUnique(downloadFolder, stamp, "db.sqlite");
    }
    ctx.log.Log("Received database file - " + received);
    // The request (a database's size in Base64, twice) is not needed any
    // more; letting it go keeps the reply's copies from adding to it.
    ctx.request.reset();
    std::string().swap(ctx.bodyText);

    // The work on the database runs in a child process (db_file_work.h);
    // the rows of the export tables wait here until it has succeeded.
    DbFileJob job;
    // Keyed by step index, the same index the child puts in each Rows message.
    std::map<std::size_t, PendingRows> pending;
    {
        job.databasePath = received;
        job.codePageName = settings.CodePageName();
        job.maxLength = ValueLengthLimit(settings);
        // Example: a 10,000,000-byte file with a maxLength of 50,000,000 gives 10,000,000 +
        // 100,000,000 + 67,108,864 = 177,108,864 bytes.
        job.memoryLimit = static_cast<std::int64_t>(fs::file_size(received)) + 2 * job.maxLength +
                          kWorkMemoryReserve;
        job.seconds = settings.DatabaseTimeLimitSeconds();
        for (const TableObject& object : objects) {
            if (object.import) {
                job.steps.push_back(PlanImport(ctx, object));
                continue;
            }
            DbFileStep step;
            step.kind = DbFileStep::Kind::Export;
            step.tablename = object.tablename;
            step.deleteFlag = object.deleteFlag;
            // The unnamed file is made on the first block of rows, so an export with no rows never
            // makes one.
            pending[job.steps.size()] = PendingRows{object.resultFile, object.filename, UniqueFd()};
            job.steps.push_back(std::move(step));
        }
    }
    DbFileWorkCalls calls;
    calls.log = [&ctx](const std::string& line) { ctx.log.Log(line); };
    // Blocks for a step index with no pending entry are dropped.
    calls.rows = [&](std::size_t step, std::string_view ansiRows) {
        const auto found = pending.find(step);
        if (found == pending.end())
            return;
        if (!found->second.file)
            found->second.file = UnnamedFile(ctx.server.DataFolder());
        WriteAllTo(found->second.file, ansiRows);
    };
    try {
        // If the work is refused, the received file is removed and the error rethrown. Any other
        // failure propagates with the received file left in place.
        RunDbFileWork(ctx.server, ctx.httpRequest.peerAddress, job, calls);
    } catch (const DbFileWorkRefused&) {
        // No work saw the received database; a refused request leaves none.
        std::error_code ignored;
        fs::remove(received, ignored);
        throw;
    }

    // The rows of all export tables, or none of them.
    const auto log = [&ctx](const std::string& line) { ctx.log.Log(line); };
    {
        // Only exports that received rows get an append, so a table with no records leaves its
        // result file untouched.
        std::vector<ResultFileAppend> appends;
        for (const auto& [step, rows] : pending)
            if (rows.file)
                appends.push_back({rows.resultFile, rows.filename, {}, BlocksOf(rows.file)});
        // All appends are made together under the server's result-file lock.
        AppendToResultFiles(ctx.server.ResultFileLock(), ctx.server.DataFolder(), appends,
                            fromFolder, clock, log);
    }
    // Clearing the map closes the unnamed files, which frees them. It must come after the appends,
    // because BlocksOf holds the descriptors by reference.
    pending.clear();

    // Made in its final form while the reply is sent: an iOS terminal's
    // line breaks are escaped as the lines are made.
    ctx.reply.AddValue("data", ReplyValue::StreamedText(std::make_shared<FileBase64Producer>(
                                   received, ios ? kIosBase64LineBreak : kBase64LineBreak)));
    // The log line is written when the reply value is added, not when the stream has finished.
    ctx.log.Log("Send database file");
}

} // namespace ferro

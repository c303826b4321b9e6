#include "server/commands/db_file_exchange.h"

#include "server/commands/csv_exchange.h"
#include "server/commands/file_sending.h"
#include "server/commands/result_files.h"
#include "server/commands/upload_checksums.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/cipher/base64_file.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/md5.h"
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
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

namespace fs = std::filesystem;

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

struct TableObject {
    bool import = false;
    std::string tablename;
    std::string filename;
    std::optional<std::string> header;
    std::optional<std::string> delimiter;
    std::optional<std::string> customname;
    std::optional<std::string> deleteFlag;
    std::string schemaName; // as the received database holds it
};

std::optional<std::string> OptionalMember(const JsonValue& object, std::string_view name) {
    std::string text;
    if (!FindMemberText(object, name, text))
        return std::nullopt;
    return text;
}

const std::string& Required(const std::optional<std::string>& value, std::string_view name) {
    if (!value)
        throw EJsonMissingMember(name);
    return *value;
}

// Every table object with the members that each one reads whatever happens;
// the members only some steps read are kept for those steps. Names that
// would reach outside their folders are refused here, before anything is
// written.
std::vector<TableObject> ReadTableObjects(const JsonValue& request, const std::string& fromFolder,
                                          const std::string& toFolder) {
    const JsonValue* tables = request.Find("tables");
    if (tables == nullptr)
        throw EJsonMissingMember("tables");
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
        ConfineMember(object.import ? toFolder : fromFolder, "filename", object.filename, true);
        objects.push_back(std::move(object));
    }
    return objects;
}

// The Base64 lines of a file for a reply, made as the reply is sent; the
// file is opened at once, so that what goes out is that file even if its
// name is removed or reused meanwhile.
class FileBase64Producer final : public HttpBodyProducer {
public:
    FileBase64Producer(const std::string& path, std::string_view lineBreak)
        : reader_(path, lineBreak) {}
    std::uint64_t size() const override { return reader_.size(); }
    void Produce(std::string& out, std::size_t maxBytes) override { reader_.Read(out, maxBytes); }

private:
    FileBase64LineReader reader_;
};

// The "data" member of a spooled body decoded from the body file, piece by
// piece: the same bytes as DecodeBase64ToFile of the member's text.
void DecodeSpanBase64ToFile(const SpooledBody& body, const JsonMemberSpan& span,
                            TemporaryFile& file) {
    Mime64Decoder decoder;
    std::string bytes;
    ReadSpanUnescaped(body, span, [&](std::string_view text) {
        if (decoder.finished())
            return;
        bytes.clear();
        decoder.Decode(text, bytes);
        file.Write(bytes);
    });
    bytes.clear();
    decoder.Finish(bytes);
    file.Write(bytes);
}

// Rows of an export table waiting until the database work has succeeded.
struct PendingRows {
    std::string resultFile;
    std::string filename;
    std::string ansiRows;
};

bool SameAsciiTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiToUpper(a[i]) != AsciiToUpper(b[i]))
            return false;
    return true;
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

void ImportTable(RequestContext& ctx, SqliteDatabase& db, const TableObject& object) {
    const ToTerminalFile file = LocateToTerminalFile(ctx.device.ToTerminalPath, object.filename);
    if (!file.exists) {
        ctx.log.Log("File not on server " + file.path);
        return;
    }
    const std::string stored = StoredUploadChecksum(FieldText(ctx.device.Uploads), object.filename);
    const std::optional<FileIdentity> hashed = IdentityOf(file.path);
    const std::string sum = GetFileMD5(file.path);
    if (!ctx.fullUpload && SameAsciiTextIgnoringCase(sum, stored)) {
        ctx.log.Log("No need to send " + FileNamePart(file.path));
        return;
    }
    if (!ctx.fullUpload && hashed) {
        // Without it the next change goes whole; nothing else depends on it.
        try {
            MakeUploadSnapshot(ctx.uploadsFolder, sum, object.filename, file.path, *hashed);
        } catch (const std::exception&) {
        }
    }

    const CodePage& codePage = ctx.server.AnsiCodePage();
    TextLineReader lines(file.path, codePage);
    const std::optional<std::string> previous =
        ctx.fullUpload ? std::nullopt
                       : UploadSnapshotPath(ctx.uploadsFolder, stored, object.filename);
    const bool compared = previous && IsFile(*previous);
    bool delta = false;
    if (compared) {
        TextLineReader before(*previous, codePage);
        delta = DecideDelta(before, lines);
        if (!delta)
            lines.Rewind();
    }
    // The header line went with the lines the terminal already holds: the
    // first new line is a row.
    const bool skipFirst = !delta && Required(object.header, "header") == "1";
    const FillResult filled = FillTableFromLines(db, object.schemaName, lines, skipFirst,
                                                 Required(object.delimiter, "delimiter"));
    if (compared)
        ctx.log.Log("Read " + std::to_string(filled.lines) + " records from " + object.filename);
    else
        ctx.log.Log("Read " + object.filename);
    ctx.log.Log("Inserted " + std::to_string(filled.lines) + " records from " + object.filename);
}

void ExportTable(RequestContext& ctx, SqliteDatabase& db, const TableObject& object,
                 const std::string& fromFolder, std::vector<PendingRows>& pending) {
    const ServerSettings settings = ctx.Settings();
    const ResultNameFormats formats{settings.DateTimeFormat(), settings.DateFormat(),
                                    settings.TimeFormat()};
    const std::string resultFile =
        ResultFilePath(fromFolder, object.filename, object.customname.value_or(""), formats,
                       ctx.server.GetClock(), FieldText(ctx.device.ClientName));
    TableRows rows = ReadTableRows(db, object.schemaName);
    if (rows.count == 0) {
        ctx.log.Log("No records in " + object.tablename);
        return;
    }
    ctx.log.Log(std::to_string(rows.count) + " records in " + object.tablename);
    const bool drop = Required(object.deleteFlag, "delete") == "1";
    std::string ansiRows = ctx.server.AnsiCodePage().ToAnsi(rows.text);
    rows.text = std::string();
    pending.push_back({resultFile, object.filename, std::move(ansiRows)});
    if (drop) {
        ctx.log.Log("Drop table " + object.tablename);
        db.Execute("DROP TABLE " + QuoteIdentifier(object.schemaName));
    }
}

// Work on a database from outside is bounded: its triggers and views may do
// any amount of work. SQLite asks every few thousand steps of a statement
// whether to go on; past the deadline, or once the server is stopping, the
// statement is interrupted, the transaction rolled back, and the request
// fails with a text that says why.
class DatabaseWorkLimit {
public:
    DatabaseWorkLimit(SqliteDatabase& db, int seconds, const std::atomic<bool>& stopping)
        : db_(db), seconds_(seconds),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)),
          stopping_(stopping) {
        sqlite3_progress_handler(db_.handle(), kStepsBetweenChecks, &DatabaseWorkLimit::Check,
                                 this);
    }
    DatabaseWorkLimit(const DatabaseWorkLimit&) = delete;
    DatabaseWorkLimit& operator=(const DatabaseWorkLimit&) = delete;
    ~DatabaseWorkLimit() { sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr); }

    // After a failure: the reason when the limit stopped the work.
    void ThrowIfStopped() const {
        if (stoppedBy_ == Reason::Stopping)
            throw std::runtime_error(
                "The server is stopping; the work on the received database was stopped.");
        if (stoppedBy_ == Reason::TimeLimit)
            throw std::runtime_error("The work on the received database took longer than " +
                                     std::to_string(seconds_) + " seconds and was stopped.");
    }

private:
    enum class Reason { None, TimeLimit, Stopping };
    static constexpr int kStepsBetweenChecks = 4096;

    static int Check(void* self) {
        auto& limit = *static_cast<DatabaseWorkLimit*>(self);
        if (limit.stopping_.load(std::memory_order_relaxed))
            limit.stoppedBy_ = Reason::Stopping;
        else if (std::chrono::steady_clock::now() >= limit.deadline_)
            limit.stoppedBy_ = Reason::TimeLimit;
        return limit.stoppedBy_ == Reason::None ? 0 : 1;
    }

    SqliteDatabase& db_;
    int seconds_;
    std::chrono::steady_clock::time_point deadline_;
    const std::atomic<bool>& stopping_;
    Reason stoppedBy_ = Reason::None;
};

// The received file is our own copy, and a failed request leaves it as
// received through the rollback: its journal can stay in memory and nothing
// needs to wait for the disk. A file in write-ahead logging keeps its mode,
// which the file itself records.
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
    if (!SameAsciiTextIgnoringCase(mode, "wal"))
        db.Execute("PRAGMA journal_mode=MEMORY");
}

} // namespace

std::string QuoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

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

ImportValue ConvertImportField(std::string_view text, ColumnAffinity affinity) {
    if (affinity == ColumnAffinity::Text || affinity == ColumnAffinity::Blob)
        return text;
    if (text.empty())
        return NullValue{};
    bool integral = false;
    if (!IsNumberText(text, integral))
        return text;
    std::string_view digits = text;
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
    if (ec == std::errc() && at == end && std::isfinite(value))
        return value;
    return text;
}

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
    case SqliteStatement::ValueType::Null:
        break;
    }
    return {};
}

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
    db.Execute("DELETE FROM " + table);

    std::vector<ColumnAffinity> affinities;
    std::string insert = "INSERT INTO " + table;
    {
        const SqliteStatement columns = db.Prepare("SELECT * FROM " + table);
        std::string names;
        std::string values;
        for (int c = 2; c < columns.ColumnCount(); ++c) {
            names += (c == 2 ? "" : ",") + QuoteIdentifier(columns.ColumnName(c));
            values += (c == 2 ? "?" : ",?") + std::to_string(c - 1);
            affinities.push_back(AffinityOfDeclaredType(columns.DeclaredType(c)));
        }
        insert += affinities.empty() ? std::string(" DEFAULT VALUES")
                                     : " (" + names + ") VALUES (" + values + ")";
    }
    if (delimiter.empty())
        throw std::runtime_error("The delimiter of table " + std::string(schemaName) +
                                 " is empty.");
    const std::string_view separator = FirstCharacter(delimiter);

    SqliteStatement row = db.Prepare(insert);
    FillResult result;
    std::string_view raw;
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
        row.Reset();
        ++result.rows;
    }
    return result;
}

TableRows ReadTableRows(SqliteDatabase& db, std::string_view schemaName) {
    SqliteStatement query = db.Prepare("SELECT * FROM " + QuoteIdentifier(schemaName));
    const int columns = query.ColumnCount();
    TableRows rows;
    while (query.Step()) {
        for (int c = 2; c < columns; ++c) {
            if (c > 2)
                rows.text += ';';
            rows.text += ExportValueText(query, c);
        }
        rows.text += "\r\n";
        ++rows.count;
    }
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

    // The received database goes to a file of our own name; a second one
    // within the same second gets a name of its own.
    std::string received;
    {
        TemporaryFile file(downloadFolder);
        if (ctx.dataSpan)
            DecodeSpanBase64ToFile(*ctx.httpRequest.spooledBody, *ctx.dataSpan, file);
        else if (data->IsString())
            DecodeBase64ToFile(data->text(), file);
        else
            DecodeBase64ToFile(data->AsText(), file);
        received = file.PublishUnique(downloadFolder, stamp, "db.sqlite");
    }
    ctx.log.Log("Received database file - " + received);
    // The request (a database's size in Base64, twice) is not needed any
    // more; letting it go keeps the reply's copies from adding to it.
    ctx.request.reset();
    std::string().swap(ctx.bodyText);

    std::vector<PendingRows> pending;
    {
        SqliteOpenOptions options;
        options.flags = kSqliteOpenReadWrite;
        options.defensive = true;
        options.noMutex = true;
        SqliteDatabase db(received, options);
        DatabaseWorkLimit limit(db, ctx.Settings().DatabaseTimeLimitSeconds(),
                                ctx.server.StopRequested());
        try {
            // A file that is no database fails here, with SQLite's own words.
            db.Execute("SELECT count(*) FROM sqlite_master");
            UseOneShotSettings(db);
            for (TableObject& object : objects)
                object.schemaName = SchemaTableName(db, object.tablename);
            // All tables or none: a failure leaves the database as received
            // and no rows in any result file.
            SqliteTransaction transaction(db, TransactionKind::Immediate);
            for (const TableObject& object : objects) {
                if (object.import)
                    ImportTable(ctx, db, object);
                else
                    ExportTable(ctx, db, object, fromFolder, pending);
            }
            transaction.Commit();
        } catch (const SqliteError&) {
            limit.ThrowIfStopped();
            throw;
        }
    }

    // The rows of all export tables, or none of them.
    const auto log = [&ctx](const std::string& line) { ctx.log.Log(line); };
    {
        std::vector<ResultFileAppend> appends;
        for (const PendingRows& rows : pending)
            appends.push_back({rows.resultFile, rows.filename, rows.ansiRows});
        AppendToResultFiles(ctx.server.ResultFileLock(), ctx.server.DataFolder(), appends,
                            fromFolder, clock, log);
    }
    std::vector<PendingRows>().swap(pending);

    // Made in its final form while the reply is sent: an iOS terminal's
    // line breaks are escaped as the lines are made.
    ctx.reply.AddValue("data", ReplyValue::StreamedText(std::make_shared<FileBase64Producer>(
                                   received, ios ? kIosBase64LineBreak : kBase64LineBreak)));
    ctx.log.Log("Send database file");
}

} // namespace ferro

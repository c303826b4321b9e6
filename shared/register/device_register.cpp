#include "shared/register/device_register.h"

#include "shared/platform/version_info.h"
#include "shared/text/string_utils.h"

#include <array>
#include <cstdio>
#include <new>
#include <sqlite3.h>
#include <stdexcept>

namespace ferro {

namespace {

constexpr std::array<std::string_view, 13> kFieldNames = {
    "ClientId",         "ClientType",  "ClientName", "ClientGroup", "ClientVersion",
    "ClientKes",        "LastContact", "ClientMsg",  "AppPath",     "ToTerminalPath",
    "FromTerminalPath", "Status",      "Uploads",
};

constexpr std::string_view kCreateTable = "CREATE TABLE IF NOT EXISTS clients ("
                                          "Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                          "ClientId TEXT,"
                                          "ClientType TEXT,"
                                          "ClientName TEXT,"
                                          "ClientGroup TEXT,"
                                          "ClientVersion TEXT,"
                                          "ClientKes TEXT,"
                                          "LastContact TEXT,"
                                          "ClientMsg TEXT,"
                                          "AppPath TEXT,"
                                          "ToTerminalPath TEXT,"
                                          "FromTerminalPath TEXT,"
                                          "Status INTEGER,"
                                          "Uploads TEXT)";

// Device ids compare as the device folders are found: ignoring letter case
// by full Unicode case folding. The index on ClientId ignores the case of
// ASCII letters only (SQLite's own NOCASE, so that any SQLite tool can still
// write the table); ids with other characters have an index of their own.
// A row matches an id when its ClientId folds to the id's folded form
// (?N below): the folded form finds every ASCII row that can match through
// the first index, the second holds every row that can match otherwise.
constexpr std::string_view kCreateIndexes =
    "CREATE INDEX IF NOT EXISTS clients_ClientId ON clients(ClientId COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS clients_WideClientId ON clients(Id)"
    " WHERE length(ClientId) <> length(CAST(ClientId AS BLOB))";

// The SQL function that folds a text as FoldCase does (null stays null).
constexpr std::string_view kFoldFunction = "ferro_foldcase";

// The Id of the lowest row whose ClientId matches the folded id ?N (null
// when none does). Each half reads its own index; the minimum of the two
// needs no temporary table.
std::string MatchingRowId(int n) {
    const std::string p = "?" + std::to_string(n);
    const std::string folded = std::string(kFoldFunction) + "(ClientId) = " + p;
    return "SELECT min(Id) FROM ("
           "SELECT Id FROM clients WHERE ClientId = " +
           p + " COLLATE NOCASE AND " + folded +
           " UNION ALL "
           "SELECT Id FROM clients INDEXED BY clients_WideClientId"
           " WHERE length(ClientId) <> length(CAST(ClientId AS BLOB)) AND " +
           folded + ")";
}

void FoldFunction(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const int size = sqlite3_value_bytes(values[0]);
    try {
        const std::string folded =
            FoldCase(std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size)));
        sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

std::string_view FieldName(DeviceField field) {
    return kFieldNames[static_cast<std::size_t>(field)];
}

// Binds the value of one field of `row`.
void BindField(SqliteStatement& statement, int index, const DeviceRow& row, DeviceField field) {
    if (field != DeviceField::Status)
        statement.BindOptionalText(index, TextField(row, field));
    else if (row.Status)
        statement.BindInteger(index, *row.Status);
    else
        statement.BindNull(index);
}

std::vector<DeviceField> AllFields() {
    std::vector<DeviceField> fields;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        fields.push_back(static_cast<DeviceField>(i));
    return fields;
}

std::optional<DeviceRow> FirstRow(SqliteStatement& statement) {
    if (!statement.Step())
        return std::nullopt;
    return ReadDeviceRow(statement);
}

// The row of a device id in its folded form (see MatchingRowId).
std::optional<DeviceRow> RowByFoldedId(SqliteDatabase& db, const std::string& folded) {
    static const std::string sql = "SELECT * FROM clients WHERE Id = (" + MatchingRowId(1) + ")";
    SqliteStatement statement = db.PrepareCached(sql);
    statement.BindText(1, folded);
    return FirstRow(statement);
}

// Writes the named fields of `row` into the row row.Id.
void UpdateRow(SqliteDatabase& db, const DeviceRow& row, const std::vector<DeviceField>& fields) {
    if (fields.empty())
        return;
    // Only our fixed field names go into the SQL text.
    std::string assignments;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            assignments += ',';
        assignments += FieldName(fields[i]);
        assignments += "=?" + std::to_string(i + 1);
    }
    const int idIndex = static_cast<int>(fields.size() + 1);
    SqliteStatement statement = db.PrepareCached("UPDATE clients SET " + assignments +
                                                 " WHERE Id=?" + std::to_string(idIndex));
    for (std::size_t i = 0; i < fields.size(); ++i)
        BindField(statement, static_cast<int>(i + 1), row, fields[i]);
    statement.BindInteger(idIndex, row.Id);
    statement.Run();
}

} // namespace

void EnsureDeviceRegister(const std::string& path) {
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadWrite | kSqliteOpenCreate;
    options.walJournal = true;
    SqliteDatabase db(path, options);
    db.Execute(kCreateTable);
    // A register made before the indexes gets them here, at start.
    db.Execute(kCreateIndexes);
}

std::string StatusText(const DeviceRow& row) {
    return row.Status ? std::to_string(*row.Status) : std::string();
}

std::string DefaultDeviceName(std::int64_t id) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(id));
    return std::string("Client") + digits;
}

std::optional<std::string>& TextField(DeviceRow& row, DeviceField field) {
    switch (field) {
    case DeviceField::ClientId:
        return row.ClientId;
    case DeviceField::ClientType:
        return row.ClientType;
    case DeviceField::ClientName:
        return row.ClientName;
    case DeviceField::ClientGroup:
        return row.ClientGroup;
    case DeviceField::ClientVersion:
        return row.ClientVersion;
    case DeviceField::ClientKes:
        return row.ClientKes;
    case DeviceField::LastContact:
        return row.LastContact;
    case DeviceField::ClientMsg:
        return row.ClientMsg;
    case DeviceField::AppPath:
        return row.AppPath;
    case DeviceField::ToTerminalPath:
        return row.ToTerminalPath;
    case DeviceField::FromTerminalPath:
        return row.FromTerminalPath;
    case DeviceField::Uploads:
        return row.Uploads;
    case DeviceField::Status:
        break;
    }
    throw std::logic_error("Status is not a text field");
}

const std::optional<std::string>& TextField(const DeviceRow& row, DeviceField field) {
    return TextField(const_cast<DeviceRow&>(row), field);
}

namespace {

// Copies one field of `from` into `to`; returns whether it changed.
bool CopyField(const DeviceRow& from, DeviceRow& to, DeviceField field) {
    if (field == DeviceField::Status) {
        const bool changed = to.Status != from.Status;
        to.Status = from.Status;
        return changed;
    }
    std::optional<std::string>& target = TextField(to, field);
    const std::optional<std::string>& source = TextField(from, field);
    if (target == source)
        return false;
    target = source;
    return true;
}

bool EmptyField(const DeviceRow& row, DeviceField field) {
    if (field == DeviceField::Status)
        return !row.Status;
    return FieldText(TextField(row, field)).empty();
}

} // namespace

bool ApplyFields(DeviceRow& row, const DeviceRow& values, const std::vector<DeviceField>& always,
                 const std::vector<DeviceField>& whileEmpty) {
    bool changed = false;
    for (DeviceField field : always)
        changed |= CopyField(values, row, field);
    for (DeviceField field : whileEmpty)
        if (EmptyField(row, field))
            changed |= CopyField(values, row, field);
    return changed;
}

DeviceRow ReadDeviceRow(const SqliteStatement& statement) {
    // One pass over the columns, each taken by its name (the first of a
    // name counts); every field must have its column.
    DeviceRow row;
    constexpr std::size_t kIdBit = kFieldNames.size();
    std::uint32_t seen = 0;
    const int count = statement.ColumnCount();
    for (int c = 0; c < count; ++c) {
        const std::string_view name = statement.ColumnNameView(c);
        if (SameAsciiText(name, "Id")) {
            if ((seen & (1u << kIdBit)) == 0)
                row.Id = statement.Integer(c);
            seen |= 1u << kIdBit;
            continue;
        }
        for (std::size_t f = 0; f < kFieldNames.size(); ++f) {
            if (!SameAsciiText(name, kFieldNames[f]))
                continue;
            if ((seen & (1u << f)) == 0) {
                const auto field = static_cast<DeviceField>(f);
                if (field == DeviceField::Status) {
                    if (const auto status = statement.OptionalInteger(c))
                        row.Status = static_cast<std::int32_t>(*status);
                } else {
                    TextField(row, field) = statement.OptionalText(c);
                }
            }
            seen |= 1u << f;
            break;
        }
    }
    if ((seen & (1u << kIdBit)) == 0)
        throw SqliteError("no such column: Id", SQLITE_RANGE);
    for (std::size_t f = 0; f < kFieldNames.size(); ++f)
        if ((seen & (1u << f)) == 0)
            throw SqliteError("no such column: " + std::string(kFieldNames[f]), SQLITE_RANGE);
    return row;
}

DeviceRegister::DeviceRegister(const std::string& path)
    : db_(path, [] {
          SqliteOpenOptions options;
          options.flags = kSqliteOpenReadWrite;
          options.walJournal = true;
          return options;
      }()) {
    const int code =
        sqlite3_create_function_v2(db_.handle(), std::string(kFoldFunction).c_str(), 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   FoldFunction, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        throw SqliteError(sqlite3_errmsg(db_.handle()), code);
    // The lookups name their index (the planner, without statistics, would
    // rather scan a larger one); a register that lacks it gets it here.
    db_.Execute(kCreateIndexes);
}

std::optional<DeviceRow> DeviceRegister::FindByClientId(std::string_view clientId) {
    return RowByFoldedId(db_, FoldCase(clientId));
}

std::optional<DeviceRow> DeviceRegister::FindById(std::int64_t id) {
    SqliteStatement statement = db_.PrepareCached("SELECT * FROM clients WHERE Id = ?1");
    statement.BindInteger(1, id);
    return FirstRow(statement);
}

std::optional<DeviceRow> DeviceRegister::FindFreeRow() {
    // Both halves through the ClientId index.
    SqliteStatement statement =
        db_.PrepareCached("SELECT * FROM clients WHERE Id = (SELECT min(Id) FROM ("
                          "SELECT Id FROM clients WHERE ClientId IS NULL UNION ALL "
                          "SELECT Id FROM clients WHERE ClientId = '' COLLATE NOCASE))");
    return FirstRow(statement);
}

std::vector<DeviceRow> DeviceRegister::AllRows() {
    SqliteStatement statement = db_.PrepareCached("SELECT * FROM clients ORDER BY Id");
    std::vector<DeviceRow> rows;
    while (statement.Step())
        rows.push_back(ReadDeviceRow(statement));
    return rows;
}

std::int64_t DeviceRegister::Append(const DeviceRow& row) {
    // Only our fixed field names go into the SQL text.
    std::string columns;
    std::string values;
    const std::vector<DeviceField> fields = AllFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            columns += ',';
            values += ',';
        }
        columns += FieldName(fields[i]);
        values += '?' + std::to_string(i + 1);
    }
    SqliteStatement statement =
        db_.PrepareCached("INSERT INTO clients (" + columns + ") VALUES (" + values + ")");
    for (std::size_t i = 0; i < fields.size(); ++i)
        BindField(statement, static_cast<int>(i + 1), row, fields[i]);
    statement.Run();
    return db_.LastInsertRowId();
}

void DeviceRegister::Update(const DeviceRow& row, const std::vector<DeviceField>& fields) {
    UpdateRow(db_, row, fields);
}

std::optional<DeviceRow> DeviceRegister::UpdateByClientId(
    std::string_view clientId, const DeviceRow& values, const std::vector<DeviceField>& always,
    const std::vector<DeviceField>& whileEmpty, const std::optional<DeviceRow>* readBefore) {
    if (always.empty() && whileEmpty.empty())
        throw std::invalid_argument("UpdateByClientId without fields");
    const std::string folded = FoldCase(clientId);
    // A row that holds every value already needs no write: the update would
    // change nothing, just as if it had been made when the row was read.
    std::optional<DeviceRow> row = readBefore != nullptr ? *readBefore : RowByFoldedId(db_, folded);
    if (!row || !ApplyFields(*row, values, always, whileEmpty))
        return row;

    std::vector<DeviceField> fields = always;
    fields.insert(fields.end(), whileEmpty.begin(), whileEmpty.end());
    // Read again and written in one write transaction: the row may have
    // changed since.
    const auto write = [&](SqliteDatabase& db) {
        row = RowByFoldedId(db, folded);
        if (row && ApplyFields(*row, values, always, whileEmpty))
            UpdateRow(db, *row, fields);
    };
    if (writes_ != nullptr) {
        writes_->Run(db_, write);
    } else if (db_.InTransaction()) {
        write(db_);
    } else {
        SqliteTransaction transaction(db_, TransactionKind::Immediate);
        write(db_);
        transaction.Commit();
    }
    return row;
}

void DeviceRegister::Release(std::int64_t id) {
    const auto guard = WriteGuard();
    SqliteStatement statement =
        db_.PrepareCached("UPDATE clients SET ClientId=NULL,ClientType=NULL,ClientName=NULL,"
                          "ClientGroup=NULL,ClientVersion=NULL,ClientKes=NULL,LastContact=NULL,"
                          "ClientMsg=NULL,AppPath=NULL,ToTerminalPath=NULL,FromTerminalPath=NULL,"
                          "Status=NULL,Uploads=NULL WHERE Id=?1");
    statement.BindInteger(1, id);
    statement.Run();
}

int DeviceRegister::ClearSilentDevices(std::string_view day) {
    const auto guard = WriteGuard();
    SqliteStatement statement =
        db_.PrepareCached("UPDATE clients SET ClientId=NULL,ClientType=NULL,ClientName=NULL,"
                          "ClientGroup=NULL,ClientVersion=NULL,ClientKes=NULL,LastContact=NULL,"
                          "ClientMsg=NULL,AppPath=NULL,ToTerminalPath=NULL,FromTerminalPath=NULL,"
                          "Status=NULL WHERE LastContact < ?1 AND LastContact IS NOT NULL");
    statement.BindText(1, day);
    statement.Run();
    return db_.Changes();
}

void DeviceRegister::ClearStatusBit(std::int64_t id, std::uint8_t bit) {
    const auto guard = WriteGuard();
    SqliteTransaction transaction(db_, TransactionKind::Immediate);
    std::optional<DeviceRow> row = FindById(id);
    if (!row)
        throw std::runtime_error("The device's row " + std::to_string(id) + " no longer exists");
    row->Status = ClearBit(StatusValue(*row), bit);
    Update(*row, {DeviceField::Status});
    transaction.Commit();
}

std::string
DeviceRegister::ModifyUploads(std::int64_t id,
                              const std::function<std::string(const std::string&)>& change) {
    const auto guard = WriteGuard();
    SqliteTransaction transaction(db_, TransactionKind::Immediate);
    std::optional<DeviceRow> row = FindById(id);
    if (!row)
        throw std::runtime_error("The device's row " + std::to_string(id) + " no longer exists");
    row->Uploads = change(FieldText(row->Uploads));
    Update(*row, {DeviceField::Uploads});
    transaction.Commit();
    return *row->Uploads;
}

std::string DeviceRegister::NameDeviceAndClearAppReload(std::int64_t id) {
    const auto guard = WriteGuard();
    SqliteTransaction transaction(db_, TransactionKind::Immediate);
    std::optional<DeviceRow> row = FindById(id);
    if (!row)
        throw std::runtime_error("The device's row " + std::to_string(id) + " no longer exists");
    if (FieldText(row->ClientName).empty())
        row->ClientName = DefaultDeviceName(row->Id);
    row->Status = ClearBit(StatusValue(*row), kReloadAppBit);
    Update(*row, {DeviceField::ClientName, DeviceField::Status});
    transaction.Commit();
    return FieldText(row->ClientName);
}

} // namespace ferro

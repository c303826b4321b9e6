#include "shared/register/device_register.h"

#include "shared/platform/version_info.h"

#include <array>
#include <cstdio>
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

std::string_view FieldName(DeviceField field) {
    return kFieldNames[static_cast<std::size_t>(field)];
}

// Binds the value of one field of `row`.
void BindField(SqliteStatement& statement, int index, const DeviceRow& row, DeviceField field) {
    switch (field) {
    case DeviceField::ClientId:
        statement.BindOptionalText(index, row.ClientId);
        break;
    case DeviceField::ClientType:
        statement.BindOptionalText(index, row.ClientType);
        break;
    case DeviceField::ClientName:
        statement.BindOptionalText(index, row.ClientName);
        break;
    case DeviceField::ClientGroup:
        statement.BindOptionalText(index, row.ClientGroup);
        break;
    case DeviceField::ClientVersion:
        statement.BindOptionalText(index, row.ClientVersion);
        break;
    case DeviceField::ClientKes:
        statement.BindOptionalText(index, row.ClientKes);
        break;
    case DeviceField::LastContact:
        statement.BindOptionalText(index, row.LastContact);
        break;
    case DeviceField::ClientMsg:
        statement.BindOptionalText(index, row.ClientMsg);
        break;
    case DeviceField::AppPath:
        statement.BindOptionalText(index, row.AppPath);
        break;
    case DeviceField::ToTerminalPath:
        statement.BindOptionalText(index, row.ToTerminalPath);
        break;
    case DeviceField::FromTerminalPath:
        statement.BindOptionalText(index, row.FromTerminalPath);
        break;
    case DeviceField::Status:
        if (row.Status)
            statement.BindInteger(index, *row.Status);
        else
            statement.BindNull(index);
        break;
    case DeviceField::Uploads:
        statement.BindOptionalText(index, row.Uploads);
        break;
    }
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

} // namespace

void EnsureDeviceRegister(const std::string& path) {
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadWrite | kSqliteOpenCreate;
    options.walJournal = true;
    SqliteDatabase db(path, options);
    db.Execute(kCreateTable);
}

std::string StatusText(const DeviceRow& row) {
    return row.Status ? std::to_string(*row.Status) : std::string();
}

std::string DefaultDeviceName(std::int64_t id) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(id));
    return std::string("Client") + digits;
}

DeviceRow ReadDeviceRow(const SqliteStatement& statement) {
    DeviceRow row;
    row.Id = statement.Integer("Id");
    row.ClientId = statement.OptionalText("ClientId");
    row.ClientType = statement.OptionalText("ClientType");
    row.ClientName = statement.OptionalText("ClientName");
    row.ClientGroup = statement.OptionalText("ClientGroup");
    row.ClientVersion = statement.OptionalText("ClientVersion");
    row.ClientKes = statement.OptionalText("ClientKes");
    row.LastContact = statement.OptionalText("LastContact");
    row.ClientMsg = statement.OptionalText("ClientMsg");
    row.AppPath = statement.OptionalText("AppPath");
    row.ToTerminalPath = statement.OptionalText("ToTerminalPath");
    row.FromTerminalPath = statement.OptionalText("FromTerminalPath");
    if (const auto status = statement.OptionalInteger("Status"))
        row.Status = static_cast<std::int32_t>(*status);
    row.Uploads = statement.OptionalText("Uploads");
    return row;
}

DeviceRegister::DeviceRegister(const std::string& path)
    : db_(path, [] {
          SqliteOpenOptions options;
          options.flags = kSqliteOpenReadWrite;
          options.walJournal = true;
          return options;
      }()) {}

std::optional<DeviceRow> DeviceRegister::FindByClientId(std::string_view clientId) {
    SqliteStatement statement =
        db_.PrepareCached("SELECT * FROM clients WHERE ClientId = ?1 ORDER BY Id LIMIT 1");
    statement.BindText(1, clientId);
    return FirstRow(statement);
}

std::optional<DeviceRow> DeviceRegister::FindById(std::int64_t id) {
    SqliteStatement statement = db_.PrepareCached("SELECT * FROM clients WHERE Id = ?1");
    statement.BindInteger(1, id);
    return FirstRow(statement);
}

std::optional<DeviceRow> DeviceRegister::FindFreeRow() {
    SqliteStatement statement = db_.PrepareCached(
        "SELECT * FROM clients WHERE ClientId = '' OR ClientId IS NULL ORDER BY Id LIMIT 1");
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
    if (fields.empty())
        return;
    std::string assignments;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            assignments += ',';
        assignments += FieldName(fields[i]);
        assignments += "=?" + std::to_string(i + 1);
    }
    const int idIndex = static_cast<int>(fields.size() + 1);
    SqliteStatement statement = db_.PrepareCached("UPDATE clients SET " + assignments +
                                                  " WHERE Id=?" + std::to_string(idIndex));
    for (std::size_t i = 0; i < fields.size(); ++i)
        BindField(statement, static_cast<int>(i + 1), row, fields[i]);
    statement.BindInteger(idIndex, row.Id);
    statement.Run();
}

std::optional<DeviceRow>
DeviceRegister::UpdateByClientId(std::string_view clientId, const DeviceRow& values,
                                 const std::vector<DeviceField>& always,
                                 const std::vector<DeviceField>& whileEmpty) {
    // Only our fixed field names go into the SQL text.
    std::string assignments;
    int index = 0;
    const auto assign = [&](DeviceField field, bool onlyWhileEmpty) {
        const std::string name(FieldName(field));
        const std::string parameter = "?" + std::to_string(++index);
        if (!assignments.empty())
            assignments += ',';
        assignments += name + '=';
        assignments += onlyWhileEmpty ? "CASE WHEN " + name + " IS NULL OR " + name + "='' THEN " +
                                            parameter + " ELSE " + name + " END"
                                      : parameter;
    };
    for (DeviceField field : always)
        assign(field, false);
    for (DeviceField field : whileEmpty)
        assign(field, true);
    if (assignments.empty())
        throw std::invalid_argument("UpdateByClientId without fields");
    const int idIndex = index + 1;
    SqliteStatement statement = db_.PrepareCached(
        "UPDATE clients SET " + assignments + " WHERE Id=(SELECT Id FROM clients WHERE ClientId=?" +
        std::to_string(idIndex) + " ORDER BY Id LIMIT 1) RETURNING *");
    index = 0;
    for (DeviceField field : always)
        BindField(statement, ++index, values, field);
    for (DeviceField field : whileEmpty)
        BindField(statement, ++index, values, field);
    statement.BindText(idIndex, clientId);
    std::optional<DeviceRow> row = FirstRow(statement);
    // The change is made and committed when the statement runs to its end.
    while (statement.Step()) {
    }
    return row;
}

void DeviceRegister::Release(std::int64_t id) {
    SqliteStatement statement =
        db_.PrepareCached("UPDATE clients SET ClientId=NULL,ClientType=NULL,ClientName=NULL,"
                          "ClientGroup=NULL,ClientVersion=NULL,ClientKes=NULL,LastContact=NULL,"
                          "ClientMsg=NULL,AppPath=NULL,ToTerminalPath=NULL,FromTerminalPath=NULL,"
                          "Status=NULL,Uploads=NULL WHERE Id=?1");
    statement.BindInteger(1, id);
    statement.Run();
}

int DeviceRegister::ClearSilentDevices(std::string_view day) {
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

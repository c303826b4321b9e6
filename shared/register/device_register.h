#pragma once

#include "shared/register/register_writes.h"
#include "shared/register/sqlite_db.h"
#include "shared/text/date_time.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The device register: the SQLite file clients.abs in the data folder, one
// table `clients` with one row per device slot. Rows are never deleted; a
// slot is free while its ClientId is empty or null.
inline constexpr std::string_view kDeviceRegisterFileName = "clients.abs";

// Creates the register file and the table `clients` when they are missing and
// switches the file to write-ahead logging. An existing file and table are
// left as they are; the indexes of the table are added when they are missing
// (an old register gets them here). The server start, /install and the
// console start call this. Throws SqliteError.
void EnsureDeviceRegister(const std::string& path);

// One row of `clients`. Fields that are null in the file are empty optionals;
// null and empty text are kept apart because callers treat them differently.
struct DeviceRow {
    std::int64_t Id = 0;
    std::optional<std::string> ClientId;
    std::optional<std::string> ClientType;
    std::optional<std::string> ClientName;
    std::optional<std::string> ClientGroup;
    std::optional<std::string> ClientVersion;
    std::optional<std::string> ClientKes;
    std::optional<std::string> LastContact; // local "yyyy-mm-dd hh:nn:ss"
    std::optional<std::string> ClientMsg;
    std::optional<std::string> AppPath;
    std::optional<std::string> ToTerminalPath;
    std::optional<std::string> FromTerminalPath;
    std::optional<std::int32_t> Status; // bit 1: reload the app, bit 2: reload the client
    std::optional<std::string> Uploads; // upload checksums, INI text
};

// The fields of a row other than Id, for updates of chosen fields.
enum class DeviceField {
    ClientId,
    ClientType,
    ClientName,
    ClientGroup,
    ClientVersion,
    ClientKes,
    LastContact,
    ClientMsg,
    AppPath,
    ToTerminalPath,
    FromTerminalPath,
    Status,
    Uploads,
};

// Bits of Status.
inline constexpr std::uint8_t kReloadAppBit = 1;    // value 1
inline constexpr std::uint8_t kReloadClientBit = 2; // value 2

// Text of an optional field; null reads as empty text.
inline std::string FieldText(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

// Status as a number for replies: null reads as 0.
inline std::int32_t StatusValue(const DeviceRow& row) {
    return row.Status.value_or(0);
}

// Status as text for the device log: empty for null.
std::string StatusText(const DeviceRow& row);

// The text field of a row that `field` names; throws std::logic_error for
// Status.
std::optional<std::string>& TextField(DeviceRow& row, DeviceField field);
const std::optional<std::string>& TextField(const DeviceRow& row, DeviceField field);

// Writes the fields `always` of `values`, and the fields `whileEmpty` of
// `values` where `row` holds null or empty text, into `row`; returns
// whether any of them changed.
bool ApplyFields(DeviceRow& row, const DeviceRow& values, const std::vector<DeviceField>& always,
                 const std::vector<DeviceField>& whileEmpty);

// The name a device without a name gets: "Client" + Id with at least three
// digits, zero-padded ("Client007", "Client1234").
std::string DefaultDeviceName(std::int64_t id);

// A connection to the register. Reads and single writes run on their own;
// callers that read a row and write it back open a TransactionKind::Immediate
// transaction on Database() around both. No file work is done while such a
// transaction is open. Every value is bound as a parameter.
class DeviceRegister {
public:
    // Opens an existing register (write-ahead logging, a busy time-out of
    // several seconds). Throws SqliteError when it cannot be opened.
    explicit DeviceRegister(const std::string& path);

    SqliteDatabase& Database() { return db_; }

    // Writers of one process share `writes` (see RegisterWrites): they take
    // turns on its lock, and UpdateByClientId is committed in batches with
    // the same writes of other threads. It outlives the connection.
    void ShareWrites(RegisterWrites* writes) { writes_ = writes; }
    // The shared write lock, taken; an empty guard without one. Callers
    // that open their own immediate transaction take it first; the writing
    // members below take it themselves (Append and Update do not, as they
    // run inside such a transaction).
    std::unique_lock<std::mutex> WriteGuard() {
        return writes_ != nullptr ? std::unique_lock<std::mutex>(writes_->Lock())
                                  : std::unique_lock<std::mutex>();
    }

    // The row of a device id, the lowest Id when several hold it. Ids
    // compare as the device folders are found: ignoring letter case (full
    // Unicode case folding), so that one folder has one row.
    std::optional<DeviceRow> FindByClientId(std::string_view clientId);
    // The row with that Id.
    std::optional<DeviceRow> FindById(std::int64_t id);
    // The free row (ClientId empty or null) with the lowest Id.
    std::optional<DeviceRow> FindFreeRow();
    // Every row, in Id order.
    std::vector<DeviceRow> AllRows();

    // Appends a row with the fields of `row` (its Id is ignored); returns the
    // new Id.
    std::int64_t Append(const DeviceRow& row);
    // Writes the named fields of `row` into the row row.Id.
    void Update(const DeviceRow& row, const std::vector<DeviceField>& fields);

    // In one statement (so atomic without a transaction of the caller's):
    // writes the fields `always` of `values`, and the fields `whileEmpty` of
    // `values` where the stored value is empty or null, into the row of a
    // device id (found as FindByClientId finds it; its ClientId is kept as
    // stored). Returns that row as
    // stored afterwards; nothing, with nothing written, when no row holds the
    // id. A field may be named in one of the two lists only.
    // `readBefore`, when given, is what FindByClientId of the same id just
    // returned on this connection; it saves reading the row again.
    std::optional<DeviceRow> UpdateByClientId(std::string_view clientId, const DeviceRow& values,
                                              const std::vector<DeviceField>& always,
                                              const std::vector<DeviceField>& whileEmpty,
                                              const std::optional<DeviceRow>* readBefore = nullptr);

    // Frees a row: every field but Id becomes null, Uploads included.
    void Release(std::int64_t id);

    // Frees the rows whose LastContact is not null and lies before `day`
    // ("yyyy-mm-dd"): every field but Id and Uploads becomes null. Returns
    // the number of rows freed.
    int ClearSilentDevices(std::string_view day);

    // Clears one bit of Status (null counts as 0) in one transaction.
    void ClearStatusBit(std::int64_t id, std::uint8_t bit);

    // Reads the Uploads of the row `id` (null as empty text), hands it to
    // `change` and stores what `change` returns, all in one immediate
    // transaction, so that two changes of one row never lose each other.
    // `change` does no file work. Returns the stored text. Throws
    // std::runtime_error when the row is gone.
    std::string ModifyUploads(std::int64_t id,
                              const std::function<std::string(const std::string&)>& change);

    // After an app has been delivered: gives a device without a name its
    // default name and clears the reload-app bit, in one transaction.
    // Returns the device's name. Throws std::runtime_error when the row is
    // gone.
    std::string NameDeviceAndClearAppReload(std::int64_t id);

private:
    SqliteDatabase db_;
    RegisterWrites* writes_ = nullptr;
};

// Reads the current row of a statement over `clients` by column name.
DeviceRow ReadDeviceRow(const SqliteStatement& statement);

} // namespace ferro

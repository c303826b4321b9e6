// The device actions of the main window: edit, unregister, clear log, reset
// uploads and open the device's folders.
#include "console/console_routines.h"
#include "console/main_window.h"
#include "shared/gui/ds_msg_box.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/unique_fd.h"
#include "shared/platform/version_info.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// Renders a register field as dialog text through FieldText, so an absent field and an empty one
// both reach the dialog as an empty QString.
QString Q(const std::optional<std::string>& value) {
    return QString::fromStdString(FieldText(value));
}

// Converts back with toStdString; an empty QString gives an empty string, so the edit action
// stores a cleared field as "" rather than leaving it absent.
std::string S(const QString& text) {
    return text.toStdString();
}

} // namespace

// Throws instead of reporting, so callers such as the reset action, which run it inside Guarded,
// stop before their later steps when either the selection or the device log path is missing.
void TFerrolinkConsoleForm::AddClientLog(const QString& text) {
    const std::optional<DeviceRow> row = CurrentRow();
    if (!row)
        throw std::runtime_error("No device is selected.");
    const std::optional<std::string> path = DeviceLogPath(*row);
    if (!path)
        throw std::runtime_error("The device id " + QuoteName(FieldText(row->ClientId)) +
                                 " names no device folder.");
    AppendLogLine(*path, text);
}

void TFerrolinkConsoleForm::AddRequestLog(const QString& text) {
    AppendLogLine(RequestLogPath(), text);
}

std::string TFerrolinkConsoleForm::RequestLogPath() const {
    return dataFolder_ + std::string(kLogFileName);
}

// Each call opens, appends and closes the file, so no handle stays open between lines and a file
// deleted in between is created again by O_CREAT; O_CREAT makes no folders, so a missing device
// folder makes the open throw.
void TFerrolinkConsoleForm::AppendLogLine(const std::string& path, const QString& text) {
    // One line: the line breaks of a text become " | ".
    QString oneLine = text;
    // CRLF pairs go first so that each pair becomes one " | " rather than two; "a\r\nb\rc" ends as
    // "a | b | c".
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    oneLine.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    const std::string line = FormatSortableDateTime(clock_.LocalNow()) + ": " + S(oneLine) + "\r\n";
    // Converts the line to the code page from LogCodePage before writing.
    const std::string bytes = LogCodePage().ToAnsi(line);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
    std::string_view rest = bytes;
    // write may take fewer bytes than asked or be cut short by a signal, so the loop retries on
    // EINTR and resumes after the bytes already written.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot write " + path);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The descriptor is released from UniqueFd before close so it is not closed twice, and a
    // failing close still throws like a failing write.
    if (::close(fd.release()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot write " + path);
}

// An empty id is accepted, since a free row has none; any other id must pass ConfineName against
// the Clients folder, and the returned text is empty when it does.
QString TFerrolinkConsoleForm::ClientIdRefusal(const QString& clientId) const {
    if (clientId.isEmpty())
        return QString();
    try {
        ConfineName(FClientsFolder, S(clientId));
    } catch (const ConfinementError& error) {
        const std::string quoted = QuoteName(S(clientId));
        std::string reason = error.what();
        // Strips the "Refused name <quoted>: " lead of the confinement message, because the
        // returned text already starts with the quoted name; for "../evil" the result starts
        // "\"../evil\" cannot name a device folder: ".
        if (const std::string said = "Refused name " + quoted + ": "; reason.starts_with(said))
            reason.erase(0, said.size());
        return tr("%1 cannot name a device folder: %2.")
            .arg(QString::fromStdString(quoted), QString::fromStdString(reason));
    }
    return QString();
}

// The dialog gets ClientIdRefusal as its check; the id is checked again after OK because the
// values come back from whichever editClient is installed. Only the edited fields and the two
// reload bits are written, inside one immediate transaction on a row read again by Id.
void TFerrolinkConsoleForm::acEditClientExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current)
        return;
    EditClientValues values;
    values.clientId = Q(current->ClientId);
    values.clientName = Q(current->ClientName);
    values.clientGroup = Q(current->ClientGroup);
    values.appPath = Q(current->AppPath);
    values.toTerminalPath = Q(current->ToTerminalPath);
    values.fromTerminalPath = Q(current->FromTerminalPath);
    const std::int32_t status = StatusValue(*current);
    values.reloadApp = IsBitSet(status, kReloadAppBit);
    values.reloadClient = IsBitSet(status, kReloadClientBit);
    // A false return is Cancel and leaves the register untouched.
    if (!dialogs_.editClient(this, values,
                             [this](const QString& id) { return ClientIdRefusal(id); }))
        return;

    const std::string clientId = S(values.clientId);
    if (const QString refusal = ClientIdRefusal(values.clientId); !refusal.isEmpty()) {
        ReportError(tr("Client id: %1").arg(refusal));
        return;
    }
    // Stays false when the row is gone or Guarded catches an error; both cases skip the refresh.
    bool located = false;
    Guarded([&] {
        DeviceRegister deviceRegister = OpenRegister();
        // An immediate transaction takes SQLite's write lock before the read, so the row read here
        // is the one the update overwrites.
        SqliteTransaction transaction(deviceRegister.Database(), TransactionKind::Immediate);
        std::optional<DeviceRow> row = deviceRegister.FindById(current->Id);
        if (!row)
            return;
        located = true;
        FLastSelected = row->Id;
        row->ClientId = clientId;
        row->ClientName = S(values.clientName);
        row->ClientGroup = S(values.clientGroup);
        row->ToTerminalPath = S(values.toTerminalPath);
        row->FromTerminalPath = S(values.fromTerminalPath);
        // Only the two reload bits change and all other status bits stay; stored 12 with reload
        // app set and reload client cleared becomes 13 in the tests.
        std::int32_t newStatus = StatusValue(*row);
        newStatus = values.reloadApp ? SetBit(newStatus, kReloadAppBit)
                                     : ClearBit(newStatus, kReloadAppBit);
        newStatus = values.reloadClient ? SetBit(newStatus, kReloadClientBit)
                                        : ClearBit(newStatus, kReloadClientBit);
        row->Status = newStatus;
        // The app path is shown only; it stays as stored.
        deviceRegister.Update(*row, {DeviceField::ClientId, DeviceField::ClientName,
                                     DeviceField::ClientGroup, DeviceField::ToTerminalPath,
                                     DeviceField::FromTerminalPath, DeviceField::Status});
        transaction.Commit();
    });
    if (!located)
        return;
    // Set before RefreshDevices so the refreshed grid selects the edited row again.
    FLastSelected = current->Id;
    RefreshDevices();
}

// An Id that no longer exists is skipped. Release keeps the row and its Id, and the device folder
// is not touched; only a regular log file is deleted.
void TFerrolinkConsoleForm::UnregisterRow(DeviceRegister& deviceRegister, std::int64_t id) {
    const std::optional<DeviceRow> row = deviceRegister.FindById(id);
    if (!row)
        return;
    FLastSelected = row->Id;
    deviceRegister.Release(row->Id);
    // The log goes after the row is stored; a log held open stays.
    if (const std::optional<std::string> log = DeviceLogPath(*row); log && IsRegularFile(*log))
        DeleteFileError(*log);
}

// Any answer other than Yes or All does nothing. All takes the grid's rows before opening the
// register and frees each one in a single Guarded call.
void TFerrolinkConsoleForm::acUnregisterClientExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current || FieldText(current->ClientId).empty())
        return;
    const int answer = dialogs_.askYesNoAll(tr("Unregister device?"));
    bool done = false;
    if (answer == mrYes) {
        done = Guarded([&] {
            DeviceRegister deviceRegister = OpenRegister();
            UnregisterRow(deviceRegister, current->Id);
        });
    } else if (answer == mrAll) {
        // Every row of the grid, free rows too, without asking again.
        const std::vector<DeviceRow> rows = model_->Rows();
        done = Guarded([&] {
            DeviceRegister deviceRegister = OpenRegister();
            for (const DeviceRow& row : rows)
                UnregisterRow(deviceRegister, row.Id);
        });
    }
    // False when the answer was No or Guarded caught an error; only a finished unregister
    // refreshes the grid and the shown log.
    if (!done)
        return;
    RefreshDevices();
    ShowClientLog();
}

// Free rows are skipped before the question is asked. A missing log after Yes ends quietly, with
// no refresh.
void TFerrolinkConsoleForm::acClearLogExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current || FieldText(current->ClientId).empty())
        return;
    if (!dialogs_.askYesNo(tr("Clear log?")))
        return;
    const std::optional<std::string> log = DeviceLogPath(*current);
    if (!log || !IsRegularFile(*log))
        return;
    DeleteFileError(*log);
    FLastSelected = current->Id;
    RefreshDevices();
    ShowClientLog();
}

// The row is read with a register handle that is closed at the end of its block, before the log
// line is written; a second handle then stores the cleared uploads.
void TFerrolinkConsoleForm::acResetExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current || FieldText(current->ClientId).empty())
        return;
    if (!dialogs_.askYesNo(tr("Reset client uploads?")))
        return;
    const bool done = Guarded([&] {
        std::optional<DeviceRow> row;
        {
            DeviceRegister deviceRegister = OpenRegister();
            row = deviceRegister.FindById(current->Id);
        }
        if (!row)
            return;
        // The log line comes first; when it cannot be written the uploads
        // stay as they are.
        AddClientLog(QStringLiteral("Reset uploads"));
        DeviceRegister deviceRegister = OpenRegister();
        // Cleared uploads are stored as an absent field rather than an empty text.
        row->Uploads.reset();
        deviceRegister.Update(*row, {DeviceField::Uploads});
    });
    if (done)
        ShowClientLog();
}

// An empty path only shows whatIsMissing. Backslashes become slashes, ResolveCase matches the
// names ignoring case, and a trailing slash is added, so a stored "\\to terminal\\" under a folder
// holding "To Terminal" opens ".../To Terminal/".
void TFerrolinkConsoleForm::OpenFolder(const QString& path, const QString& whatIsMissing) {
    if (path.isEmpty()) {
        dialogs_.showInfo(whatIsMissing);
        return;
    }
    QString folder = path;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder = QString::fromStdString(ResolveCase(S(folder)));
    if (!IsFolder(S(folder))) {
        ReportError(tr("The folder %1 does not exist.").arg(folder));
        return;
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (!dialogs_.openFolder(folder))
        ReportError(tr("The folder %1 could not be opened.").arg(folder));
}

// DeviceFolder gives no value when the client id cannot name a folder, which is reported here; the
// empty text passed on is never shown because the path is never empty.
void TFerrolinkConsoleForm::acOpenFolderExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current || FieldText(current->ClientId).empty())
        return;
    const std::optional<std::string> folder = DeviceFolder(*current);
    if (!folder) {
        ReportError(tr("The client id %1 cannot name a device folder.")
                        .arg(QString::fromStdString(QuoteName(FieldText(current->ClientId)))));
        return;
    }
    OpenFolder(QString::fromStdString(*folder), QString());
}

void TFerrolinkConsoleForm::acOpenToTerminalFolderExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current || FieldText(current->ClientId).empty())
        return;
    OpenFolder(Q(current->ToTerminalPath), tr("No to terminal folder is set for this device."));
}

void TFerrolinkConsoleForm::acOpenFromTerminalFolderExecute() {
    const std::optional<DeviceRow> current = CurrentRow();
    if (!current || FieldText(current->ClientId).empty())
        return;
    OpenFolder(Q(current->FromTerminalPath), tr("No from terminal folder is set for this device."));
}

} // namespace ferro

#include "server/protocol/device_registration.h"

#include "server/protocol/settings.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/string_utils.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace ferro {

namespace {

namespace fs = std::filesystem;

// The request's values in one form for both variants.
struct RegistrationRequest {
    bool fromHeaders = false;
    std::string appId;
    std::string client;
    std::string ver;
    std::optional<std::string> deviceName; // body: only when the member is present
    std::optional<std::string> msg;
    std::optional<std::string> app;
};

// The folders of the last matching client_config.csv line.
struct MessageFolders {
    std::string toTerminal;
    std::string fromTerminal;
};

std::optional<std::string> Member(const JsonValue& request, std::string_view name) {
    std::string text;
    if (!FindMemberText(request, name, text))
        return std::nullopt;
    return text;
}

std::string WithDelimiter(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// The message's folders from client_config.csv: every line that starts with
// msg + ";" is applied in file order, so the last one counts. Nothing when
// the file is missing or no line matches.
std::optional<MessageFolders> FindMessageFolders(const std::string& configFile,
                                                 const CodePage& codePage, std::string_view msg) {
    if (msg.empty())
        return std::nullopt;
    const std::optional<std::string> bytes = ReadFileIfExists(ResolveCase(configFile));
    if (!bytes)
        return std::nullopt;
    const std::string prefix = std::string(msg) + ";";
    std::optional<MessageFolders> folders;
    for (const std::string& line : SplitLines(codePage.DecodeText(*bytes))) {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        folders = MessageFolders{GetToken(line, ';', 1), GetToken(line, ';', 2)};
    }
    return folders;
}

template <typename F>
auto Confined(std::string_view what, F&& confine) {
    try {
        return confine();
    } catch (const ConfinementError& e) {
        throw ConfinementError("Invalid " + std::string(what) + ": " + e.what());
    }
}

// What a registration writes into the device's row: `always` fields take
// their value from `values`, `whileEmpty` fields only where the row holds
// empty text or null. The same changes serve a stored row, a free row and a
// new one.
struct RowChanges {
    DeviceRow values;
    std::vector<DeviceField> always;
    std::vector<DeviceField> whileEmpty;
};

RowChanges ChangesOf(const RegistrationRequest& request, bool setAppFolder,
                     const std::string& appPath,
                     const std::optional<MessageFolders>& messageFolders, std::string lastContact) {
    RowChanges c;
    const auto set = [&c](DeviceField field, std::string value) {
        TextField(c.values, field) = std::move(value);
        c.always.push_back(field);
    };
    set(DeviceField::LastContact, std::move(lastContact));
    set(DeviceField::ClientType, request.client);
    // A body request without a device name keeps the stored one.
    if (request.fromHeaders || !FieldText(request.deviceName).empty())
        set(DeviceField::ClientName, FieldText(request.deviceName));
    set(DeviceField::ClientVersion, request.ver);
    if (request.msg)
        set(DeviceField::ClientMsg, *request.msg);
    if (request.app)
        set(DeviceField::ClientKes, *request.app);
    if (setAppFolder)
        set(DeviceField::AppPath, appPath);
    if (messageFolders) {
        // A matching message line overrides the folders whatever they held.
        set(DeviceField::ToTerminalPath, messageFolders->toTerminal);
        set(DeviceField::FromTerminalPath, messageFolders->fromTerminal);
    } else if (setAppFolder) {
        // A folder set once, by an earlier registration or the console, stays.
        c.values.ToTerminalPath = appPath + "/ToTerminal";
        c.values.FromTerminalPath = appPath + "/FromTerminal";
        c.whileEmpty = {DeviceField::ToTerminalPath, DeviceField::FromTerminalPath};
    }
    return c;
}

DeviceRegistration Register(DeviceRegister& reg, const RegistrationRequest& request,
                            const RegistrationEnvironment& env, const DeviceAdmitted& admitted) {
    const std::string dataFolder = WithDelimiter(env.dataFolder);
    const ServerSettings settings = env.settings ? *env.settings : ServerSettings(dataFolder);
    DeviceRegistration result;
    result.autoRegister = settings.AutoRegister();
    result.fullUpload = settings.FullUpload();
    result.clientsFolder = dataFolder + "Clients/";
    result.uploadsFolder = dataFolder + "Uploads/";

    // The device id becomes one folder name inside Clients, nothing else.
    const std::string deviceDir =
        Confined("appid", [&] { return ConfineName(result.clientsFolder, request.appId); });
    result.deviceFolder = deviceDir + "/";

    // An empty app name leaves the app folder as it is: appended to the
    // prefix it would name the apps folder itself.
    const bool setAppFolder = request.app && !request.app->empty();
    std::string appPath;
    if (setAppFolder) {
        // A prefix that app names are appended to, without a delimiter.
        const std::string appsFolder = settings.AppsFolder();
        Confined("app", [&] { return ConfineName(appsFolder, *request.app); });
        appPath = appsFolder + *request.app;
    }

    std::optional<MessageFolders> messageFolders;
    if (request.msg)
        messageFolders = FindMessageFolders(env.configFile, env.codePage, *request.msg);

    // Admission, before any transaction: the device folder decides. A device
    // without a row gets its folder under AutoRegister.
    std::optional<DeviceRow> known;
    if (result.autoRegister) {
        known = reg.FindByClientId(request.appId);
        if (!known)
            fs::create_directories(deviceDir);
    }
    if (!IsFolder(deviceDir))
        throw EDeviceNotRegistered();
    if (admitted)
        admitted(result.deviceFolder);

    const RowChanges changes = ChangesOf(request, setAppFolder, appPath, messageFolders,
                                         FormatSortableDateTime(env.clock->LocalNow()));

    // A device with a row: one statement changes it and returns it as stored.
    if (std::optional<DeviceRow> row =
            reg.UpdateByClientId(request.appId, changes.values, changes.always, changes.whileEmpty,
                                 result.autoRegister ? &known : nullptr)) {
        result.row = std::move(*row);
        return result;
    }

    // Without one, the search for its row (it may have been appended since),
    // for a free row and the write run in one write transaction, so that two
    // devices never take the same row and one device never gets two.
    const auto guard = reg.WriteGuard();
    SqliteTransaction transaction(reg.Database(), TransactionKind::Immediate);
    std::optional<DeviceRow> row = reg.FindByClientId(request.appId);
    bool freeRow = false;
    if (!row && result.autoRegister) {
        row = reg.FindFreeRow();
        freeRow = row.has_value();
    }
    const bool append = !row;
    if (append)
        row = DeviceRow{};
    row->ClientId = request.appId;
    // The checksums of a freed row belong to the device that had it.
    if (freeRow)
        row->Uploads = std::string();
    ApplyFields(*row, changes.values, changes.always, changes.whileEmpty);

    if (append) {
        row->Id = reg.Append(*row);
    } else {
        std::vector<DeviceField> fields = changes.always;
        fields.insert(fields.end(), changes.whileEmpty.begin(), changes.whileEmpty.end());
        fields.push_back(DeviceField::ClientId);
        fields.push_back(DeviceField::Uploads);
        reg.Update(*row, fields);
    }
    transaction.Commit();
    // Read and written inside one write transaction, the row is what the
    // register now holds.
    result.row = std::move(*row);
    return result;
}

} // namespace

DeviceRegistration RegisterDevice(DeviceRegister& reg, const JsonValue& request,
                                  const RegistrationEnvironment& env,
                                  const DeviceAdmitted& admitted) {
    RegistrationRequest values;
    values.appId = MemberText(request, "appid");
    values.client = MemberText(request, "client");
    values.ver = MemberText(request, "ver");
    values.deviceName = Member(request, "devicename");
    values.msg = Member(request, "msg");
    values.app = Member(request, "app");
    return Register(reg, values, env, admitted);
}

DeviceRegistration RegisterDeviceFromHeaders(DeviceRegister& reg, const HeaderValue& header,
                                             const RegistrationEnvironment& env,
                                             const DeviceAdmitted& admitted) {
    RegistrationRequest values;
    values.fromHeaders = true;
    values.appId = header("appid");
    values.client = header("client");
    values.ver = header("ver");
    values.deviceName = header("devicename");
    values.msg = header("msg");
    values.app = header("app");
    return Register(reg, values, env, admitted);
}

void ReleaseDevice(DeviceRegister& reg, const DeviceRow& row,
                   const std::function<void(std::string_view line)>& log) {
    if (log)
        log("Logout");
    reg.Release(row.Id);
}

} // namespace ferro

#include "server/device_registration.h"

#include "server/settings.h"
#include "shared/confine.h"
#include "shared/ini_file.h"
#include "shared/path_resolver.h"
#include "shared/string_utils.h"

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

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

DeviceRegistration Register(DeviceRegister& reg, const RegistrationRequest& request,
                            const RegistrationEnvironment& env, const DeviceAdmitted& admitted) {
    const std::string dataFolder = WithDelimiter(env.dataFolder);
    const ServerSettings settings(dataFolder);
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
    if (result.autoRegister && !reg.FindByClientId(request.appId))
        fs::create_directories(deviceDir);
    if (!IsFolder(deviceDir))
        throw EDeviceNotRegistered();
    if (admitted)
        admitted(result.deviceFolder);

    SqliteTransaction transaction(reg.Database(), TransactionKind::Immediate);
    std::optional<DeviceRow> row = reg.FindByClientId(request.appId);
    if (!row && result.autoRegister) {
        row = reg.FindFreeRow();
        // The checksums of a freed row belong to the device that had it.
        if (row)
            row->Uploads = std::string();
    }
    const bool append = !row;
    if (append)
        row = DeviceRow{};

    row->ClientId = request.appId;
    row->LastContact = FormatLastContact(env.clock->LocalNow());
    row->ClientType = request.client;
    if (request.fromHeaders || !FieldText(request.deviceName).empty())
        row->ClientName = FieldText(request.deviceName);
    row->ClientVersion = request.ver;
    if (request.msg)
        row->ClientMsg = *request.msg;
    if (request.app) {
        row->ClientKes = *request.app;
        if (setAppFolder) {
            row->AppPath = appPath;
            if (FieldText(row->ToTerminalPath).empty())
                row->ToTerminalPath = appPath + "/ToTerminal";
            if (FieldText(row->FromTerminalPath).empty())
                row->FromTerminalPath = appPath + "/FromTerminal";
        }
    }
    if (messageFolders) {
        row->ToTerminalPath = messageFolders->toTerminal;
        row->FromTerminalPath = messageFolders->fromTerminal;
    }

    if (append) {
        row->Id = reg.Append(*row);
    } else {
        reg.Update(*row,
                   {DeviceField::ClientId, DeviceField::LastContact, DeviceField::ClientType,
                    DeviceField::ClientName, DeviceField::ClientVersion, DeviceField::ClientMsg,
                    DeviceField::ClientKes, DeviceField::AppPath, DeviceField::ToTerminalPath,
                    DeviceField::FromTerminalPath, DeviceField::Uploads});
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

/*
 * Serves client program builds from the store's folders, one per platform. SendClient always sends
 * the build for the row's client type. SendClientIfNewer sends it only when the version in ver.ini
 * is newer than the terminal's. Both find the folder through PlatformFolder.
 */
#include "server/commands/client_delivery.h"

#include "server/commands/file_sending.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/version_info.h"

#include <stdexcept>

namespace ferro {

namespace {

constexpr std::string_view kClientBuild = "KestrumClient.exe";

// The store folder of a platform named by a terminal: one folder name.
std::string PlatformFolder(const RequestContext& ctx, std::string_view platform) {
    return ConfineMember(ClientStoreFolder(ctx.server), "client", platform, false);
}

} // namespace

std::string ClientStoreFolder(const ServerState& server) {
    return server.DataFolder() + "KestrumClients";
}

void SendClient(RequestContext& ctx) {
    const std::string path =
        ResolvePath(PlatformFolder(ctx, FieldText(ctx.device.ClientType)), kClientBuild);
    // A missing build fails here with its path rather than when it is read.
    if (!IsRegularFile(path))
        throw std::runtime_error(path + " is not on the server.");
    ctx.log.Log("Send new Kestrum client");
    AddFileAsData(ctx, path);
}

void SendClientIfNewer(RequestContext& ctx) {
    const std::string dir = PlatformFolder(ctx, ctx.Member("client"));
    ctx.log.Log("Send kestrum client");
    // Without ver.ini or its key, "1.0.0" counts as the stored version.
    const std::string stored = IniReadString(dir + "/ver.ini", "Client", "Ver", "1.0.0");
    // Terminals whose version is older than the stored build get it.
    if (IsNewerVersion(ctx.Member("ver"), stored))
        AddFileAsData(ctx, ResolvePath(dir, kClientBuild));
    else
        ctx.reply.AddValue("data", ReplyValue::Text(""));
}

} // namespace ferro

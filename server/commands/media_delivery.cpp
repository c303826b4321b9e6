#include "server/commands/media_delivery.h"

#include "server/commands/file_sending.h"
#include "server/protocol/request_context.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"

#include <stdexcept>

namespace ferro {

void SendMediaFile(RequestContext& ctx, std::string_view subFolder) {
    const std::string name = ctx.Member("filename");
    const std::string appFolder = DeviceAppFolder(ctx);
    // A device without an app folder has no files; the name is used for no
    // path then.
    if (appFolder.empty())
        throw std::runtime_error(name + " is not on the server.");
    const std::string path =
        ConfineMember(ResolvePath(appFolder, subFolder), "filename", name, true);
    if (!IsRegularFile(path))
        throw std::runtime_error(name + " is not on the server.");
    ctx.log.Log("Send image " + name);
    AddFileAsData(ctx, path);
    ctx.reply.AddText("filename", FileNamePart(name));
}

} // namespace ferro

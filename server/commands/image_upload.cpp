#include "server/commands/image_upload.h"

#include "server/commands/header_transfers.h"
#include "server/protocol/request_context.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"

#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace ferro {

namespace {

// The file `filename` of the request inside the device's from-terminal
// folder.
std::string ImagePath(RequestContext& ctx) {
    RegisterDevice(ctx);
    const std::string from = ExistingDeviceFolder(ctx.device.FromTerminalPath, "from-terminal");
    const std::string filename = ctx.Member("filename");
    try {
        return ConfineName(from, filename);
    } catch (const ConfinementError& e) {
        throw ConfinementError(std::string("Invalid filename: ") + e.what());
    }
}

} // namespace

void SendImg(RequestContext& ctx) {
    const std::string path = ImagePath(ctx);
    const std::string data = ctx.Member("data");
    ctx.log.Log("Download image " + ctx.Member("filename"));
    WriteFileAtomically(path, TFormat_MIME64().Decode(data));
    ctx.log.Log("Saved to " + path);
}

void CheckImg(RequestContext& ctx) {
    const std::string path = ImagePath(ctx);
    if (!IsRegularFile(path))
        throw std::runtime_error(std::string(kImageMissing));
}

} // namespace ferro

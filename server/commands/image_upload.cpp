/*
 * Handles JSON-body image upload into the device's from-terminal folder. ImagePath registers the
 * device, finds that folder and confines the member "filename" to it. SendImg then requires "data"
 * and streams its Base64 through WriteBase64Data into an atomic writer. CheckImg only tests that
 * the confined path is a regular file.
 */
#include "server/commands/image_upload.h"

#include "server/commands/header_transfers.h"
#include "server/protocol/request_context.h"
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
    // Registration comes first, so both commands register the device even when the name is later
    // refused.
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

void WriteBase64Data(RequestContext& ctx, const std::string& path) {
    // Decoded as it is read: a large file is never held whole.
    AtomicFileWriter file(path);
    // Each decoded chunk goes straight to the writer; if reading or decoding throws, Commit below
    // is skipped and the old file stays as it was.
    ctx.ReadBase64Data([&file](std::string_view bytes) { file.Write(bytes); });
    file.Commit();
}

void SendImg(RequestContext& ctx) {
    const std::string path = ImagePath(ctx);
    // The path is computed and checked before "data" is looked up, so a bad name is reported even
    // when data is also missing.
    if (ctx.request->Find("data") == nullptr)
        throw EJsonMissingMember("data");
    ctx.log.Log("Download image " + ctx.Member("filename"));
    WriteBase64Data(ctx, path);
    ctx.log.Log("Saved to " + path);
}

void CheckImg(RequestContext& ctx) {
    const std::string path = ImagePath(ctx);
    if (!IsRegularFile(path))
        throw std::runtime_error(std::string(kImageMissing));
}

} // namespace ferro

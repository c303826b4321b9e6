/*
 * Serves the header-driven transfer commands, which carry their names in HTTP headers instead of a
 * JSON body. HeaderDl and HeaderGetFile register the device and pick a folder (to-terminal or app
 * folder). They confine the header-named file to that folder and hand it to SendHeaderFile, which
 * checks the file before attaching a producer that reads it as the reply goes out. HeaderImg picks
 * the from-terminal folder, and ReceiveHeaderImage writes the request body there, optionally in a
 * sub-folder named by "msg". Errors on the send path leave as exceptions, while ReceiveHeaderImage
 * turns every failure into an "error" header.
 */
#include "server/commands/header_transfers.h"

#include "server/commands/file_sending.h"
#include "server/protocol/request_body.h"
#include "server/protocol/request_context.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/string_utils.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace ferro {

namespace {

namespace fs = std::filesystem;

// `name` from the header `header` as one entry inside `folder`.
std::string ConfinedHeaderName(const std::string& folder, std::string_view header,
                               std::string_view name) {
    // ConfineName's own message is kept and prefixed with the header's name, e.g. a bad "msg"
    // yields "Invalid header msg: " followed by the original text.
    try {
        return ConfineName(folder, name);
    } catch (const ConfinementError& e) {
        throw ConfinementError("Invalid header " + std::string(header) + ": " + e.what());
    }
}

} // namespace

bool IsDownloadType(std::string_view FileName) {
    // The last dot decides, so "a.csv.exe" gives ".exe" and is refused while "a.exe.csv" gives
    // ".csv" and is allowed; a name with no dot at all is refused here.
    const std::size_t dot = FileName.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // The extension keeps its dot and is compared whole, so "a." yields "." and "a.xlsx "
    // (trailing space) yields ".xlsx ", neither of which matches.
    const std::string_view extension = FileName.substr(dot);
    for (const std::string_view allowed : {".jpg", ".png", ".pdf", ".csv", ".xlsx", ".xls"})
        if (SameTextIgnoringCase(extension, allowed))
            return true;
    return false;
}

void SendHeaderFile(const std::string& FileName, HttpResponse& Response) {
    // Existence is tested before the extension, so a missing file or a folder named "x.pdf"
    // reports the missing-file message rather than the type one.
    if (!IsRegularFile(FileName))
        throw std::runtime_error(std::string(kFileMissing));
    if (!IsDownloadType(FileName))
        throw std::runtime_error(std::string(kTypeRefused));
    // Read as the client takes it.
    Response.content.clear();
    // With the inline content emptied, this single producer-backed segment is the whole body; the
    // producer reads the file only when the reply is written.
    Response.segments.assign(1, HttpBodySegment{{}, std::make_shared<FileBytesProducer>(FileName)});
    // Both are emptied so the reply carries no content type or charset at all.
    Response.contentType.clear();
    Response.charset.clear();
    Response.AddCustomHeader("status", "ok");
}

void ReceiveHeaderImage(const HttpRequest& Request, HttpResponse& Response,
                        const std::string& Folder) {
    try {
        const std::string fileName = GetRawHeader(Request, "filename");
        const std::string msg = GetRawHeader(Request, "msg");
        // Both names are checked before anything is created.
        ConfinedHeaderName(Folder, "filename", fileName);
        // Stays Folder without "msg"; with it, becomes the confined sub-folder so the file lands
        // one level deeper.
        std::string folder = Folder;
        if (!msg.empty())
            folder = ConfinedHeaderName(Folder, "msg", msg);
        // An empty body is refused before any sub-folder is created, so a failed upload leaves no
        // new folder behind.
        if (Request.body.empty())
            throw std::runtime_error("The request carries no image");
        if (!msg.empty()) {
            std::error_code ec;
            // The error_code overload keeps a filesystem failure from escaping as filesystem_error
            // and turns it into a readable message; an already existing folder is no error.
            fs::create_directories(folder, ec);
            if (ec)
                throw std::runtime_error("Cannot create the folder \"" + folder +
                                         "\": " + ec.message());
        }
        // The name is confined again against the final folder, because with "msg" it differs from
        // the Folder checked above.
        WriteFileAtomically(ConfinedHeaderName(folder, "filename", fileName), Request.body);
        Response.AddCustomHeader("status", "ok");
    } catch (const std::exception& e) {
        // Every failure, including confinement errors, ends up as this header instead of
        // propagating; the catch-all below covers non-standard exceptions.
        Response.AddCustomHeader("error", e.what());
    } catch (...) {
        Response.AddCustomHeader("error", "Unknown error");
    }
}

void HeaderImg(RequestContext& ctx) {
    RegisterDeviceFromHeaders(ctx);
    // Registration and this folder lookup sit outside ReceiveHeaderImage's try block, so their
    // errors propagate from HeaderImg instead of becoming an "error" header.
    const std::string from = ExistingDeviceFolder(ctx.device.FromTerminalPath, "from-terminal");
    ReceiveHeaderImage(ctx.httpRequest, ctx.httpResponse, from);
}

void HeaderDl(RequestContext& ctx) {
    RegisterDeviceFromHeaders(ctx);
    const std::string to = ExistingDeviceFolder(ctx.device.ToTerminalPath, "to-terminal");
    // This command reads the header "fileName" with a capital N, unlike "filename" in the other
    // two.
    SendHeaderFile(ConfinedHeaderName(to, "fileName", GetRawHeader(ctx.httpRequest, "fileName")),
                   ctx.httpResponse);
}

void HeaderGetFile(RequestContext& ctx) {
    RegisterDeviceFromHeaders(ctx);
    const std::string appPath = FieldText(ctx.device.AppPath);
    // Without an app folder there is no file to send (an empty path would
    // otherwise name the root).
    if (appPath.empty())
        throw std::runtime_error(std::string(kFileMissing));
    std::string folder = ResolveCase(appPath);
    // Ensures the resolved folder ends with "/" before the header name is confined to it.
    if (folder.back() != '/')
        folder += '/';
    SendHeaderFile(
        ConfinedHeaderName(folder, "filename", GetRawHeader(ctx.httpRequest, "filename")),
        ctx.httpResponse);
    // One "status" header, "ok".
    std::erase_if(ctx.httpResponse.customHeaders,
                  [](const auto& header) { return header.first == "status"; });
    // SendHeaderFile already added a "status"; erasing every "status" entry first leaves exactly
    // one, whatever the response held before.
    ctx.httpResponse.AddCustomHeader("status", "ok");
}

} // namespace ferro

#pragma once

#include "server/commands/device_folders.h"
#include "server/http/http_server.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferro {

class RequestContext;

// Header commands that move one file without JSON: "dl" sends a file of the
// device's to-terminal folder, "get_file" one of its app folder, "img" stores
// the request body in its from-terminal folder. Names from the headers
// ("fileName", "filename", "msg") must each be one plain name inside their
// folder; anything else is refused before a file is touched.

inline constexpr std::string_view kFileMissing = "File does not exists.";
inline constexpr std::string_view kTypeRefused = "Cannot download this type of file.";

// Whether a file of this name may be downloaded: its extension (from the
// last ".") is .jpg, .png, .pdf, .csv, .xlsx or .xls in any letter case.
bool IsDownloadType(std::string_view FileName);

// Sends the regular file FileName as the response body (read as the client
// takes it, see FileBytesProducer) and adds the header "status" "ok"; no
// content type. Throws "File does not exists." when there
// is no such file (tested first) and "Cannot download this type of file."
// for any other extension.
void SendHeaderFile(const std::string& FileName, HttpResponse& Response);

// Stores the request body as Folder + header "filename", or, with a header
// "msg", as Folder + msg + "/" + filename, creating that sub-folder; an
// existing file is replaced only once the new one is complete. Adds "status"
// "ok"; on any failure adds only the header "error" with the message and
// never throws. A request without a body stores nothing.
void ReceiveHeaderImage(const HttpRequest& Request, HttpResponse& Response,
                        const std::string& Folder);

// The header commands, after the header variant of registration.
void HeaderImg(RequestContext& ctx);
void HeaderDl(RequestContext& ctx);
void HeaderGetFile(RequestContext& ctx);

} // namespace ferro

#pragma once

#include <string>
#include <string_view>

namespace ferro {

class RequestContext;

// Terminal image upload into the device's from-terminal folder, after the
// body variant of registration. The folder must exist (else the folder +
// " does not exist."), and `filename` must be one plain name inside it.

// Stores the Base64 text of the request member `data` (line breaks
// allowed), decoded as it is read, as the file `path`, replacing an
// existing file only once the new one is complete.
void WriteBase64Data(RequestContext& ctx, const std::string& path);

// "SendImg": stores the Base64 `data` (line breaks allowed) as `filename`,
// replacing an existing file only once the new one is complete; logs
// "Download image " + filename and "Saved to " + path.
void SendImg(RequestContext& ctx);

inline constexpr std::string_view kImageMissing = "File does not exist.";

// "CheckImg": "File does not exist." unless the file `filename` is there.
void CheckImg(RequestContext& ctx);

} // namespace ferro

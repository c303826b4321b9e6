#pragma once

#include <string_view>

namespace ferro {

class RequestContext;

// The sub-folders of the app folder that the single-file commands read.
inline constexpr std::string_view kImagesFolder = "images";       // "getimg"
inline constexpr std::string_view kLabelsFolder = "Labels";       // "getfile", "getlbl"
inline constexpr std::string_view kKeyboardsFolder = "Keyboards"; // "getkeyboard"
inline constexpr std::string_view kSoundsFolder = "Sounds";       // "getsound"

// The worker of "getimg", "getfile", "getlbl", "getkeyboard" and
// "getsound", after registration: the file named by the request's
// `filename` in `subFolder` of the device's app folder (folder and file
// names letter case ignored; `filename` may name a sub-folder with "\" or
// "/" but never leave the folder) as `data` in Base64, then `filename`
// with the file name part of the request's `filename`. A missing file
// fails with `filename` + " is not on the server.".
void SendMediaFile(RequestContext& ctx, std::string_view subFolder);

} // namespace ferro

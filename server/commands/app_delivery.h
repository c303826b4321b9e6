#pragma once

#include "shared/text/code_page.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class RequestContext;

// The app of a device: the app files of its app folder (the row's AppPath),
// in the terminals' sectioned text, with the checksums of the files they
// import and print and of the media files of the folder.

// The lines between the last line equal to BeginLine and the last other
// line equal to EndLine (whole lines, letter case counting). Both positions
// start at line 0, so a text without the begin line gives its lines 1 up to
// the end line, and a text without the end line gives nothing.
std::vector<std::string> ExtractSection(const std::vector<std::string>& Lines,
                                        std::string_view BeginLine, std::string_view EndLine);

// Whether a file is the main app file: its name with the extension replaced
// by ".kes" is "app.kes", letter case ignored.
bool IsMainAppFile(std::string_view path);

// Puts the main app file first: for each entry from the second on that is a
// main app file, it and the first entry swap places. The others keep their
// order.
void OrderAppFiles(std::vector<std::string>& Files);

// The app files of AppFolder (no trailing delimiter needed): every file
// matching "*.kesxxx" directly in it, else, WithKesxFallback, every file
// matching "*.kesx"; the main app file first. Throws "No app files on the
// server." when there is none (also for a missing folder or an empty
// AppFolder).
std::vector<std::string> ListAppFiles(const std::string& AppFolder, bool WithKesxFallback);

// The lines of an app file (UTF-8, a byte order mark skipped, any line
// break); an enveloped file deciphered. Throws "Invalid file format." when
// the envelope holds neither form-file nor sectioned text, and the file
// error when it cannot be read.
std::vector<std::string> LoadAppFile(const std::string& Path, const CodePage& Page);

// "1" when a line of the section `app` is exactly "DeleteImages=1", else
// "0".
std::string DeleteImagesFlag(const std::vector<std::string>& Lines);

// The text after "AppVersion=" of the first such line of the section `app`.
std::optional<std::string> AppVersionOf(const std::vector<std::string>& Lines);

// The workers of "checkver" and "getapp", after registration. "getapp"
// leaves the getapp tail to the caller.
void SendAppVersion(RequestContext& ctx);
void SendApp(RequestContext& ctx);

} // namespace ferro

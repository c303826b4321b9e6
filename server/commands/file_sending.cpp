/*
 * Helpers of the delivery commands: they split names at their last "/" or "\", replace extensions,
 * confine request names to a folder and read the device's AppPath. They also add a file's Base64
 * text as the reply member "data", with the line breaks that the terminal's platform needs.
 */
#include "server/commands/file_sending.h"

#include "server/protocol/request_context.h"
#include "shared/cipher/base64_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/text/string_utils.h"

#include <memory>

namespace ferro {

namespace {

std::string WithoutTrailingDelimiters(std::string path) {
    // Stops at one character so that "/" stays the root rather than becoming empty; "a/b//"
    // becomes "a/b".
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

} // namespace

std::string FileNamePart(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string ChangeFileExt(std::string_view name, std::string_view extension) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    std::string result(name);
    // A dot counts only after the last delimiter, so "dir.v1/file" with ".csv" becomes
    // "dir.v1/file.csv" rather than "dir.csv".
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        result.resize(dot);
    result += extension;
    return result;
}

bool IsIOSClient(const RequestContext& ctx) {
    return SameTextIgnoringCase(ctx.Member("client"), "iOS");
}

void AddFileAsData(RequestContext& ctx, const std::string& path) {
    ctx.reply.AddValue("data",
                       ReplyValue::StreamedText(std::make_shared<FileBase64Producer>(
                           path, IsIOSClient(ctx) ? kIosBase64LineBreak : kBase64LineBreak)));
}

std::string ConfineMember(const std::string& folder, std::string_view member, std::string_view name,
                          bool allowSubFolders) {
    try {
        return allowSubFolders ? ConfineRelativePath(folder, name) : ConfineName(folder, name);
    } catch (const ConfinementError& e) {
        throw ConfinementError("Invalid " + std::string(member) + ": " + e.what());
    }
}

std::string DeviceAppFolder(const RequestContext& ctx) {
    const std::string stored = WithoutTrailingDelimiters(FieldText(ctx.device.AppPath));
    // An empty AppPath stays empty instead of being passed to ResolveCase.
    return stored.empty() ? stored : ResolveCase(stored);
}

std::string DeviceAppName(const RequestContext& ctx) {
    return FileNamePart(WithoutTrailingDelimiters(FieldText(ctx.device.AppPath)));
}

} // namespace ferro

/*
 * Turns a device row's stored folder path into the folder as it is on disk, letter case resolved,
 * and refuses an empty path or one that is not a folder.
 */
#include "server/commands/device_folders.h"

#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/register/device_register.h"

#include <stdexcept>

namespace ferro {

std::string ExistingDeviceFolder(const std::optional<std::string>& path, std::string_view what) {
    const std::string stored = FieldText(path);
    if (stored.empty())
        throw std::runtime_error("The device has no " + std::string(what) + " folder.");
    const std::string folder = stored.back() == '/' ? stored : stored + "/";
    // ResolveCase gets the path without its final slash, so "/data/Out/" is resolved as
    // "/data/Out" and returned with its "/" again.
    const std::string resolved = ResolveCase(folder.substr(0, folder.size() - 1));
    if (!IsFolder(resolved))
        throw std::runtime_error(folder + " does not exist.");
    return resolved + "/";
}

} // namespace ferro

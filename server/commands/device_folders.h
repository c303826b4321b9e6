#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferro {

// A folder of the device's row (`what` names it in errors: "to-terminal",
// "from-terminal") as it is on disk, resolved ignoring letter case, with a
// final "/". Throws "The device has no <what> folder." when the row holds
// none (an empty path would name the root folder), and the folder +
// " does not exist." when it is not a folder.
std::string ExistingDeviceFolder(const std::optional<std::string>& path, std::string_view what);

inline std::string ToTerminalFolder(const std::optional<std::string>& toTerminalPath) {
    return ExistingDeviceFolder(toTerminalPath, "to-terminal");
}

inline std::string FromTerminalFolder(const std::optional<std::string>& fromTerminalPath) {
    return ExistingDeviceFolder(fromTerminalPath, "from-terminal");
}

} // namespace ferro

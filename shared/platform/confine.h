#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// A name from outside (a terminal, the design tool) that may not become part
// of a path inside its folder.
class ConfinementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Longest accepted component and whole name, in bytes.
inline constexpr std::size_t kMaxNameComponent = 255;
inline constexpr std::size_t kMaxNameLength = 4096;

// One name component (a device id, an app name, a file name) turned into a
// path inside `folder`, resolved case-insensitively against what exists
// there. Refused with ConfinementError: empty, ".", "..", any "/" or "\",
// a drive prefix ("C:"), NUL and other control characters, invalid UTF-8,
// over-long names, and the names of temporary files (IsTemporaryFileName),
// also when the name resolves to such an entry: listings would hide the
// file and the start would remove it.
std::string ConfineName(const std::string& folder, std::string_view name);

// A relative sub-path of one or more components ("/" and "\" both delimit
// them) turned into a path inside `folder`, resolved case-insensitively.
// Empty and "." components are dropped. Refused with ConfinementError:
// absolute paths, drive prefixes, any ".." component, a path that names the
// folder itself, control characters, invalid UTF-8, over-long components or
// names, a component that is the name of a temporary file.
std::string ConfineRelativePath(const std::string& folder, std::string_view name);

// The name in double quotes with control characters, invalid bytes, quotes
// and backslashes escaped, cut after 100 bytes, for error messages and logs.
std::string QuoteName(std::string_view name);

} // namespace ferro

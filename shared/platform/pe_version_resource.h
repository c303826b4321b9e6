#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ferro {

// The version resource of a Windows executable (client program builds are
// Windows programs): the fixed file version and the string table of the
// first translation.
struct PeVersionResource {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;
    // The first entry of "\VarFileInfo\Translation".
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
    // The values of the string table "<language><code page>" (4 + 4
    // upper-case hexadecimal digits), by name, as UTF-8. Empty when the file
    // has no table for its first translation.
    std::map<std::string, std::string> strings;

    // The value of one string entry; empty when it is missing.
    std::string String(std::string_view name) const;
};

// Whether the regular file open on `fd` is a PE image (a Windows program):
// a DOS header ("MZ") whose field at 0x3C points at the signature "PE\0\0".
bool IsPeImage(int fd);

// The version resource of the executable open on `fd` (read with pread, only
// the parts needed). A file that is not a PE image, has no version resource
// or whose headers, resource tree or version block are truncated or
// inconsistent gives nothing; so does a version block without the fixed file
// information or without a translation. Never reads outside the file.
std::optional<PeVersionResource> ReadPeVersionResource(int fd);

// The same for a file name; a file that cannot be opened or is not a regular
// file gives nothing.
std::optional<PeVersionResource> ReadPeVersionResource(const std::string& fileName);

// Parses a VS_VERSIONINFO block held in memory. Reads only inside `data`.
std::optional<PeVersionResource> ParseVersionInfoBlock(std::string_view data);

} // namespace ferro

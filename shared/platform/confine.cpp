/*
 * Checks names from outside before they become paths. CheckedComponents refuses empty, over-long,
 * control-character, invalid UTF-8, absolute, drive-prefixed, ".." and temporary-file names, and
 * splits on "/" and "\". ConfineName and ConfineRelativePath resolve the result with ResolvePath
 * and refuse it again when a resolved component is a temporary file's name. QuoteName renders the
 * refused name for the ConfinementError message.
 */
#include "shared/platform/confine.h"

#include "shared/platform/path_resolver.h"
#include "shared/platform/temporary_file.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cstdio>
#include <unicode/utf8.h>
#include <vector>

namespace ferro {

namespace {

// At most this many bytes of a name are quoted; longer names end with "...".
constexpr std::size_t kQuotedBytes = 100;

// Such a name would be hidden from every listing, and the start would
// remove the file.
constexpr std::string_view kTemporaryNameReason = "names of temporary files are not allowed";

[[noreturn]] void Refuse(std::string_view name, std::string_view reason) {
    throw ConfinementError("Refused name " + QuoteName(name) + ": " + std::string(reason));
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The checks that hold for both forms; returns the components.
std::vector<std::string_view> CheckedComponents(std::string_view name) {
    if (name.empty())
        Refuse(name, "the name is empty");
    if (name.size() > kMaxNameLength)
        Refuse(name, "the name is longer than " + std::to_string(kMaxNameLength) + " bytes");
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            Refuse(name, "the name contains a control character");
    }
    if (!IsValidUtf8(name))
        Refuse(name, "the name is not valid UTF-8");
    // Checked before splitting, because a leading delimiter would otherwise only give an empty
    // first component that is silently dropped.
    if (name.front() == '/' || name.front() == '\\')
        Refuse(name, "absolute paths are not allowed");
    if (name.size() >= 2 && name[1] == ':' && IsDriveLetter(name[0]))
        Refuse(name, "drive letters are not allowed");

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The <= lets a trailing delimiter yield one last empty component: "a/" gives "a" and "", and
    // the empty part is dropped below.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.size() > kMaxNameComponent)
            Refuse(name, "a name component is longer than " + std::to_string(kMaxNameComponent) +
                             " bytes");
        if (part == "..")
            Refuse(name, "\"..\" is not allowed");
        if (IsTemporaryFileName(part))
            Refuse(name, kTemporaryNameReason);
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    // Names such as "." or "./." leave no components and would name the folder itself.
    if (parts.empty())
        Refuse(name, "the name does not denote an entry inside its folder");
    return parts;
}

// `path` as resolved for `name` of `count` components; refused when one of
// them resolved to an entry that is a temporary file (a name in another
// letter case).
std::string RefuseResolvedTemporary(std::string path, std::size_t count, std::string_view name) {
    // Walks the resolved path from its end, one component per name component, so that only
    // components coming from the name are checked, not the folder's own.
    std::string_view rest = path;
    for (std::size_t i = 0; i < count && !rest.empty(); ++i) {
        const std::size_t slash = rest.rfind('/');
        const std::string_view component =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (IsTemporaryFileName(component))
            Refuse(name, kTemporaryNameReason);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    }
    return path;
}

} // namespace

std::string QuoteName(std::string_view name) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    // The scan is limited to kQuotedBytes, so a multi-byte character cut at the limit shows as
    // escaped bytes.
    const auto length = static_cast<int32_t>(std::min(name.size(), kQuotedBytes));
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        char escape[8];
        // U8_NEXT gives a negative code point for an invalid sequence; only its first byte is
        // escaped and the scan resumes at the next byte.
        if (c < 0) {
            i = start + 1;
            std::snprintf(escape, sizeof escape, "\\x%02X", bytes[start]);
            out += escape;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out.append(
                name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out += '"';
    if (name.size() > kQuotedBytes)
        out += "...";
    return out;
}

std::string ConfineName(const std::string& folder, std::string_view name) {
    if (name.find_first_of("/\\") != std::string_view::npos)
        Refuse(name, "folder delimiters are not allowed");
    const std::vector<std::string_view> parts = CheckedComponents(name);
    // The name has exactly one component here, since delimiters were refused first, so one
    // resolved component is checked.
    return RefuseResolvedTemporary(ResolvePath(folder, parts.front()), 1, name);
}

std::string ConfineRelativePath(const std::string& folder, std::string_view name) {
    // The components are rejoined with "/" only: a\b//./c becomes a/b/c.
    const std::vector<std::string_view> parts = CheckedComponents(name);
    std::string relative;
    for (const std::string_view part : parts) {
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    return RefuseResolvedTemporary(ResolvePath(folder, relative), parts.size(), name);
}

} // namespace ferro

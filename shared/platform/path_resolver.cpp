/*
 * Maps a path as written onto the entries that exist on disk, matching each component exactly
 * first and otherwise ignoring letter case. Resolve and ResolveCase walk the components left to
 * right, asking FindEntryIgnoringCase for each one in the folder built so far. After the first
 * component that cannot be found, the rest are appended unchanged without further lookups. An
 * empty base or path stands for the current folder, which is looked up as "." but left out of the
 * joined result. ResolveExistingPath reuses Resolve and also rejects a result that has a missing
 * component or that does not exist.
 */
#include "shared/platform/path_resolver.h"

#include "shared/text/string_utils.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace ferro {

namespace {

// lstat does not follow a final symbolic link, so a link whose target is gone still counts as an
// existing entry.
bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An empty folder yields the name alone, and a folder already ending in "/" gets no second one:
// Join("/", "x") is "/x".
std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty())
        return std::string(name);
    std::string path = dir;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::vector<std::string_view> Components(std::string_view relative) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Running while start equals the size also takes the text after a final separator.
    // "./apps//demo/" gives "apps" and "demo", the empty and "." parts being dropped.
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the components; `missing` tells whether one of them did not exist.
std::string Resolve(const std::string& base, std::string_view relative, bool& missing) {
    missing = false;
    std::string path = base;
    for (const std::string_view part : Components(relative)) {
        if (!missing) {
            // An empty path means the current folder, so it is searched as "." while Join keeps
            // the result relative.
            if (auto entry = FindEntryIgnoringCase(path.empty() ? "." : path, part)) {
                path = Join(path, *entry);
                continue;
            }
            missing = true;
        }
        // Reached for the first missing component and every later one, which are joined exactly as
        // given.
        path = Join(path, part);
    }
    return path;
}

} // namespace

std::optional<std::string> FindEntryIgnoringCase(const std::string& dir, std::string_view name) {
    // A name with "/" cannot be one entry of the folder, so it finds nothing instead of reaching
    // into a subfolder.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    // "." and ".." and an exact existing name are returned at once, without reading the folder.
    if (name == "." || name == ".." || EntryExists(Join(dir, name)))
        return std::string(name);
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle)
        return std::nullopt;
    // Folding once here lets each directory entry be compared with a single FoldCase call.
    const std::string folded = FoldCase(name);
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(handle.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..")
            continue;
        if (FoldCase(candidate) != folded)
            continue;
        // readdir returns entries in no fixed order, so keeping the smallest in byte order makes
        // the choice repeatable. For "dAtA" among "data", "Data" and "DATA" it picks "DATA".
        if (!best || candidate < *best)
            best = std::string(candidate);
    }
    return best;
}

std::string ResolvePath(const std::string& base, std::string_view relative) {
    bool missing = false;
    return Resolve(base, relative, missing);
}

std::optional<std::string> ResolveExistingPath(const std::string& base, std::string_view relative) {
    bool missing = false;
    std::string path = Resolve(base, relative, missing);
    // When `relative` has no components nothing was looked up, so this check is what rejects a
    // base that does not exist.
    if (missing || !EntryExists(path.empty() ? "." : path))
        return std::nullopt;
    return path;
}

std::string ResolveCase(const std::string& path) {
    // A path that exists as written is returned without any folder scan.
    if (path.empty() || EntryExists(path))
        return path;
    const bool absolute = path.front() == '/';
    std::string base = absolute ? "/" : "";
    // Our own paths use "/" only; a "\" here is part of a name.
    std::string resolved = base;
    bool missing = false;
    std::size_t start = absolute ? 1 : 0;
    // Only "/" splits the path here, unlike Components, so a "\" stays inside a component.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part = std::string_view(path).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (!missing) {
            if (auto entry = FindEntryIgnoringCase(resolved.empty() ? "." : resolved, part)) {
                resolved = Join(resolved, *entry);
                continue;
            }
            missing = true;
        }
        resolved = Join(resolved, part);
    }
    // A trailing "/" in the input is kept: ".../APPS/demo/" resolves to ".../Apps/Demo/".
    if (!path.empty() && path.back() == '/' && !resolved.empty() && resolved.back() != '/')
        resolved += '/';
    return resolved;
}

} // namespace ferro

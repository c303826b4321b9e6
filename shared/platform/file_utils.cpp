/*
 * Lists folders and reads files on a POSIX system while giving Windows-like results. Folder
 * listings skip ".", ".." and the program's temporary files, sort by name, and follow symbolic
 * links for status. Recursive searches never descend into linked or hidden folders. Names are
 * matched against "*" and "?" masks after FoldCase, comparing code points. File times become
 * packed date-time values or TDateTime, sizes are clamped to 32 bits, and attributes come from
 * mode bits and a leading dot. Other functions map errno to Windows error numbers, locate the
 * common data folder, and open and read regular files whole, refusing anything else.
 */
#include "shared/platform/file_utils.h"

#include "shared/platform/path_resolver.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace ferro {

namespace {

// A deleter, so the DIR handle is closed on every return path.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Entry {
    std::string name;
    struct stat st {}; // of the target for a symbolic link that resolves
    bool symlink = false;
    bool IsDirectory() const { return S_ISDIR(st.st_mode); }
};

std::string WithDelimiter(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// The entries of a folder other than "." and ".." and our temporary files
// (never content, whoever lists), sorted by name; empty when the folder
// cannot be read.
std::vector<Entry> ListEntries(const std::string& dir) {
    std::vector<Entry> entries;
    std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
    if (!handle)
        return entries;
    while (const dirent* d = ::readdir(handle.get())) {
        const std::string_view name = d->d_name;
        if (name == "." || name == ".." || IsTemporaryFileName(name))
            continue;
        Entry entry;
        entry.name = std::string(name);
        // Relative to the open folder: no walk of the whole path per entry.
        const int dirFd = ::dirfd(handle.get());
        // An entry that vanished or cannot be examined between readdir and this call is left out.
        if (::fstatat(dirFd, d->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // For a link that resolves, the target's status replaces the link's own, so a link to a
        // folder counts as a folder. A dangling link keeps its own status and is treated as a
        // non-folder.
        if (S_ISLNK(entry.st.st_mode)) {
            entry.symlink = true;
            struct stat target {};
            if (::fstatat(dirFd, d->d_name, &target, 0) == 0)
                entry.st = target;
        }
        entries.push_back(std::move(entry));
    }
    // readdir returns entries in no set order, so sorting by bytes makes listings repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool IsHidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

std::int32_t AttributesOf(std::string_view name, const struct stat& st) {
    // Every non-folder gets the archive bit; a link is judged by its resolved target.
    std::int32_t attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    // An entry is read-only only when owner, group and others all lack write permission.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attr |= faReadOnly;
    if (IsHidden(name))
        attr |= faHidden;
    return attr;
}

// Folders report 0. A size above INT32_MAX, such as a 3 GiB file, is clamped to INT32_MAX.
std::int32_t SizeOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode) || st.st_size < 0)
        return 0;
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(st.st_size);
}

// Local time of a file time, rounded down to two seconds.
bool LocalParts(const struct timespec& ts, DateTimeParts& parts) {
    std::tm local{};
    const time_t seconds = ts.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr)
        return false;
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    // min caps a leap second of 60 at 59, and & ~1 then drops to the even second below: 37 becomes
    // 36, and 60 becomes 58.
    parts.second = std::min(local.tm_sec, 59) & ~1;
    parts.millisecond = 0;
    return true;
}

// The date goes in the high 16 bits (years since 1980 from bit 9, then month and day) and the time
// in the low 16 bits (hour, minute, seconds halved). Example: 2024-03-15 14:30:20 gives date
// 44<<9|3<<5|15 = 22639 and time 14<<11|30<<5|10 = 29642. Years outside 1980..2107 are clamped to
// the ends of that range.
std::int32_t PackDosDateTime(const DateTimeParts& p) {
    if (p.year < 1980)
        return static_cast<std::int32_t>((1u << 5 | 1u) << 16); // 1980-01-01 00:00:00
    if (p.year > 2107)
        return static_cast<std::int32_t>(0xFF9FBF7Du); // 2107-12-31 23:59:58
    const auto date = static_cast<std::uint32_t>((p.year - 1980) << 9 | p.month << 5 | p.day);
    const auto time = static_cast<std::uint32_t>(p.hour << 11 | p.minute << 5 | p.second / 2);
    return static_cast<std::int32_t>(date << 16 | time);
}

// Code points of UTF-8 text; a byte that does not start a well-formed
// sequence stands for itself (above the Unicode range, so it matches only
// the same byte).
std::u32string CodePoints(std::string_view text) {
    std::u32string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // On an ill-formed sequence U8_NEXT sets c negative and may already have moved past
        // several bytes. Stepping back to start+1 makes each bad byte its own code point; for
        // example, byte 0xFF becomes 0x1100FF.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.push_back(static_cast<char32_t>(0x110000 + bytes[start]));
            i = start + 1;
        } else {
            out.push_back(static_cast<char32_t>(c));
        }
    }
    return out;
}

// Matches greedily with one backtrack point. On a mismatch after a "*", the star absorbs one more
// name character and matching resumes after it. Example: "ab.csv" against "*.csv" retries at n=1,
// then n=2, where "." lines up and the rest matches.
bool GlobMatch(const std::u32string& name, const std::u32string& mask) {
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::u32string::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::u32string::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc" matches "abc*".
    while (m < mask.size() && mask[m] == U'*')
        ++m;
    return m == mask.size();
}

bool HasWildcards(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// Lists this folder's matching files first, in name order. When recursive, it then adds those of
// each visible subfolder that is not a link. The count includes nested matches. dir must end with
// "/", because names are appended to it directly.
int FindFilesIn(const std::string& mask, const std::string& dir, bool recursive,
                std::vector<std::string>& list, bool fullPath,
                std::vector<TFileAttributesObject>* attributes) {
    int count = 0;
    const std::vector<Entry> entries = ListEntries(dir);
    for (const Entry& entry : entries) {
        if (entry.IsDirectory() || !MatchesMask(entry.name, mask))
            continue;
        ++count;
        if (attributes != nullptr) {
            TFileAttributesObject object;
            DateTimeParts parts;
            if (LocalParts(entry.st.st_mtim, parts))
                object.Time = PackDosDateTime(parts);
            object.Size = SizeOf(entry.st);
            object.Attr = AttributesOf(entry.name, entry.st);
            attributes->push_back(object);
        }
        list.push_back(fullPath ? dir + entry.name : entry.name);
    }
    if (recursive) {
        for (const Entry& entry : entries) {
            // Skipping linked folders keeps a link that points upward from recursing without end;
            // hidden folders are not searched at all.
            if (entry.IsDirectory() && !entry.symlink && !IsHidden(entry.name))
                count +=
                    FindFilesIn(mask, dir + entry.name + '/', true, list, fullPath, attributes);
        }
    }
    return count;
}

int SubDirectoriesIn(const std::string& dir, bool recursive, std::vector<std::string>& list) {
    int count = 0;
    for (const Entry& entry : ListEntries(dir)) {
        if (!entry.IsDirectory() || IsHidden(entry.name))
            continue;
        ++count;
        list.push_back(dir + entry.name);
        // A linked folder is listed but not descended into.
        if (recursive && !entry.symlink)
            count += SubDirectoriesIn(dir + entry.name + '/', true, list);
    }
    return count;
}

} // namespace

// Only the common data folder id is known; any other id gives an empty path. A non-empty
// environment variable replaces "/var/lib", and trailing slashes are trimmed, though "/" alone is
// kept.
std::string GetSpecialFolderPath(int csidl) {
    if (csidl != CSIDL_COMMON_APPDATA)
        return {};
    const char* value = std::getenv("KESTRUM_COMMON_APPDATA");
    std::string path = value != nullptr && *value != '\0' ? value : "/var/lib";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Example: with the default root and Sub "a\\b\\", the result is "/var/lib/a/b/". An empty Sub
// gives "/var/lib/".
std::string GetCommonAppDataPath(std::string_view Sub) {
    std::string path = WithDelimiter(GetSpecialFolderPath(CSIDL_COMMON_APPDATA));
    std::string sub(Sub);
    std::replace(sub.begin(), sub.end(), '\\', '/');
    while (!sub.empty() && sub.back() == '/')
        sub.pop_back();
    if (!sub.empty())
        path += sub + '/';
    return path;
}

std::string DataFolderPath() {
    return GetCommonAppDataPath("Kestrum\\Ferrolink");
}

bool MatchesMask(std::string_view Name, std::string_view Mask) {
    // These two masks accept every name with no folding or conversion.
    if (Mask == "*" || Mask == "*.*")
        return true;
    // Both sides are folded and compared as code points, so "?" matches a whole multi-byte
    // character rather than a single byte.
    const std::u32string name = CodePoints(FoldCase(Name));
    const std::u32string mask = CodePoints(FoldCase(Mask));
    if (GlobMatch(name, mask))
        return true;
    // "abc.*" also matches "abc".
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, U".*") == 0 &&
        name.find(U'.') == std::u32string::npos)
        return GlobMatch(name, mask.substr(0, mask.size() - 2));
    return false;
}

int FindFiles(const std::string& Mask, const std::string& Dir, bool Recursive,
              std::vector<std::string>& List, bool FullPath,
              std::vector<TFileAttributesObject>* Attributes) {
    if (Dir.empty())
        return 0;
    std::string dir = WithDelimiter(ResolveCase(Dir));
    std::string mask = Mask;
    std::replace(mask.begin(), mask.end(), '\\', '/');
    // A folder part in the mask is moved into dir: for "sub\\*.csv", the search runs under sub for
    // "*.csv".
    if (const std::size_t slash = mask.rfind('/'); slash != std::string::npos) {
        dir = WithDelimiter(ResolvePath(dir, mask.substr(0, slash)));
        mask.erase(0, slash + 1);
    }
    return FindFilesIn(mask, dir, Recursive, List, FullPath, Attributes);
}

std::vector<FoundFile> FindFileStats(const std::string& Mask, const std::string& Dir) {
    std::vector<FoundFile> found;
    if (Dir.empty())
        return found;
    const std::string dir = WithDelimiter(ResolveCase(Dir));
    for (Entry& entry : ListEntries(dir)) {
        if (entry.IsDirectory() || !MatchesMask(entry.name, Mask))
            continue;
        // Unlike FindFiles, the mask is used as given, with no folder part split off, and only
        // this one folder is searched.
        found.push_back(FoundFile{dir + entry.name, entry.st});
    }
    return found;
}

int GetSubDirectories(const std::string& Dir, bool Recursive, std::vector<std::string>& List) {
    if (Dir.empty())
        return 0;
    return SubDirectoriesIn(WithDelimiter(ResolveCase(Dir)), Recursive, List);
}

void GetFileInfo(const std::string& Path, TFileAttributes& Attributes) {
    const std::size_t slash = Path.rfind('/');
    // Without a "/", the name is taken relative to the current folder.
    const std::string dir = slash == std::string::npos ? "" : Path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // A path ending in "/" has an empty name, and Attributes is left unchanged.
    if (name.empty())
        return;

    std::string entryName;
    struct stat st {};
    // A wildcard name reports the first matching entry in name order, whether file or folder. If
    // nothing matches, Attributes is left unchanged.
    if (HasWildcards(name)) {
        const std::string folder = dir.empty() ? "." : ResolveCase(dir);
        const std::vector<Entry> entries = ListEntries(folder);
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const Entry& e) { return MatchesMask(e.name, name); });
        if (found == entries.end())
            return;
        entryName = found->name;
        st = found->st;
    } else {
        const std::string resolved = ResolveCase(Path);
        // stat follows a link. If it fails, lstat still reports a dangling link itself, and if
        // both fail Attributes is left unchanged.
        if (::stat(resolved.c_str(), &st) != 0 && ::lstat(resolved.c_str(), &st) != 0)
            return;
        const std::size_t resolvedSlash = resolved.rfind('/');
        entryName =
            resolvedSlash == std::string::npos ? resolved : resolved.substr(resolvedSlash + 1);
    }

    DateTimeParts parts;
    TDateTime time = 0;
    TDateTime timeOfDay = 0;
    // The time of day is added only when all three conversions succeed. For a negative day number
    // it is subtracted instead, so the fraction lies on the same side of zero as the day.
    if (LocalParts(st.st_mtim, parts) && TryEncodeDate(parts.year, parts.month, parts.day, time) &&
        TryEncodeTime(parts.hour, parts.minute, parts.second, 0, timeOfDay))
        time = time >= 0 ? time + timeOfDay : time - timeOfDay;
    Attributes.Time = time;
    Attributes.Size = SizeOf(st);
    Attributes.Attr = AttributesOf(entryName, st);
    Attributes.Name = entryName;
}

std::string ExtractFileNameWithoutExt(std::string_view Path) {
    std::string_view name = Path;
    // The last "/" or "\\" ends the folder part; without one, a leading drive such as "C:" is
    // dropped. Examples: "dir/a.b.c" gives "a.b", "C:name.txt" gives "name", and ".hidden" gives
    // "".
    if (const std::size_t delimiter = name.find_last_of("/\\"); delimiter != name.npos)
        name.remove_prefix(delimiter + 1);
    else if (name.size() >= 2 && name[1] == ':' &&
             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.remove_prefix(2);
    const std::size_t dot = name.rfind('.');
    return std::string(dot == name.npos ? name : name.substr(0, dot));
}

// Any errno not listed here becomes 31.
int WindowsErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
        return 2; // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
        return 3; // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5; // ERROR_ACCESS_DENIED
    case ENOMEM:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case EBUSY:
    case ETXTBSY:
        return 32; // ERROR_SHARING_VIOLATION
    case EEXIST:
        return 80; // ERROR_FILE_EXISTS
    case EINVAL:
        return 87; // ERROR_INVALID_PARAMETER
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    case ENAMETOOLONG:
        return 206; // ERROR_FILENAME_EXCED_RANGE
    case EIO:
        return 1117; // ERROR_IO_DEVICE
    case ELOOP:
        return 1921; // ERROR_CANT_RESOLVE_FILENAME
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

int DeleteFileError(const std::string& FileName) {
    // An empty name is reported as a missing path.
    if (FileName.empty())
        return 3;
    const std::string path = ResolveCase(FileName);
    if (::unlink(path.c_str()) == 0)
        return 0;
    const int error = errno;
    // ENOENT gives one of two results. If the parent exists as a folder, the file itself is
    // missing (2); if the parent is missing or not a folder, the path is (3). A path whose only
    // slash is the leading one skips this check.
    if (error == ENOENT) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            const std::string parent = path.substr(0, slash);
            if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return 3;
        }
    }
    return WindowsErrorFromErrno(error);
}

std::int32_t DateTimeToFileDate(TDateTime value) {
    return PackDosDateTime(DecodeDateTime(value));
}

// Reverses the packing: bits 25 and up hold years since 1980, then month, day, hour, minute and
// halved seconds. An impossible date or time, such as month 0, gives 0.
TDateTime FileDateToDateTime(std::int32_t fileDate) {
    const auto packed = static_cast<std::uint32_t>(fileDate);
    const int year = static_cast<int>(packed >> 25) + 1980;
    const int month = static_cast<int>(packed >> 21 & 0x0F);
    const int day = static_cast<int>(packed >> 16 & 0x1F);
    const int hour = static_cast<int>(packed >> 11 & 0x1F);
    const int minute = static_cast<int>(packed >> 5 & 0x3F);
    const int second = static_cast<int>(packed & 0x1F) * 2;
    TDateTime date = 0;
    TDateTime time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time))
        return 0;
    return date + time;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::system_error FileError(int error, const std::string& what, const std::string& path) {
    return std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

RegularFile OpenRegularFile(const std::string& path) {
    RegularFile file;
    // O_NONBLOCK keeps the open from blocking on a FIFO before the regular-file check can refuse
    // it. O_NOCTTY keeps a terminal from becoming the controlling one.
    file.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.fd)
        throw FileError(errno, "Cannot open file", path);
    if (::fstat(file.fd.get(), &file.status) != 0)
        throw FileError(errno, "Cannot read file", path);
    // Folders and other non-regular files are refused with NotRegularFileError, which records
    // whether the path was a folder.
    if (!S_ISREG(file.status.st_mode))
        throw NotRegularFileError(path, S_ISDIR(file.status.st_mode));
    return file;
}

std::string ReadRegularFile(const RegularFile& file, const std::string& path) {
    // The buffer is sized from the size seen at open, and a negative st_size counts as 0. Bytes
    // appended after the fstat are therefore never included.
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(file.status.st_size, 0));
    std::string content(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ReadFileAt(file.fd.get(), content.data(), content.size(), 0);
    if (n < 0)
        throw FileError(errno, "Cannot read file", path);
    content.resize(static_cast<std::size_t>(n)); // fewer when it became shorter
    return content;
}

std::string ReadWholeFile(const std::string& path) {
    return ReadRegularFile(OpenRegularFile(path), path);
}

std::optional<std::string> ReadFileIfExists(const std::string& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::system_error& e) {
        // Only a missing file, or a missing folder on its path, counts as absent. Permission
        // errors and every other failure propagate.
        if (e.code().value() == ENOENT || e.code().value() == ENOTDIR)
            return std::nullopt;
        throw;
    }
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace ferro

#pragma once

#include "shared/platform/unique_fd.h"
#include "shared/text/date_time.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace ferro {

// Number of the common application data folder among the special folders.
inline constexpr int CSIDL_COMMON_APPDATA = 35;

// Windows file attribute bits as our routines report them.
inline constexpr std::int32_t faReadOnly = 0x01; // no write bit for anyone
inline constexpr std::int32_t faHidden = 0x02;   // name starts with "."
inline constexpr std::int32_t faDirectory = 0x10;
inline constexpr std::int32_t faArchive = 0x20; // every file that is not a folder

// The path of a special folder without a trailing delimiter; empty for a
// folder we do not know. CSIDL_COMMON_APPDATA is the value of the environment
// variable KESTRUM_COMMON_APPDATA when it is set and not empty, else /var/lib.
std::string GetSpecialFolderPath(int csidl);

// The common application data folder, "/", then Sub with every "\" turned
// into "/" and exactly one trailing "/". An empty Sub gives the common folder
// with one trailing "/".
std::string GetCommonAppDataPath(std::string_view Sub);

// The data folder that both programs share: <common>/Kestrum/Ferrolink/.
std::string DataFolderPath();

// A found file's packed DOS date-time (local time, two-second resolution),
// size and attribute bits.
class TFileAttributesObject {
public:
    std::int32_t Time = 0;
    std::int32_t Size = 0;
    std::int32_t Attr = 0;
};

struct TFileAttributes {
    TDateTime Time = 0; // local last-write time, rounded down to two seconds
    std::int32_t Size = 0;
    std::int32_t Attr = 0;
    std::string Name; // without folder
};

// Whether a file name matches a Windows wildcard mask: "*" any run of
// characters, "?" one character, letter case ignored. "*" and "*.*" match
// every name; a mask ending in ".*" also matches the name without extension.
bool MatchesMask(std::string_view Name, std::string_view Mask);

// Appends to List the files of Dir (and, when Recursive, of its sub-folders,
// depth first) whose names match Mask: the name, or Dir + "/" + name when
// FullPath. Hidden files are listed; hidden sub-folders are not entered, nor
// are symbolic links to folders. When Attributes is given, one object per
// appended entry is appended to it in the same order. Entries of each folder
// come sorted by name in byte order. Returns the number of files appended at
// all levels; a missing folder (or an empty Dir) gives 0.
int FindFiles(const std::string& Mask, const std::string& Dir, bool Recursive,
              std::vector<std::string>& List, bool FullPath,
              std::vector<TFileAttributesObject>* Attributes = nullptr);

// A file listed with its status (of the target, for a symbolic link that
// resolves).
struct FoundFile {
    std::string Path;
    struct stat Status;
};

// The files directly in Dir whose names match Mask (no folder part), as
// FindFiles lists them with full paths, each with the status read while
// listing, so that callers need not read it again.
std::vector<FoundFile> FindFileStats(const std::string& Mask, const std::string& Dir);

// Appends Dir + "/" + name for each sub-folder of Dir that is not hidden
// (descending into each one right after it when Recursive; symbolic links to
// folders are listed but not entered). Returns the number over all levels.
int GetSubDirectories(const std::string& Dir, bool Recursive, std::vector<std::string>& List);

// Fills Attributes from the first entry that matches Path (whose name part
// may hold wildcards); leaves it untouched when nothing matches.
void GetFileInfo(const std::string& Path, TFileAttributes& Attributes);

// The file name part of Path (after the last "/" or "\", or after a drive
// prefix such as "C:") without its last extension.
std::string ExtractFileNameWithoutExt(std::string_view Path);

// Whether `path` names an existing folder, or an existing regular file
// (symbolic links followed).
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);

// The error of a file operation: the message is what + " \"" + path + "\"".
std::system_error FileError(int error, const std::string& what, const std::string& path);
// What OpenRegularFile throws for a path that names no regular file (a
// folder, a FIFO, a device, a socket, or a link to one): the message is
// "Not a regular file \"" + path + "\"". A system error (EISDIR for a
// folder, EINVAL otherwise), so that callers that take an unreadable file
// as a failure of the file take this one alike.
class NotRegularFileError : public std::system_error {
public:
    NotRegularFileError(const std::string& path, bool folder)
        : std::system_error(folder ? EISDIR : EINVAL, std::generic_category()),
          message_("Not a regular file \"" + path + "\"") {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
// A regular file open for reading, with the status of the very file opened
// (not of whatever its path names by now).
struct RegularFile {
    UniqueFd fd;
    struct stat status {};
};
// Opens a file for reading its bytes, the one way every reader of the
// server's folders opens one, and never waits: the open is non-blocking, so
// that a FIFO without a writer, a device or a link to one opens at once and
// is then refused, as is a folder. For a regular file the flag changes how
// the open waits, not what is read: an open that would wait for another
// process's write lease on the file fails at once with EAGAIN instead.
// Throws FileError "Cannot open file" when the path cannot be opened,
// NotRegularFileError when it names no regular file. Its readers read no
// more than the status's size, so that a file that grows (or a huge one put
// in its place after a check) costs no more than what was checked.
RegularFile OpenRegularFile(const std::string& path);
// The bytes of `file` from its start up to its status's size (fewer when
// it has become shorter).
std::string ReadRegularFile(const RegularFile& file, const std::string& path);
// The whole content of a regular file as its size was when opened
// (OpenRegularFile; bytes appended while it is read are not read, a file
// that shrinks gives what is left). Throws FileError "Cannot open file" /
// "Cannot read file", and NotRegularFileError.
std::string ReadWholeFile(const std::string& path);
// The same, std::nullopt when the file (or a folder of its path) does not
// exist.
std::optional<std::string> ReadFileIfExists(const std::string& path);

// Deletes a file: 0 when deleted, else a Windows error code (see
// WindowsErrorFromErrno; a missing file is 2, a missing folder 3).
int DeleteFileError(const std::string& FileName);

// The Windows error code for an errno value: ENOENT 2, ENOTDIR 3,
// EACCES/EPERM/EROFS/EISDIR 5, ENOMEM 8, EBUSY/ETXTBSY 32, EEXIST 80,
// EINVAL 87, ENOSPC 112, ENAMETOOLONG 206, ELOOP 1921, EIO 1117, anything
// else 31.
int WindowsErrorFromErrno(int error);

// Packed DOS date-time of a local time; clamped to the years 1980 to 2107.
std::int32_t DateTimeToFileDate(TDateTime value);
// The local time of a packed DOS date-time (0 when it is not valid).
TDateTime FileDateToDateTime(std::int32_t fileDate);

} // namespace ferro

#pragma once

#include "shared/platform/unique_fd.h"

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ferro {

// A new file under a hidden temporary name in its folder, given its real name
// only once it is complete, so that nobody ever sees a part of it. Given a
// name, the file is flushed to disk first; never given one, it is removed
// when the object goes. Failures throw std::system_error naming the file.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& folder, mode_t mode = 0644);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const std::string& path() const { return path_; }

    void Write(std::string_view bytes);
    // Appends the whole content of the file `source`.
    void CopyFrom(const std::string& source);

    // Gives the file the name `target` unless an entry of that name exists.
    // True when it was given; false, with the file still temporary, when
    // `target` exists.
    bool PublishNoReplace(const std::string& target);
    // Gives the file the first free name of folder + stamp + " " + name,
    // folder + stamp + " (2) " + name, " (3) " and so on, and returns it.
    // folder ends with "/".
    std::string PublishUnique(const std::string& folder, std::string_view stamp,
                              std::string_view name);

private:
    void Finish();

    std::string path_;
    UniqueFd fd_;
    bool finished_ = false;
    bool published_ = false;
};

// Every temporary file of ours starts with this: hidden, and skipped by
// every listing of the system (file_utils), so that a file being written is
// never taken for content.
inline constexpr std::string_view kTemporaryFilePrefix = ".ferro-tmp-";

// Whether a file name (without folder) is a temporary file of ours: it
// starts with kTemporaryFilePrefix, or has the form of earlier versions,
// "." + name + ".tmp-" + six characters.
bool IsTemporaryFileName(std::string_view name);

// Creates a new empty file in `folder` named kTemporaryFilePrefix + `hint`
// (shortened) + "-" + six random characters, readable and writable by its
// owner only; sets `path` and returns the open descriptor. Throws
// std::system_error.
UniqueFd CreateTemporaryFile(const std::string& folder, std::string_view hint, std::string& path);

// Removes the temporary files (IsTemporaryFileName) in `folder` and its
// sub-folders down to `depth` levels (symbolic links are not followed) that
// were last written before `before`: the remains of writes that a crash cut
// off. Files that cannot be removed are passed over. Returns how many were
// removed.
int RemoveStaleTemporaryFiles(const std::string& folder,
                              std::chrono::system_clock::time_point before, int depth = 64);

// Renames `from` to `to` unless an entry named `to` exists; false when it
// does. Throws std::system_error on other failures.
bool RenameNoReplace(const std::string& from, const std::string& to);

} // namespace ferro

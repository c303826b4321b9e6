/*
 * Creates hidden temporary files, fills them, and gives them their final name without ever
 * replacing an existing entry. CreateTemporaryFile builds the name and opens the file through
 * mkostemp. TemporaryFile wraps that descriptor: Write and CopyFrom fill it, Finish flushes and
 * closes it at most once, and PublishNoReplace or PublishUnique rename it through RenameNoReplace.
 * The destructor removes the file unless a publish succeeded. RemoveStaleTemporaryFiles walks a
 * folder tree and deletes regular files that IsTemporaryFileName recognizes and that were last
 * written before a given time.
 */
#include "shared/platform/temporary_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

// The message is `what` followed by the quoted path, as in: Cannot write file "/d/x".
[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

// The most candidate names PublishUnique tries before it gives up with EEXIST.
constexpr int kMaxUniqueNames = 10000;

// Long enough to tell what was written, short enough for any folder.
constexpr std::size_t kMaxHintLength = 200;

// Deleter for unique_ptr, so the directory stream and the descriptor it owns are closed on every
// return.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Lists a duplicate of folderFd because closedir closes the descriptor fdopendir was given, while
// folderFd must stay open for fstatat, unlinkat and openat. A folder that cannot be listed counts
// as 0 removed.
int RemoveStaleIn(int folderFd, const struct timespec& before, int depth) {
    const int fd = ::dup(folderFd);
    if (fd < 0)
        return 0;
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // fdopendir failed, so the duplicate is still ours to close.
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    // Sub-folders are descended only after this folder's listing is done, and only while depth
    // allows.
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // With AT_SYMLINK_NOFOLLOW a link is examined itself, so a link to a folder is neither
        // descended nor removed. Entries that vanish or cannot be examined are skipped.
        if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(name);
            continue;
        }
        // The comparison is strict and to the nanosecond: a file last written exactly at `before`
        // stays.
        const bool older =
            st.st_mtim.tv_sec < before.tv_sec ||
            (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec < before.tv_nsec);
        // A failed unlink is neither counted nor reported.
        if (S_ISREG(st.st_mode) && older && IsTemporaryFileName(name) &&
            ::unlinkat(folderFd, entry->d_name, 0) == 0)
            ++removed;
    }
    // Depth 0 means this folder only; each level down lowers it by one.
    if (depth <= 0)
        return removed;
    for (const std::string& name : folders) {
        // O_NOFOLLOW also refuses an entry replaced by a link since fstatat. A folder that cannot
        // be opened is skipped.
        const UniqueFd sub(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub)
            removed += RemoveStaleIn(sub.get(), before, depth - 1);
    }
    return removed;
}

} // namespace

// Old form example: ".notes.tmp-abc123" has 17 characters; the five at offset 17-6-5=6 are
// ".tmp-". The size must exceed 12, so at least one character sits between the dot and the marker.
bool IsTemporaryFileName(std::string_view name) {
    // A name shorter than the prefix yields itself from substr, which cannot equal the prefix.
    if (name.substr(0, kTemporaryFilePrefix.size()) == kTemporaryFilePrefix)
        return true;
    constexpr std::string_view kOldMarker = ".tmp-";
    return name.size() > 1 + kOldMarker.size() + 6 && name.front() == '.' &&
           name.substr(name.size() - 6 - kOldMarker.size(), kOldMarker.size()) == kOldMarker;
}

// For folder "/d" and hint "now" the pattern is "/d/.ferro-tmp-now-XXXXXX". An empty folder gives
// a name relative to the current directory. mkostemp replaces the six X in place and creates the
// file exclusively. `path` is set only on success.
UniqueFd CreateTemporaryFile(const std::string& folder, std::string_view hint, std::string& path) {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '/')
        pattern += '/';
    pattern += kTemporaryFilePrefix;
    if (!hint.empty()) {
        pattern += hint.substr(0, kMaxHintLength);
        pattern += '-';
    }
    pattern += "XXXXXX";
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        Fail(errno, "Cannot create a temporary file in", folder.empty() ? "." : folder);
    path = std::move(pattern);
    return fd;
}

int RemoveStaleTemporaryFiles(const std::string& folder,
                              std::chrono::system_clock::time_point before, int depth) {
    // The limit is split into whole seconds and the nanoseconds left, to compare with st_mtim
    // field by field.
    const auto since = before.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec limit {};
    limit.tv_sec = static_cast<time_t>(seconds.count());
    limit.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    // A folder that cannot be opened counts as nothing removed.
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return 0;
    return RemoveStaleIn(fd.get(), limit, depth);
}

// RENAME_NOREPLACE makes the check and the rename one step, so an entry created meanwhile is never
// replaced. EINVAL and ENOSYS lead to the link-and-unlink fallback. The fallback ignores the
// unlink result, so `from` may remain and true is still returned.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // `to` exists; `from` keeps its name.
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        Fail(errno, "Cannot rename file to", to);
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        Fail(errno, "Cannot rename file to", to);
    }
    ::unlink(from.c_str());
    return true;
}

// fchmod sets the mode exactly, replacing the owner-only mode that mkostemp gives. The file is
// unlinked before throwing, since no destructor runs for a constructor that throws.
TemporaryFile::TemporaryFile(const std::string& folder, mode_t mode) {
    fd_ = CreateTemporaryFile(folder, {}, path_);
    if (::fchmod(fd_.get(), mode) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        Fail(error, "Cannot set the mode of", path_);
    }
}

// After a false PublishNoReplace the file is still at path_, so it is removed here too.
TemporaryFile::~TemporaryFile() {
    if (!published_)
        ::unlink(path_.c_str());
}

// Loops over partial writes and retries after EINTR.
void TemporaryFile::Write(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "Cannot write file", path_);
        }
        written += static_cast<std::size_t>(n);
    }
}

// Appends from the current write offset of the temporary file.
void TemporaryFile::CopyFrom(const std::string& source) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        Fail(errno, "Cannot open file", source);
    // A clone shares the blocks where the file system can; else the kernel
    // copies; else we do.
    struct stat st {};
    // A clone makes the whole target equal to the source, so it is tried only while nothing has
    // been written.
    if (::fstat(fd_.get(), &st) == 0 && st.st_size == 0 &&
        ::ioctl(fd_.get(), FICLONE, in.get()) == 0)
        return;
    for (;;) {
        // With null offsets both files' own offsets advance, up to 1 GiB per call; 0 means the
        // source's end.
        const ssize_t n =
            ::copy_file_range(in.get(), nullptr, fd_.get(), nullptr, std::size_t{1} << 30, 0);
        if (n == 0)
            return;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // The kernel cannot copy between these files. Both offsets have moved past what was
        // copied, so the read loop continues from there.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        Fail(errno, "Cannot copy file", source);
    }
    std::vector<char> block(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "Cannot read file", source);
        }
        if (n == 0)
            return;
        Write(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
}

// fsync before close, so the data is on disk before a rename makes it visible. A close error can
// report a delayed write failure. release hands the descriptor over so UniqueFd does not close it
// again.
void TemporaryFile::Finish() {
    if (finished_)
        return;
    if (::fsync(fd_.get()) != 0)
        Fail(errno, "Cannot write file", path_);
    if (::close(fd_.release()) != 0)
        Fail(errno, "Cannot write file", path_);
    finished_ = true;
}

// Calling again after a success throws logic_error; after false it may be called again with
// another name.
bool TemporaryFile::PublishNoReplace(const std::string& target) {
    if (published_)
        throw std::logic_error("the temporary file has been given a name already");
    Finish();
    published_ = RenameNoReplace(path_, target);
    return published_;
}

// For folder "/d/", stamp "S" and name "r.csv" the candidates are "/d/S r.csv", then "/d/S (2)
// r.csv", "/d/S (3) r.csv". The folder is joined as given.
std::string TemporaryFile::PublishUnique(const std::string& folder, std::string_view stamp,
                                         std::string_view name) {
    for (int n = 1; n <= kMaxUniqueNames; ++n) {
        std::string target = folder + std::string(stamp) +
                             (n == 1 ? std::string(" ") : " (" + std::to_string(n) + ") ") +
                             std::string(name);
        if (PublishNoReplace(target))
            return target;
    }
    // The error names the first candidate.
    Fail(EEXIST, "No free name for a copy of",
         folder + std::string(stamp) + " " + std::string(name));
}

} // namespace ferro

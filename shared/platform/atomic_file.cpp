/*
 * Implements AtomicFileWriter. The constructor resolves a symbolic link at the path to the file it
 * names, records an existing file's mode and owner, and opens a temporary file in that file's
 * folder. Write and the optional stream, through an unbuffered streambuf, append to the temporary
 * descriptor. Commit sets owner and mode, syncs, closes and renames the temporary file over the
 * target, then syncs the folder. The destructor removes the temporary file whenever Commit has not
 * cleared its path.
 */
#include "shared/platform/atomic_file.h"

#include "shared/platform/temporary_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <streambuf>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// Every failure becomes a std::system_error whose message ends with the path in double quotes,
// which the tests look for.
[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

std::string LinkTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    // The link stays; the file it names is replaced. A dangling link is
    // written through to the name it holds.
    std::string target = path;
    // Follows a chain of links one hop at a time and fails with ELOOP after 40 hops; a readlink
    // error returns the name reached so far.
    for (int hops = 0; hops < 40; ++hops) {
        std::string buffer(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return target;
        buffer.resize(static_cast<std::size_t>(length));
        // A relative link target is relative to the folder holding the link: link "dir/a.ini"
        // holding "real.ini" gives "dir/real.ini".
        if (buffer.empty() || buffer.front() != '/') {
            const std::size_t slash = target.rfind('/');
            buffer =
                (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + buffer;
        }
        target = buffer;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
    }
    Fail(ELOOP, "Cannot write file", path);
}

} // namespace

// Unbuffered: every piece goes straight to the descriptor; a failed write
// sets the stream's bad bit.
class AtomicFileWriter::StreamBuffer : public std::streambuf {
public:
    explicit StreamBuffer(AtomicFileWriter& owner) : owner_(owner) {}

protected:
    // Catching the error and returning 0 instead of n makes the ostream set its bad bit rather
    // than letting the exception escape; Commit then sees the failed flush.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        try {
            owner_.Write(std::string_view(s, static_cast<std::size_t>(n)));
            return n;
        } catch (const std::system_error&) {
            return 0;
        }
    }
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }

private:
    AtomicFileWriter& owner_;
};

AtomicFileWriter::AtomicFileWriter(const std::string& path, mode_t mode)
    : path_(path), mode_(mode) {
    if (path.empty() || path.back() == '/')
        Fail(EINVAL, "Cannot write file", path);
    target_ = LinkTarget(path);
    const std::size_t slash = target_.rfind('/');
    folder_ = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (name == "." || name == "..")
        Fail(EISDIR, "Cannot write file", path);

    struct stat existing {};
    exists_ = ::stat(target_.c_str(), &existing) == 0;
    if (exists_ && S_ISDIR(existing.st_mode))
        Fail(EISDIR, "Cannot write file", path);
    if (exists_) {
        // An existing file's permission bits replace the requested mode, and its owner is kept for
        // Commit.
        mode_ = existing.st_mode & 07777;
        uid_ = existing.st_uid;
        gid_ = existing.st_gid;
    }

    try {
        fd_ = CreateTemporaryFile(folder_, name, tempPath_);
    } catch (const std::system_error& e) {
        Fail(e.code().value(), "Cannot create a temporary file for", path);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    fd_.reset();
    // Empty after a successful Commit; otherwise the uncommitted temporary file is removed once
    // its descriptor has closed.
    if (!tempPath_.empty())
        ::unlink(tempPath_.c_str());
}

void AtomicFileWriter::Write(std::string_view bytes) {
    if (!fd_)
        Fail(EBADF, "Cannot write file", path_);
    WriteAllToFd(fd_.get(), bytes, path_);
}

std::ostream& AtomicFileWriter::stream() {
    if (!stream_) {
        buffer_ = std::make_unique<StreamBuffer>(*this);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
    }
    return *stream_;
}

void AtomicFileWriter::Commit() {
    if (!fd_)
        Fail(EBADF, "Cannot write file", path_);
    // Any failed stream write leaves the bad bit set, so this flush fails and the target is not
    // replaced.
    if (stream_ && !stream_->flush())
        Fail(EIO, "Cannot write file", path_);
    // Where we may not give the file away, it keeps our owner.
    if (exists_ && (uid_ != ::geteuid() || gid_ != ::getegid())) {
        // Attempted only when the owner differs from the process's effective ids; a failure is
        // ignored and the commit goes on.
        [[maybe_unused]] const int ignored = ::fchown(fd_.get(), uid_, gid_);
    }
    if (::fchmod(fd_.get(), mode_ & 07777) != 0)
        Fail(errno, "Cannot set the mode of file", path_);
    // Synced before the rename so the target's name never points at content still only in memory.
    if (::fsync(fd_.get()) != 0)
        Fail(errno, "Cannot write file", path_);
    if (::close(fd_.release()) != 0)
        Fail(errno, "Cannot write file", path_);
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0)
        Fail(errno, "Cannot replace file", path_);
    // Cleared so the destructor does not unlink the name, which now belongs to the target.
    tempPath_.clear();

    // Make the rename itself durable; the new content is in place either way.
    const UniqueFd folderFd(
        ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced is not treated as an error.
    if (folderFd)
        ::fsync(folderFd.get());
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    AtomicFileWriter writer(path, mode);
    writer.Write(bytes);
    writer.Commit();
}

} // namespace ferro

#include "shared/atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

// Closes the temporary file and removes it unless it was renamed.
class TempFile {
public:
    explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0)
            path_.clear();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the descriptor, reporting a failure of the last write-back.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }
    void Release() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

std::string LinkTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    // The link stays; the file it names is replaced. A dangling link is
    // written through to the name it holds.
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::string buffer(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return target;
        buffer.resize(static_cast<std::size_t>(length));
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

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    if (path.empty() || path.back() == '/')
        Fail(EINVAL, "Cannot write file", path);
    const std::string target = LinkTarget(path);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        Fail(EISDIR, "Cannot write file", path);

    // Hidden and short enough for any name the folder can hold.
    TempFile temp(folder + "." + name.substr(0, 200) + ".tmp-XXXXXX");
    if (temp.fd() < 0)
        Fail(errno, "Cannot create a temporary file for", path);

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(temp.fd(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "Cannot write file", path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (exists) {
        // Where we may not give the file away, it keeps our owner.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored =
                ::fchown(temp.fd(), existing.st_uid, existing.st_gid);
        }
        mode = existing.st_mode & 07777;
    }
    if (::fchmod(temp.fd(), mode & 07777) != 0)
        Fail(errno, "Cannot set the mode of file", path);
    if (::fsync(temp.fd()) != 0)
        Fail(errno, "Cannot write file", path);
    if (temp.Close() != 0)
        Fail(errno, "Cannot write file", path);
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        Fail(errno, "Cannot replace file", path);
    temp.Release();

    // Make the rename itself durable; the new content is in place either way.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace ferro

/*
 * Keeps a request body in a temporary file that has no name, writing it only at its end and
 * reading it back from any offset. The file is opened with O_TMPFILE, or made with mkostemp and
 * unlinked at once. The descriptor lives as long as the object, and size_ counts the bytes
 * appended.
 */
#include "server/http/spooled_body.h"

#include "shared/platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ferro {

namespace {

std::system_error SystemError(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

std::string TempFolder(const std::string& folder) {
    // An empty folder means the system's: TMPDIR when set and not empty, else /tmp, so the result
    // is never empty.
    if (!folder.empty())
        return folder;
    const char* env = std::getenv("TMPDIR");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string("/tmp");
}

// An unnamed file in `folder`, or -1 with errno set.
int OpenUnnamedFile(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        return fd;
    // A file system without unnamed files: a named one (hidden, so that no
    // listing shows it) that loses its name at once.
    std::string path = folder;
    // Safe because every caller passes a TempFolder result, which is never empty.
    if (path.back() != '/')
        path += '/';
    path += ".body-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    // Unlinked right after creation, so only the descriptor keeps the file.
    if (named >= 0)
        ::unlink(name.data());
    return named;
}

} // namespace

SpooledBody::SpooledBody(const std::string& folder) {
    fd_ = OpenUnnamedFile(TempFolder(folder));
    // A folder that cannot take it (gone, full, read-only): the system's.
    if (fd_ < 0 && !folder.empty())
        fd_ = OpenUnnamedFile(TempFolder({}));
    if (fd_ < 0)
        throw SystemError(errno, "Cannot create a temporary file in " + TempFolder(folder));
}

SpooledBody::~SpooledBody() {
    if (fd_ >= 0)
        ::close(fd_);
}

void SpooledBody::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        // Each write goes at size_, whatever the descriptor's own offset is.
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
        if (n <= 0)
            throw SystemError(n < 0 ? errno : EIO, "Cannot write the request body");
        size_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t SpooledBody::ReadAt(std::uint64_t offset, char* out, std::size_t count) const {
    // Also keeps size_ - offset below from wrapping, as with an offset of UINT64_MAX.
    if (offset >= size_)
        return 0;
    const ssize_t got = ReadFileAt(
        fd_, out, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)), offset);
    if (got < 0)
        throw SystemError(errno, "Cannot read the request body");
    return static_cast<std::size_t>(got);
}

std::string SpooledBody::Read(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_)
        return {};
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)), '\0');
    // Shrinks the string to the bytes actually read.
    out.resize(ReadAt(offset, out.data(), out.size()));
    return out;
}

std::string SpooledBody::ReadAll() const {
    return Read(0, static_cast<std::size_t>(size_));
}

} // namespace ferro

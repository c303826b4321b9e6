#include "shared/platform/measured_file.h"

#include "shared/platform/file_utils.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferro {

namespace {

// Reads exactly `size` bytes at `offset` into `to`; throws "Cannot read
// file" when they are not all there.
void ReadExactly(int fd, char* to, std::size_t size, std::uint64_t offset,
                 const std::string& path) {
    const ssize_t got = ReadFileAt(fd, to, size, offset);
    if (got < 0 || static_cast<std::size_t>(got) != size)
        throw FileError(got < 0 ? errno : EIO, "Cannot read file", path);
}

} // namespace

MeasuredFileReader::MeasuredFileReader(std::string path) : path_(std::move(path)) {
    RegularFile file = OpenRegularFile(path_);
    fd_ = std::move(file.fd);
    size_ = static_cast<std::uint64_t>(file.status.st_size);
    // The measuring read: a buffer of its own, given back before the reply
    // is sent.
    constexpr std::size_t kMeasureBlock = std::size_t{256} << 10;
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(size_, kMeasureBlock)),
                      '\0');
    ContentDigest measured;
    for (std::uint64_t at = 0; at < size_;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - at));
        ReadExactly(fd_.get(), block.data(), n, at, path_);
        measured.Update(std::string_view(block.data(), n));
        at += n;
    }
    measured_ = measured.Value();
}

void MeasuredFileReader::ReadNext(std::string& out, std::size_t maxBytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, left()));
    const std::size_t start = out.size();
    out.resize(start + want);
    try {
        ReadExactly(fd_.get(), out.data() + start, want, read_, path_);
    } catch (...) {
        out.resize(start);
        throw;
    }
    sent_.Update(std::string_view(out.data() + start, want));
    read_ += want;
    // The last piece waits for the whole to be found the one measured.
    if (read_ == size_ && want > 0 && sent_.Value() != measured_) {
        out.resize(start);
        throw FileChangedError(path_);
    }
}

} // namespace ferro

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace ferro {

// Owns a POSIX file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after interrupted or partial
// writes; throws std::system_error naming `path` ("Cannot write file").
void WriteAllToFd(int fd, std::string_view bytes, const std::string& path);

// Reads `size` bytes of the file `fd` at `offset` into `to` with pread,
// going on after interrupted or partial reads: fewer only where the file
// ends. Returns how many it read, or -1 with errno set when a read fails.
// Every reader of files at an offset reads through this one loop.
ssize_t ReadFileAt(int fd, char* to, std::size_t size, std::uint64_t offset);

// Passes the bytes of the file `fd` from `offset` on to `pass`, read in
// blocks of at most `blockSize` (ReadFileAt), until `size` bytes or the end
// of the file; returns how many it passed. A read error throws
// std::system_error with `what`.
std::uint64_t ReadFileBlocks(int fd, std::uint64_t offset, std::uint64_t size,
                             std::size_t blockSize,
                             const std::function<void(std::string_view)>& pass,
                             const char* what = "Cannot read file");

// The first `maxBytes` of the file `fd` (fewer when it is shorter), read
// as ReadFileBlocks reads; a read error ends the text where it happened.
std::string ReadFileStart(int fd, std::size_t maxBytes);

} // namespace ferro

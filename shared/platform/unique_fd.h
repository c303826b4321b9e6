#pragma once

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

// The first `maxBytes` of the file `fd` (fewer when it is shorter), read
// with pread, going on after interrupted or partial reads; a read error ends
// the text where it happened.
std::string ReadFileStart(int fd, std::size_t maxBytes);

} // namespace ferro

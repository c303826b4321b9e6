#include "shared/platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace ferro {

void WriteAllToFd(int fd, std::string_view bytes, const std::string& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot write file \"" + path + "\"");
        }
        written += static_cast<std::size_t>(n);
    }
}

std::uint64_t ReadFileBlocks(int fd, std::uint64_t offset, std::uint64_t size,
                             std::size_t blockSize,
                             const std::function<void(std::string_view)>& pass, const char* what) {
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize)), '\0');
    std::uint64_t passed = 0;
    while (passed < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - passed, block.size()));
        const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(offset + passed));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), what);
        if (got == 0)
            break;
        pass(std::string_view(block.data(), static_cast<std::size_t>(got)));
        passed += static_cast<std::uint64_t>(got);
    }
    return passed;
}

std::string ReadFileStart(int fd, std::size_t maxBytes) {
    std::string text;
    try {
        ReadFileBlocks(fd, 0, maxBytes, maxBytes,
                       [&text](std::string_view bytes) { text += bytes; });
    } catch (const std::system_error&) {
        // The text ends where the error happened.
    }
    return text;
}

} // namespace ferro

/*
 * Wraps POSIX write and pread in loops that retry interrupted calls and carry on after partial
 * transfers. ReadFileAt is the one offset reader, ReadFileBlocks feeds its results block by block
 * to a callback, and ReadFileStart uses ReadFileBlocks to collect a file's first bytes.
 */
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
            // EINTR means nothing was written, so the same remaining bytes are tried again.
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot write file \"" + path + "\"");
        }
        written += static_cast<std::size_t>(n);
    }
}

ssize_t ReadFileAt(int fd, char* to, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        // Each retry reads at offset + got, so a partial read resumes where the previous one
        // stopped.
        const ssize_t n = ::pread(fd, to + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A zero return is the end of the file, so the count returned is below size.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

std::uint64_t ReadFileBlocks(int fd, std::uint64_t offset, std::uint64_t size,
                             std::size_t blockSize,
                             const std::function<void(std::string_view)>& pass, const char* what) {
    // The buffer is no larger than the stretch itself, so a short stretch with a large blockSize
    // does not allocate a whole block.
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(size, blockSize)), '\0');
    std::uint64_t passed = 0;
    while (passed < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - passed, block.size()));
        const ssize_t got = ReadFileAt(fd, block.data(), want, offset + passed);
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), what);
        if (got > 0)
            pass(std::string_view(block.data(), static_cast<std::size_t>(got)));
        passed += static_cast<std::uint64_t>(got);
        // A short read means the file ended; for offset 5, size 6 and blocks of 4, the reads give
        // "5678" and then "9a" and the loop ends once 6 bytes are passed.
        if (static_cast<std::size_t>(got) < want)
            break;
    }
    return passed;
}

std::string ReadFileStart(int fd, std::size_t maxBytes) {
    std::string text;
    try {
        // A single block of maxBytes means one ReadFileAt call; when that read fails, nothing has
        // been passed, so the text is empty.
        ReadFileBlocks(fd, 0, maxBytes, maxBytes,
                       [&text](std::string_view bytes) { text += bytes; });
    } catch (const std::system_error&) {
        // The text ends where the error happened.
    }
    return text;
}

} // namespace ferro

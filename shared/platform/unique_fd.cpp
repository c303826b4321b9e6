#include "shared/platform/unique_fd.h"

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

std::string ReadFileStart(int fd, std::size_t maxBytes) {
    std::string text(maxBytes, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got =
            ::pread(fd, text.data() + filled, text.size() - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

} // namespace ferro

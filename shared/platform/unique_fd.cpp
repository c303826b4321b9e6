#include "shared/platform/unique_fd.h"

#include <cerrno>
#include <system_error>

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

} // namespace ferro

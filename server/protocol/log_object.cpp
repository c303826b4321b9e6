/*
 * Builds each log line before taking the lock, then, under the shared lock, opens the file for
 * appending, writes every byte of the line and closes the file again, so nothing stays open
 * between calls.
 */
#include "server/protocol/log_object.h"

#include "shared/platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

void TMyLogObject::Log(std::string_view S) {
    // The line is ready before the lock is taken; the lock covers only the
    // file's open, write and close.
    std::string line = FormatSortableDateTime(clock_.LocalNow());
    line += ": ";
    line += S;
    line += "\r\n";
    const std::string bytes = codePage_.ToAnsi(line);

    const std::lock_guard lock(logLock_);
    UniqueFd fd(::open(logFileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + logFileName);
    std::string_view rest = bytes;
    // write may take fewer bytes than asked, so the remainder is written until none is left; a
    // call interrupted by a signal is retried.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot write " + logFileName);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The descriptor is taken out of UniqueFd before close, so a failing close is reported here
    // and not closed a second time.
    if (::close(fd.release()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot write " + logFileName);
}

} // namespace ferro

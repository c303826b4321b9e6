// A library that a test preloads into Ferrolink (LD_PRELOAD; the server's
// children inherit it): the process kills itself (SIGKILL) at its first
// write into an empty file whose name ends in "-journal" inside a folder
// named "download". That is the moment a run on a received database has
// created SQLite's rollback journal and not yet written a byte into it.
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool IsEmptyJournal(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path)
        return false;
    const std::string_view name(path, static_cast<std::size_t>(size));
    return name.ends_with("-journal") && name.find("/download/") != std::string_view::npos;
}

void KillAtEmptyJournal(int fd) {
    if (IsEmptyJournal(fd))
        ::kill(::getpid(), SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    KillAtEmptyJournal(fd);
    return next(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    KillAtEmptyJournal(fd);
    return next(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    KillAtEmptyJournal(fd);
    return next(fd, buffer, count, offset);
}

} // extern "C"

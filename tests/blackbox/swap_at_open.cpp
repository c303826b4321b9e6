// A library that a test preloads into Ferrolink (LD_PRELOAD): it swaps a
// regular file, right before one read-only open of it, for something that is
// no regular file. That is the moment between the server's check of a file's
// status and its open. The server's environment says what and when:
//   FERRO_SWAP_TO    "fifo" (a FIFO without a writer), "devzero" (a symbolic
//                    link to /dev/zero) or an absolute path (a symbolic link
//                    to it); nothing is swapped without it.
//   FERRO_SWAP_PATH  a part of the paths to swap; "/Uploads/" by default.
//   FERRO_SWAP_AT    which read-only open of a regular file with such a path
//                    swaps, counted per process from 1; 1 by default.
//   FERRO_SWAP_IN    "child" to swap only in the received-database child
//                    (the same binary started with "/dbfile-work"), "server"
//                    only in the server; both by default.
// The child inherits the library and the environment, and counts on its own.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Read once at load, before the program's threads exist.
const char* gTo = nullptr;
const char* gPath = "/Uploads/";
long gAt = 1;
std::atomic<long> gOpens{0};

// glibc hands the program's arguments to the initialisers of preloaded
// libraries too.
__attribute__((constructor)) void ReadSettings(int argc, char** argv, char**) {
    const char* to = std::getenv("FERRO_SWAP_TO");
    if (to == nullptr || *to == '\0')
        return;
    if (const char* path = std::getenv("FERRO_SWAP_PATH"); path != nullptr && *path != '\0')
        gPath = path;
    if (const char* at = std::getenv("FERRO_SWAP_AT"); at != nullptr)
        gAt = std::atol(at);
    const bool child = argc > 1 && std::strcmp(argv[1], "/dbfile-work") == 0;
    const char* in = std::getenv("FERRO_SWAP_IN");
    if (in != nullptr && std::string_view(in) == (child ? "server" : "child"))
        return;
    gTo = to;
}

void SwapBeforeOpen(int dirFd, const char* path, int flags) {
    if (gTo == nullptr || (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0 ||
        path == nullptr || std::strstr(path, gPath) == nullptr)
        return;
    const int saved = errno;
    struct stat status {};
    if (::fstatat(dirFd, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        gOpens.fetch_add(1) + 1 == gAt && ::unlinkat(dirFd, path, 0) == 0) {
        const std::string_view to(gTo);
        if (to == "fifo")
            ::mkfifoat(dirFd, path, 0600);
        else
            ::symlinkat(to == "devzero" ? "/dev/zero" : gTo, dirFd, path);
    }
    errno = saved;
}

// The mode argument, present when the flags create a file.
mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using OpenAtFunction = int (*)(int, const char*, int, ...);
using FortifiedOpenFunction = int (*)(const char*, int);

} // namespace

extern "C" {

// The same call as openat on the current folder.
int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return openat(AT_FDCWD, path, flags, mode);
}

int openat(int dirFd, const char* path, int flags, ...) {
    static const auto next = Next<OpenAtFunction>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    SwapBeforeOpen(dirFd, path, flags);
    return next(dirFd, path, flags, mode);
}

// What calls of open() compile to where the sources are fortified.
int __open_2(const char* path, int flags) {
    static const auto next = Next<FortifiedOpenFunction>("__open_2");
    SwapBeforeOpen(AT_FDCWD, path, flags);
    return next(path, flags);
}

// On a 64-bit system the forms for large files are the same calls.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirFd, const char* path, int flags, ...) __attribute__((alias("openat")));
int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));

} // extern "C"

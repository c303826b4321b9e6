// A library that a test preloads into Ferrolink (LD_PRELOAD): while the
// server's environment variable FERRO_SWAP_UPLOAD_SNAPSHOT is "fifo" or
// "devzero", a regular file inside a folder named "Uploads" that is about to
// be opened for reading only is replaced, right before the real open, by a
// FIFO without a writer, or by a symbolic link to /dev/zero. That is the
// moment between the server's check of a snapshot's status and its open.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

void SwapBeforeOpen(int dirFd, const char* path, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0 || path == nullptr)
        return;
    const char* swap = std::getenv("FERRO_SWAP_UPLOAD_SNAPSHOT");
    if (swap == nullptr || std::string_view(path).find("/Uploads/") == std::string_view::npos)
        return;
    const int saved = errno;
    struct stat status {};
    if (::fstatat(dirFd, path, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        ::unlinkat(dirFd, path, 0) == 0) {
        if (std::string_view(swap) == "fifo")
            ::mkfifoat(dirFd, path, 0600);
        else if (std::string_view(swap) == "devzero")
            ::symlinkat("/dev/zero", dirFd, path);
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

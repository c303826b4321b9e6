/*
 * Computes MD5 digests through OpenSSL's EVP interface, for a byte string or for the content of a
 * file, and renders a digest as upper-case hexadecimal text. Every digest starts from a fresh
 * context made by NewMd5Context, takes its bytes through EVP_DigestUpdate and ends in Finish. The
 * unique_ptr deleter frees the context on each way out, thrown errors included. A named file is
 * opened read-only and handed to the descriptor form. That form reads from the current position
 * until read() returns zero, in a block sized from the file.
 */
#include "shared/platform/md5.h"

#include "shared/platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

// Lets EvpContext free the context through EVP_MD_CTX_free when it leaves scope, so a throw
// between creation and Finish does not leak it.
struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextDeleter>;

EvpContext NewMd5Context() {
    EvpContext ctx(EVP_MD_CTX_new());
    // Fails both when the context cannot be allocated and when MD5 cannot be initialised in it;
    // callers never see a half-made context.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest is not available");
    return ctx;
}

Md5Digest Finish(EVP_MD_CTX* ctx) {
    Md5Digest digest{};
    unsigned int length = 0;
    // The length check makes sure all 16 bytes of the array were written, not just that the call
    // returned success.
    if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("MD5 digest failed");
    return digest;
}

} // namespace

Md5Digest Md5Bytes(std::string_view data) {
    EvpContext ctx = NewMd5Context();
    if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1)
        throw std::runtime_error("MD5 digest failed");
    return Finish(ctx.get());
}

std::string DigestToHex(const Md5Digest& digest) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(digest.size() * 2);
    // High nibble first, then low: the byte 0xA7 gives "A" then "7", so 16 bytes always yield 32
    // characters.
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::string GetFdMD5(int fd, const std::string& fileName) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    EvpContext ctx = NewMd5Context();
    // A block the size of a small file (one more byte, so that its end is
    // met in the first read), at most 1 MiB, and never cleared: read()
    // fills what is used. Freed blocks stay in the heap for the next file.
    constexpr std::size_t kLargest = std::size_t{1} << 20;
    std::size_t size = kLargest;
    struct stat st {};
    // A 100-byte file gives 101, raised to 4096; a 5000-byte file gives 5001; a 10 MiB file is
    // capped at 1 MiB. A pipe or a failed fstat keeps 1 MiB.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
        size = std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096, kLargest);
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(size);
    for (;;) {
        const ssize_t n = ::read(fd, block.get(), size);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported as an error.
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot read file \"" + fileName + "\"");
        }
        // Zero means end of file, or for a pipe that the write end was closed.
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<size_t>(n)) != 1)
            throw std::runtime_error("MD5 digest failed");
    }
    return DigestToHex(Finish(ctx.get()));
}

std::string GetFileMD5(const std::string& fileName) {
    // O_CLOEXEC keeps the descriptor from passing into a child process started by exec while the
    // digest runs.
    UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot open file \"" + fileName + "\"");
    return GetFdMD5(fd.get(), fileName);
}

} // namespace ferro

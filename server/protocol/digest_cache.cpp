#include "server/protocol/digest_cache.h"

#include "shared/platform/file_utils.h"
#include "shared/platform/md5.h"
#include "shared/platform/unique_fd.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace ferro {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

std::unique_ptr<char[]> DigestCache::TakeBuffer() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!buffers_.empty()) {
            std::unique_ptr<char[]> buffer = std::move(buffers_.back());
            buffers_.pop_back();
            return buffer;
        }
    }
    // Never cleared: only what read() puts in is used.
    return std::make_unique_for_overwrite<char[]>(kBufferSize);
}

void DigestCache::GiveBack(std::unique_ptr<char[]> buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    if (buffers_.size() < kMaxIdleBuffers)
        buffers_.push_back(std::move(buffer));
}

std::string DigestCache::DigestOpenFile(int fd, const std::string& path, std::int64_t size) {
    if (size > static_cast<std::int64_t>(kBufferSize))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    // The read buffers go back to the cache for the next file.
    std::unique_ptr<char[]> buffer = TakeBuffer();
    try {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.get(), kBufferSize);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError(errno, "Cannot read file", path);
            }
            if (n == 0)
                break;
            if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n)) != 1)
                throw std::runtime_error("MD5 digest failed");
        }
    } catch (...) {
        GiveBack(std::move(buffer));
        throw;
    }
    GiveBack(std::move(buffer));
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("MD5 digest failed");
    return DigestToHex(digest);
}

DigestCache::DigestCache() : DigestCache(Limits{}) {}

DigestCache::DigestCache(Limits limits) : limits_(limits) {}

std::size_t DigestCache::EntryBytes(const std::string& path) {
    // The path twice (map key and list), the digest and the nodes.
    return 2 * path.size() + 32 + sizeof(Entry) + 64;
}

DigestCache::Key DigestCache::KeyOf(const struct stat& st) {
    Key key;
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.size = st.st_size;
    key.mtimeNs = Nanoseconds(st.st_mtim);
    key.ctimeNs = Nanoseconds(st.st_ctim);
    return key;
}

std::optional<std::string> DigestCache::Lookup(const std::string& path, const Key& key) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(path);
    if (found != entries_.end()) {
        if (found->second.key == key) {
            ++hits_;
            recent_.splice(recent_.begin(), recent_, found->second.recent);
            return found->second.digest;
        }
        // The file changed or is another file now: forget the old digest.
        recent_.erase(found->second.recent);
        bytes_ -= EntryBytes(path);
        entries_.erase(found);
    }
    ++misses_;
    return std::nullopt;
}

std::string DigestCache::FileMD5(const std::string& path) {
    // A hit costs one stat of the path.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return FileMD5(path, st);
    return Digest(path);
}

std::string DigestCache::FileMD5(const std::string& path, const struct stat& status) {
    if (std::optional<std::string> digest = Lookup(path, KeyOf(status)))
        return *digest;
    return Digest(path);
}

std::string DigestCache::Digest(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        throw FileError(errno, "Cannot open file", path);
    const auto keyOfOpenFile = [&] {
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0)
            throw FileError(errno, "Cannot read file", path);
        return KeyOf(now);
    };
    const Key before = keyOfOpenFile();
    struct timespec started {};
    ::clock_gettime(CLOCK_REALTIME, &started);
    std::string digest = DigestOpenFile(fd.get(), path, before.size);

    // Remembered only when the file is as it was before the digest and was
    // last changed well before the digest began. (Every change of the
    // content or of the modification time moves the change time.)
    const Key after = keyOfOpenFile();
    if (after != before || before.ctimeNs > Nanoseconds(started) - limits_.racyWindow.count())
        return digest;

    std::lock_guard<std::mutex> guard(lock_);
    if (limits_.maxEntries == 0 || EntryBytes(path) > limits_.maxBytes)
        return digest;
    auto [it, inserted] = entries_.try_emplace(path);
    if (!inserted) {
        // Another request digested it meanwhile; the later key wins.
        recent_.erase(it->second.recent);
        bytes_ -= EntryBytes(path);
    }
    recent_.push_front(path);
    it->second = Entry{after, digest, recent_.begin()};
    bytes_ += EntryBytes(path);
    EvictWhileOver();
    return digest;
}

void DigestCache::EvictWhileOver() {
    while (!recent_.empty() &&
           (entries_.size() > limits_.maxEntries || bytes_ > limits_.maxBytes)) {
        const std::string& oldest = recent_.back();
        bytes_ -= EntryBytes(oldest);
        entries_.erase(oldest);
        recent_.pop_back();
    }
}

DigestCache::Stats DigestCache::GetStats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return Stats{hits_, misses_, entries_.size(), bytes_};
}

void DigestCache::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
    recent_.clear();
    bytes_ = 0;
}

} // namespace ferro

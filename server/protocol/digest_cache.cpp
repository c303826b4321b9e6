#include "server/protocol/digest_cache.h"

#include "shared/platform/file_utils.h"
#include "shared/platform/md5.h"
#include "shared/platform/unique_fd.h"

#include <algorithm>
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

std::uint64_t SizeOf(const struct stat& st) {
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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

std::uint64_t DigestCache::DigestOpenFile(int fd, const std::string& path, std::int64_t size,
                                          Measured& measured, bool withBlocks) {
    if (size > static_cast<std::int64_t>(kBufferSize))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    // The read buffers go back to the cache for the next file.
    std::unique_ptr<char[]> buffer = TakeBuffer();
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    std::uint64_t read = 0;
    try {
        // Bytes appended since the file was opened are not part of it.
        while (read < total) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, total - read));
            const ssize_t n = ReadFileAt(fd, buffer.get(), want, read);
            if (n < 0)
                throw FileError(errno, "Cannot read file", path);
            const auto got = static_cast<std::size_t>(n);
            if (EVP_DigestUpdate(ctx.get(), buffer.get(), got) != 1)
                throw std::runtime_error("MD5 digest failed");
            if (withBlocks)
                measured.blocks.Update(std::string_view(buffer.get(), got));
            read += got;
            if (got < want)
                break; // it ends before its size
        }
    } catch (...) {
        GiveBack(std::move(buffer));
        throw;
    }
    GiveBack(std::move(buffer));
    measured.blocks.Finish();
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("MD5 digest failed");
    measured.md5 = DigestToHex(digest);
    return read;
}

DigestCache::DigestCache() : DigestCache(Limits{}) {}

DigestCache::DigestCache(Limits limits) : limits_(limits) {}

std::size_t DigestCache::EntryBytes(const std::string& path, const Measured& measured) {
    // The path twice (map key and list), the digests and the nodes.
    return 2 * path.size() + 32 + measured.blocks.MemoryBytes() + sizeof(Entry) + sizeof(Measured) +
           96;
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

void DigestCache::Erase(std::unordered_map<std::string, Entry>::iterator entry) {
    recent_.erase(entry->second.recent);
    bytes_ -= entry->second.bytes;
    entries_.erase(entry);
}

std::shared_ptr<const DigestCache::Measured> DigestCache::Lookup(const std::string& path,
                                                                 const Key& key, bool withBlocks) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(path);
    if (found != entries_.end()) {
        if (found->second.key == key && (found->second.withBlocks || !withBlocks)) {
            ++hits_;
            recent_.splice(recent_.begin(), recent_, found->second.recent);
            return found->second.measured;
        }
        // The file changed or is another file now: forget the old digest.
        Erase(found);
    }
    ++misses_;
    return nullptr;
}

std::string DigestCache::FileMD5(const std::string& path) {
    // A hit costs one stat of the path.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return FileMD5(path, st);
    return Digest(path, false, UINT64_MAX)->md5;
}

std::string DigestCache::FileMD5(const std::string& path, const struct stat& status) {
    if (std::shared_ptr<const Measured> measured = Lookup(path, KeyOf(status), false))
        return measured->md5;
    return Digest(path, false, SizeOf(status))->md5;
}

std::shared_ptr<const DigestCache::Measured> DigestCache::MeasuredMD5(const std::string& path,
                                                                      const struct stat& status) {
    if (std::shared_ptr<const Measured> measured = Lookup(path, KeyOf(status), true))
        return measured;
    return Digest(path, true, SizeOf(status));
}

std::shared_ptr<const DigestCache::Measured> DigestCache::MeasuredMD5(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return MeasuredMD5(path, st);
    return Digest(path, true, UINT64_MAX);
}

void DigestCache::Forget(const std::string& path, const std::string& md5) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second.measured->md5 == md5)
        Erase(found);
}

std::shared_ptr<const DigestCache::Measured>
DigestCache::Digest(const std::string& path, bool withBlocks, std::uint64_t maxSize) {
    // Only a regular file, never waited on: a FIFO or a device put in its
    // place after the caller read its status is refused.
    const RegularFile file = OpenRegularFile(path);
    const Key before = KeyOf(file.status);
    struct timespec started {};
    ::clock_gettime(CLOCK_REALTIME, &started);
    auto measured = std::make_shared<Measured>();
    // No more than the caller saw: a larger file put in its place after that
    // look costs nothing beyond it, and is not settled.
    const auto size =
        static_cast<std::int64_t>(std::min<std::uint64_t>(SizeOf(file.status), maxSize));
    const std::uint64_t read = DigestOpenFile(file.fd.get(), path, size, *measured, withBlocks);

    // Settled when the file is as it was before the digest and the digest
    // read all of its size; remembered only then, and when it was last
    // changed well before the digest began. (Every change of the content
    // or of the modification time moves the change time.)
    struct stat now {};
    if (::fstat(file.fd.get(), &now) != 0)
        throw FileError(errno, "Cannot read file", path);
    const Key after = KeyOf(now);
    measured->settled = after == before && read == static_cast<std::uint64_t>(before.size);
    if (!measured->settled || before.ctimeNs > Nanoseconds(started) - limits_.racyWindow.count())
        return measured;

    const std::size_t bytes = EntryBytes(path, *measured);
    std::lock_guard<std::mutex> guard(lock_);
    if (limits_.maxEntries == 0 || bytes > limits_.maxBytes)
        return measured;
    auto found = entries_.find(path);
    // Another request digested it meanwhile; the later key wins.
    if (found != entries_.end())
        Erase(found);
    recent_.push_front(path);
    entries_.emplace(path, Entry{after, measured, withBlocks, bytes, recent_.begin()});
    bytes_ += bytes;
    EvictWhileOver();
    return measured;
}

void DigestCache::EvictWhileOver() {
    while (!recent_.empty() &&
           (entries_.size() > limits_.maxEntries || bytes_ > limits_.maxBytes)) {
        Erase(entries_.find(recent_.back()));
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

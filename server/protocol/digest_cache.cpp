#include "server/protocol/digest_cache.h"

#include "shared/platform/file_utils.h"
#include "shared/platform/md5.h"
#include "shared/platform/unique_fd.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace ferro {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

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
    std::string digest = GetFdMD5(fd.get(), path);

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

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace ferro {

// MD5 checksums of files, remembered between requests so that a terminal
// that asks for its app every few seconds does not make the server read the
// whole app folder each time.
//
// An entry holds for one path as long as the file's device, inode, size,
// modification time and change time (nanoseconds) are those seen when it
// was digested. The change time cannot be set back, so any edit (even one
// that restores the modification time) and any replacement by another file
// digests the file again. The cache is bounded by entries and bytes and
// forgets the least recently used entry first.
//
// One object serves every connection thread: lookups and inserts take a
// lock, digesting does not.
class DigestCache {
public:
    struct Limits {
        std::size_t maxEntries = 100000;
        std::size_t maxBytes = 32u << 20; // paths and bookkeeping
        // A file changed less than this long before its digest began is not
        // remembered: a file system whose time stamps are coarse could give
        // an edit made during the digest the time stamp seen before it.
        std::chrono::nanoseconds racyWindow = std::chrono::seconds(2);
    };

    struct Stats {
        std::uint64_t hits = 0;
        std::uint64_t misses = 0;
        std::size_t entries = 0;
        std::size_t bytes = 0;
    };

    DigestCache();
    explicit DigestCache(Limits limits);
    DigestCache(const DigestCache&) = delete;
    DigestCache& operator=(const DigestCache&) = delete;

    // The checksum of the file's content as 32 upper-case hexadecimal digits
    // (GetFileMD5). Throws std::system_error as GetFileMD5 does when the file
    // cannot be opened or read.
    std::string FileMD5(const std::string& path);
    // The same for a file whose status the caller has just read (a listing
    // does): a hit then costs no system call.
    std::string FileMD5(const std::string& path, const struct stat& status);

    Stats GetStats() const;
    void Clear();

private:
    struct Key {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        std::string digest;
        std::list<std::string>::iterator recent; // position in recent_
    };

    static std::size_t EntryBytes(const std::string& path);
    static Key KeyOf(const struct stat& st);
    // The remembered digest when the key still holds; a stale entry is
    // dropped. Counts the hit or miss.
    std::optional<std::string> Lookup(const std::string& path, const Key& key);
    // Digests the file and remembers the digest when that is safe.
    std::string Digest(const std::string& path);
    // The digest of an open file from its current position, read through a
    // buffer of the cache's own (`size` is the file's size when opened).
    std::string DigestOpenFile(int fd, const std::string& path, std::int64_t size);
    // Read buffers, kept between digests so that no file pays for a new one.
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    static constexpr std::size_t kMaxIdleBuffers = 8;
    std::unique_ptr<char[]> TakeBuffer();
    void GiveBack(std::unique_ptr<char[]> buffer);
    void EvictWhileOver(); // under the lock

    Limits limits_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> recent_; // most recently used first
    std::size_t bytes_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    std::vector<std::unique_ptr<char[]>> buffers_; // idle read buffers
};

} // namespace ferro

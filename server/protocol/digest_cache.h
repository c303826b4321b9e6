#pragma once

#include "shared/platform/block_digests.h"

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
// A digest is remembered only when the file's status was the same before and
// after its read and the read took exactly the file's size. A status can
// still hide a change (a write that began before the read may still be
// landing, and changes within one tick of the clock keep the times), so the
// measured form (MeasuredMD5) also keeps the digests of the blocks read,
// against which a caller checks every byte it reads later; a caller that
// finds other bytes makes the cache forget the entry (Forget).
//
// One object serves every connection thread: lookups and inserts take a
// lock, digesting does not.
class DigestCache {
public:
    // A file's checksum and the digests of its blocks, taken in one read.
    struct Measured {
        std::string md5; // 32 upper-case hexadecimal digits
        BlockDigests blocks;
        // Whether the file's status was the same before and after the read,
        // and the read took exactly the size it gave.
        bool settled = false;
    };

    struct Limits {
        std::size_t maxEntries = 100000;
        std::size_t maxBytes = 32u << 20; // paths, block digests and bookkeeping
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
    // cannot be opened or read, and NotRegularFileError when the path names
    // no regular file (a FIFO or a device is neither waited on nor read).
    std::string FileMD5(const std::string& path);
    // The same for a file whose status the caller has just read (a listing
    // does): a hit then costs no system call. No more than the size in
    // `status` is read: a larger file put in its place meanwhile gives a
    // checksum of that much only, never settled.
    std::string FileMD5(const std::string& path, const struct stat& status);
    // The checksum of the file with the digests of its blocks (`status` as
    // for FileMD5): remembered, or read anew. Throws as FileMD5 does.
    std::shared_ptr<const Measured> MeasuredMD5(const std::string& path, const struct stat& status);
    // The same, the status taken here (a hit costs one stat of the path).
    std::shared_ptr<const Measured> MeasuredMD5(const std::string& path);
    // Forgets the digest of `path` when it is `md5`: the file was found not
    // to hold the content it names.
    void Forget(const std::string& path, const std::string& md5);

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
        std::shared_ptr<const Measured> measured; // blocks empty unless asked for
        bool withBlocks = false;
        std::size_t bytes = 0;                   // counted in bytes_
        std::list<std::string>::iterator recent; // position in recent_
    };

    static std::size_t EntryBytes(const std::string& path, const Measured& measured);
    static Key KeyOf(const struct stat& st);
    // The remembered digest when the key still holds (and it has the digests
    // of its blocks, when `withBlocks`); a stale entry is dropped. Counts the
    // hit or miss.
    std::shared_ptr<const Measured> Lookup(const std::string& path, const Key& key,
                                           bool withBlocks);
    // Digests the file (with the digests of its blocks when `withBlocks`) as
    // far as `maxSize` at most (the size its caller saw), and remembers the
    // digest when that is safe; a file found larger is not settled.
    std::shared_ptr<const Measured> Digest(const std::string& path, bool withBlocks,
                                           std::uint64_t maxSize);
    // Digests an open file from its start up to `size` (its size when
    // opened) at most, read through a buffer of the cache's own (blocks when
    // asked for); returns how many bytes it read.
    std::uint64_t DigestOpenFile(int fd, const std::string& path, std::int64_t size,
                                 Measured& measured, bool withBlocks);
    void Erase(std::unordered_map<std::string, Entry>::iterator entry); // under the lock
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

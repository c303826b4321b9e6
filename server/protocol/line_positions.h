#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ferro {

// Where lines of a text file begin, remembered between requests, so that a
// file sent in chunks is read from where the previous chunk ended rather
// than from its first line.
//
// What is remembered belongs to one path, one content (its checksum) and
// one view of the file (the whole file, or the lines appended since a given
// earlier content) and holds while the file's device, inode, size,
// modification time and change time are those seen when it was read, and
// its checksum is that content's: a status can stay the same over a change
// of the bytes. Callers store only what they read from that very content.
// The change time cannot be set back, so any edit of the file forgets it. A
// file changed less than `racyWindow` before it was read is not remembered:
// a file system with coarse time stamps could give a later edit the same
// times. Callers still check a position against the file (it must follow a
// line break) before they use it. Bounded by entries; the least recently
// used goes first.
//
// One object serves every connection thread.
class LinePositions {
public:
    struct Limits {
        std::size_t maxEntries = 1024;
        std::size_t maxMarks = 64; // positions per entry
        std::chrono::nanoseconds racyWindow = std::chrono::seconds(2);
    };

    struct FileKey {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        std::string content; // the checksum of the content
        bool operator==(const FileKey&) const = default;
    };
    static FileKey KeyOf(const struct stat& st, std::string content);

    // A line index and the byte position in the file where that line begins.
    struct Mark {
        std::int64_t line = 0;
        std::int64_t byte = 0;
    };

    struct State {
        // Of a delta view: whether the file only grew, and where the first
        // appended line begins.
        std::optional<bool> grew;
        std::int64_t deltaStart = 0;
        // The number of lines in the view; -1 while unknown.
        std::int64_t lineCount = -1;
        std::vector<Mark> marks; // by line, ascending

        // The mark with the largest line not after `line`.
        std::optional<Mark> Before(std::int64_t line) const;
        void Add(Mark mark);
    };

    LinePositions();
    explicit LinePositions(Limits limits);
    LinePositions(const LinePositions&) = delete;
    LinePositions& operator=(const LinePositions&) = delete;

    // What is remembered of this file and view; an empty state when nothing
    // is (or the file changed since).
    State Find(const std::string& path, const std::string& view, const FileKey& key);
    // Remembers `state` (merged with what is remembered of the same file),
    // unless the file changed less than racyWindow before `readStart`.
    void Store(const std::string& path, const std::string& view, const FileKey& key,
               const State& state, std::chrono::system_clock::time_point readStart);

    std::size_t Size() const;

private:
    struct Entry {
        FileKey key;
        State state;
        std::list<std::string>::iterator recent;
    };

    Limits limits_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_; // by view + "\n" + path
    std::list<std::string> recent_;                  // most recently used first
};

} // namespace ferro

/*
 * Keeps remembered line marks and counts for (path, view) pairs. Each entry is tied to a key made
 * from the file's stat data plus a content string. `Find` returns a copy of the state and throws
 * away an entry whose key no longer matches. `Store` merges new marks, refuses files whose change
 * time is too close to when the read started, and evicts the least recently used entries. One
 * mutex guards both the map and the recency list, which always hold the same names.
 */
#include "server/protocol/line_positions.h"

#include <algorithm>

namespace ferro {

namespace {

// Seconds and nanoseconds become one count; 2 s and 5 ns give 2000000005.
std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The view comes first and a newline separates it from the path, giving one map key per pair.
std::string EntryName(const std::string& path, const std::string& view) {
    return view + '\n' + path;
}

} // namespace

// A change to any field, content included, makes the key unequal, so `Find` treats the cached
// state as stale.
LinePositions::FileKey LinePositions::KeyOf(const struct stat& st, std::string content) {
    FileKey key;
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.size = st.st_size;
    key.mtimeNs = Nanoseconds(st.st_mtim);
    key.ctimeNs = Nanoseconds(st.st_ctim);
    key.content = std::move(content);
    return key;
}

std::optional<LinePositions::Mark> LinePositions::State::Before(std::int64_t line) const {
    auto after = std::upper_bound(marks.begin(), marks.end(), line,
                                  [](std::int64_t l, const Mark& m) { return l < m.line; });
    if (after == marks.begin())
        return std::nullopt;
    return *std::prev(after);
}

// Marks stay sorted by line, and a mark for a line already present replaces the old one.
void LinePositions::State::Add(Mark mark) {
    auto at = std::lower_bound(marks.begin(), marks.end(), mark.line,
                               [](const Mark& m, std::int64_t l) { return m.line < l; });
    if (at != marks.end() && at->line == mark.line)
        *at = mark;
    else
        marks.insert(at, mark);
}

LinePositions::LinePositions() : LinePositions(Limits{}) {}

LinePositions::LinePositions(Limits limits) : limits_(limits) {}

// A miss gives an empty State. A stale key removes both the list node and the map entry. A hit
// moves the name to the front of the recency list.
LinePositions::State LinePositions::Find(const std::string& path, const std::string& view,
                                         const FileKey& key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = entries_.find(EntryName(path, view));
    if (found == entries_.end())
        return {};
    if (!(found->second.key == key)) {
        recent_.erase(found->second.recent);
        entries_.erase(found);
        return {};
    }
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return found->second.state;
}

void LinePositions::Store(const std::string& path, const std::string& view, const FileKey& key,
                          const State& state, std::chrono::system_clock::time_point readStart) {
    const std::int64_t started =
        std::chrono::duration_cast<std::chrono::nanoseconds>(readStart.time_since_epoch()).count();
    // A file changed within the race window before the read began might change again without its
    // key changing, so it is not stored. With a 2 s window and a read starting at 100 s, a ctime
    // of 99 s is skipped. A `maxEntries` of zero turns storing off.
    if (key.ctimeNs > started - limits_.racyWindow.count() || limits_.maxEntries == 0)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string name = EntryName(path, view);
    auto [it, inserted] = entries_.try_emplace(name);
    Entry& entry = it->second;
    if (inserted) {
        recent_.push_front(name);
        entry.recent = recent_.begin();
    } else {
        recent_.splice(recent_.begin(), recent_, entry.recent);
    }
    // A new or changed key resets the state before merging, so marks of an older file are never
    // mixed in.
    if (inserted || !(entry.key == key)) {
        entry.key = key;
        entry.state = State{};
    }
    State& kept = entry.state;
    // Only a set `grew` and a count of 0 or more replace what is kept; otherwise the earlier
    // values stay.
    if (state.grew) {
        kept.grew = state.grew;
        kept.deltaStart = state.deltaStart;
    }
    if (state.lineCount >= 0)
        kept.lineCount = state.lineCount;
    for (const Mark& mark : state.marks)
        kept.Add(mark);
    // Beyond the limit the marks nearest the start go: chunks are asked for
    // in order, so the latest positions are the useful ones.
    if (kept.marks.size() > limits_.maxMarks)
        kept.marks.erase(kept.marks.begin(),
                         kept.marks.begin() +
                             static_cast<std::ptrdiff_t>(kept.marks.size() - limits_.maxMarks));
    // Eviction takes names from the back of the recency list, which holds the least recently used
    // ones.
    while (entries_.size() > limits_.maxEntries) {
        entries_.erase(recent_.back());
        recent_.pop_back();
    }
}

std::size_t LinePositions::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

} // namespace ferro

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ferro {

// Answers that depend only on the entries of one folder (the media lists of
// "getapp" as their finished JSON text, the app files and media folders of
// an app folder), remembered as text while the folder and its files stay as
// they are, so that a repeated request does no work per file: every reply
// shares the one text.
//
// The kernel's change notification tells when to forget: a folder is
// watched before it is listed, and every event in it (a file created,
// written, closed after writing, changed in its attributes, removed or
// renamed, and the folder itself removed or moved) forgets its answer before
// the next request uses it, because pending events are read at the start of
// every lookup. An answer is remembered only when nothing happened in the
// folder while it was built.
//
// Only folders on local file systems are remembered, and only when each of
// their entries is a plain file with one name when it is listed: changes
// made on another machine, or through another name of a file (a symbolic or
// a second hard link), send no event to this folder. Everything else is
// built afresh on every request, as without the cache. (A hard link made
// later, in another folder, to a file listed here, and writes through a
// shared memory mapping, are not seen either.)
//
// One object serves every connection thread; building runs outside its
// lock.
class FolderListings {
public:
    struct Limits {
        std::size_t maxFolders = 4096;
    };

    struct Stats {
        std::uint64_t hits = 0;
        std::uint64_t builds = 0;
        std::size_t folders = 0;
    };

    FolderListings();
    explicit FolderListings(Limits limits);
    ~FolderListings();
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    using Text = std::shared_ptr<const std::string>;

    // What `build` gives for `folder` (a path as it exists on disk, no
    // trailing delimiter), from memory while nothing in the folder changed.
    // A folder may have several answers, each under its own `name`. Never
    // null; what `build` throws is passed on and nothing is remembered.
    Text Get(const std::string& folder, std::string_view name,
             const std::function<std::string()>& build);

    Stats GetStats() const;

private:
    struct Answer {
        Text text;
        std::uint64_t generation = 0; // the folder's when it was built
    };
    struct Folder {
        int watch = -1;
        std::uint64_t generation = 0; // counts the events seen in the folder
        std::unordered_map<std::string, Answer> answers;
        std::uint64_t device = 0; // the watched folder, as the path named it
        std::uint64_t inode = 0;
    };

    // Reads every pending event; under the lock.
    void DrainEvents();
    // Whether the folder's entries may be trusted to report their changes.
    static bool Watchable(const std::string& folder);

    Limits limits_;
    int notify_ = -1; // the notification descriptor; -1 when unavailable
    mutable std::mutex lock_;
    std::unordered_map<std::string, Folder> folders_;
    std::unordered_map<int, std::string> byWatch_;
    std::uint64_t hits_ = 0;
    std::uint64_t builds_ = 0;
};

} // namespace ferro

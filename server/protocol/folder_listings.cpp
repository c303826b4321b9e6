#include "server/protocol/folder_listings.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace ferro {

namespace {

// Everything that changes what a listing of the folder, or a digest of one
// of its files, would give.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                         IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose files may change without an event on this machine:
// network and user-space file systems.
constexpr std::array<unsigned long, 12> kRemoteFileSystems = {
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x65735546, // FUSE
    0x00C36400, // Ceph
    0x5346414F, // AFS
    0x73757245, // Coda
    0x01021997, // 9P
    0x7461636F, // OCFS2
    0x01161970, // GFS2
    0x47504653, // GPFS
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether every entry of the folder is a file or folder with one name, so
// that every change of a file is a change seen through this folder.
bool PlainEntriesOnly(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISDIR(st.st_mode))
            continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            return false;
    }
    return true;
}

} // namespace

FolderListings::FolderListings() : FolderListings(Limits{}) {}

FolderListings::FolderListings(Limits limits)
    : limits_(limits), notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderListings::~FolderListings() {
    if (notify_ >= 0)
        ::close(notify_);
}

bool FolderListings::Watchable(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return false;
    for (const unsigned long type : kRemoteFileSystems)
        if (static_cast<unsigned long>(fs.f_type) == type)
            return false;
    return PlainEntriesOnly(folder);
}

void FolderListings::DrainEvents() {
    if (notify_ < 0)
        return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(notify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // EAGAIN: nothing pending
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing remembered can be trusted.
                for (auto& [path, folder] : folders_)
                    ++folder.generation;
                continue;
            }
            const auto watched = byWatch_.find(event->wd);
            if (watched == byWatch_.end())
                continue;
            Folder& folder = folders_[watched->second];
            ++folder.generation;
            if (event->mask & IN_IGNORED) {
                // The watch is gone with the folder.
                folder.watch = -1;
                folder.answers.clear();
                byWatch_.erase(watched);
            }
        }
    }
}

FolderListings::Text FolderListings::Get(const std::string& path, std::string_view name,
                                         const std::function<std::string()>& build) {
    // Which folder the path names now: a watch follows its folder, not the
    // path, so a parent moved away and a new folder made in its place would
    // send no event.
    struct stat now {};
    const bool exists = ::stat(path.c_str(), &now) == 0;
    int watch = -1;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        DrainEvents();
        auto found = folders_.find(path);
        if (found != folders_.end() && found->second.watch >= 0 &&
            (!exists || found->second.device != now.st_dev || found->second.inode != now.st_ino)) {
            ::inotify_rm_watch(notify_, found->second.watch);
            byWatch_.erase(found->second.watch);
            found->second.watch = -1;
            found->second.answers.clear();
            ++found->second.generation;
        }
        if (found != folders_.end()) {
            const auto answer = found->second.answers.find(std::string(name));
            if (answer != found->second.answers.end() &&
                answer->second.generation == found->second.generation) {
                ++hits_;
                return answer->second.text;
            }
        }
        const bool known = found != folders_.end();
        if (notify_ >= 0 &&
            (known ? found->second.watch < 0 : folders_.size() < limits_.maxFolders)) {
            // Watched before it is listed, so that no change slips between.
            const int wd = ::inotify_add_watch(notify_, path.c_str(), kWatchedEvents);
            // A folder known under another path gives the same watch; it is
            // remembered under the first path only.
            if (wd >= 0 && byWatch_.find(wd) == byWatch_.end()) {
                if (!known)
                    found = folders_.emplace(path, Folder{}).first;
                found->second.watch = wd;
                // Read before the watch was added: should the path have
                // changed in between, the next lookup finds it and starts
                // afresh.
                found->second.device = now.st_dev;
                found->second.inode = now.st_ino;
                byWatch_.emplace(wd, path);
            }
        }
        if (found != folders_.end()) {
            watch = found->second.watch;
            generation = found->second.generation;
        }
        ++builds_;
    }

    Text answer = std::make_shared<const std::string>(build());
    if (watch < 0 || !Watchable(path))
        return answer;

    std::lock_guard<std::mutex> guard(lock_);
    DrainEvents();
    const auto found = folders_.find(path);
    // Remembered only when nothing happened in the folder meanwhile.
    if (found != folders_.end() && found->second.watch == watch &&
        found->second.generation == generation) {
        found->second.answers[std::string(name)] = Answer{answer, generation};
    }
    return answer;
}

FolderListings::Stats FolderListings::GetStats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return Stats{hits_, builds_, folders_.size()};
}

} // namespace ferro

/*
 * Keeps a crash from leaving appends half done. Record writes the journal: a header, then for each
 * file a line of numbers followed by its path, then an end line. Recover reads a journal it finds,
 * has CutBack undo each file, and calls Clear only when every file was handled. Clear unlinks the
 * journal and syncs its folder. The calls must come in order: JournalEntryOf and Record before the
 * appends, Clear after the appended bytes are synced, and Recover before any new appends.
 */
#include "server/commands/append_journal.h"

#include "shared/platform/atomic_file.h"
#include "shared/platform/unique_fd.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

constexpr std::string_view kHeader = "ferro-append-journal 1\n";
// The end line must be the whole of what is left, so a journal that stops early does not parse.
constexpr std::string_view kEnd = "end\n";

[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

// Makes an unlink in the folder survive a crash. For "/d/j" the folder is "/d/"; a path without
// '/' uses ".".
void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        Fail(errno, "Cannot sync folder", folder);
}

// Reads the decimal text before the first `end` and consumes it along with `end`. The text must be
// the number and nothing else: "12x " or an empty field fail.
template <class Number>
bool ReadNumber(std::string_view& text, char end, Number& value) {
    const std::size_t at = text.find(end);
    if (at == std::string_view::npos)
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + at, value);
    if (ec != std::errc() || ptr != text.data() + at)
        return false;
    text.remove_prefix(at + 1);
    return true;
}

// The entries of a journal text; false when it is not a whole journal.
bool ParseJournal(std::string_view text, std::vector<AppendJournalEntry>& entries) {
    if (text.substr(0, kHeader.size()) != kHeader)
        return false;
    text.remove_prefix(kHeader.size());
    // Ends only when exactly "end\n" is left. A journal that runs out first fails in ReadNumber.
    while (text != kEnd) {
        AppendJournalEntry entry;
        int created = 0;
        std::size_t size = 0;
        // The path's length comes before the path so that a path can hold spaces or line breaks.
        // For example, "0 2049 1234 500 8\n/d/a.csv\n" gives created false, device 2049, inode
        // 1234, length 500 and path "/d/a.csv".
        if (!ReadNumber(text, ' ', created) || !ReadNumber(text, ' ', entry.device) ||
            !ReadNumber(text, ' ', entry.inode) || !ReadNumber(text, ' ', entry.length) ||
            !ReadNumber(text, '\n', size) || text.size() < size + 1 || text[size] != '\n' ||
            entry.length < 0)
            return false;
        // Any nonzero flag counts as created.
        entry.created = created != 0;
        entry.path = std::string(text.substr(0, size));
        text.remove_prefix(size + 1);
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace

AppendJournalEntry JournalEntryOf(const std::string& path, int fd, bool created) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Fail(errno, "Cannot open file", path);
    AppendJournalEntry entry;
    entry.path = path;
    entry.created = created;
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    entry.length = st.st_size;
    return entry;
}

bool CutBack(const AppendJournalEntry& entry, std::string& note) {
    const UniqueFd fd(::open(entry.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd) {
        // A file that is gone needs no cutting back, and no note is left.
        if (errno == ENOENT || errno == ENOTDIR) {
            note.clear();
            return true;
        }
        note = "Cannot open " + entry.path +
               " to cut it back: " + std::generic_category().message(errno);
        return false;
    }
    // When the file cannot be checked, or the device or inode differ, it is left alone but still
    // counts as handled.
    if (::fstat(fd.get(), &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode) {
        note = "Left " + entry.path + " as it is: it is another file now";
        return true;
    }
    // A file the appends created is removed whole. If it vanishes during the unlink (ENOENT), that
    // still counts as done.
    if (entry.created) {
        if (::unlink(entry.path.c_str()) != 0 && errno != ENOENT) {
            note = "Cannot remove " + entry.path + ": " + std::generic_category().message(errno);
            return false;
        }
        note = "Removed " + entry.path + ", which an interrupted append had created";
        return true;
    }
    // A file no longer than its recorded length is left alone: it is never made longer.
    if (st.st_size <= entry.length) {
        note.clear();
        return true;
    }
    // The fsync makes the cut last before the journal is cleared.
    if (::ftruncate(fd.get(), entry.length) != 0 || ::fsync(fd.get()) != 0) {
        note = "Cannot cut back " + entry.path + ": " + std::generic_category().message(errno);
        return false;
    }
    note = "Cut back " + entry.path + " to " + std::to_string(entry.length) +
           " bytes after an interrupted append";
    return true;
}

void AppendJournal::Record(const std::vector<AppendJournalEntry>& entries) const {
    std::string text(kHeader);
    for (const AppendJournalEntry& entry : entries) {
        text += std::to_string(entry.created ? 1 : 0) + " " + std::to_string(entry.device) + " " +
                std::to_string(entry.inode) + " " + std::to_string(entry.length) + " " +
                std::to_string(entry.path.size()) + "\n";
        text += entry.path;
        text += '\n';
    }
    text += kEnd;
    // Written whole or not at all, synced, the rename included.
    WriteFileAtomically(path_, text, 0600);
}

// A journal that is already missing is not an error, and then the folder is not synced.
void AppendJournal::Clear() const {
    if (::unlink(path_.c_str()) != 0) {
        if (errno == ENOENT)
            return;
        Fail(errno, "Cannot remove file", path_);
    }
    SyncFolderOf(path_);
}

std::vector<std::string> AppendJournal::Recover() const {
    std::vector<std::string> lines;
    std::ifstream in(path_, std::ios::binary);
    // When the journal cannot be opened, there is nothing to recover.
    if (!in)
        return lines;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::vector<AppendJournalEntry> entries;
    if (!ParseJournal(text.str(), entries)) {
        lines.push_back("Removed the unreadable journal " + path_);
        Clear();
        return lines;
    }
    std::string failure;
    // Every entry is tried even after one fails. Only the first failure is thrown, and the journal
    // stays so that the next Recover tries again.
    for (const AppendJournalEntry& entry : entries) {
        std::string note;
        if (!CutBack(entry, note) && failure.empty())
            failure = note;
        if (!note.empty())
            lines.push_back(note);
    }
    if (!failure.empty())
        throw std::system_error(EIO, std::generic_category(), failure);
    Clear();
    return lines;
}

} // namespace ferro

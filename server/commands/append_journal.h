#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ferro {

// Appends that a crash must not leave half done. Before bytes are appended
// to files, each file's identity and length go into a journal file, synced;
// once the appended bytes are synced, the journal goes. A journal that is
// found later (at the next start, or before the next appends) means that
// appends were cut off: every file it names is cut back to its recorded
// length, and a file that those appends created is removed. So the appends
// of a request are kept whole or not at all. A request that got no reply
// may still have kept them: the journal goes before the reply is sent, so a
// process killed between the two (or a reply lost on its way) keeps the
// rows, and a resend adds them again (the protocol carries no request
// identity to tell a resend).

// The journal of the appends to result files, in the data folder.
inline constexpr std::string_view kResultJournalName = "result-appends.journal";

struct AppendJournalEntry {
    std::string path;
    bool created = false; // the appends created the file
    dev_t device = 0;
    ino_t inode = 0;
    off_t length = 0; // before the appends
};

// The entry of an open file as it is now.
AppendJournalEntry JournalEntryOf(const std::string& path, int fd, bool created);

// Cuts a file back as its entry says (see above); nothing when the file is
// gone or is another file now. False when it could not be done.
bool CutBack(const AppendJournalEntry& entry, std::string& note);

class AppendJournal {
public:
    explicit AppendJournal(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Writes the entries and syncs them; throws std::system_error.
    void Record(const std::vector<AppendJournalEntry>& entries) const;
    // Removes the journal and syncs its folder; throws std::system_error.
    void Clear() const;
    // When a journal is there: cuts back every file it names and removes
    // it. Returns a line for each file cut back or left alone. Throws
    // std::system_error when a file cannot be cut back (the journal stays).
    // An unreadable journal is removed after a line that says so.
    std::vector<std::string> Recover() const;

private:
    std::string path_;
};

} // namespace ferro

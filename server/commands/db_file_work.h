#pragma once

#include "shared/platform/block_digests.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class ServerState;

// The work on a received database ("dbFile") runs in a child process of
// Ferrolink, since the SQL in the file (triggers, views, generated columns)
// is untrusted code and one call of an SQL function can run for a long time
// between two points where SQLite could be interrupted. The child is the
// same program started with kDbFileWorkSwitch and the server's process id,
// through posix_spawn with an argument vector; it gets the job through a
// socket (db_file_messages.h), works on the database file (db_file_child.h),
// and sends back log lines and the rows of the export tables.
//
// Bounds held from outside: the child has an address-space limit (its
// program, a little room of its own and the memory it was given from the
// server's DatabaseMemoryBudget) and a CPU limit, and is killed (SIGKILL)
// at the time limit and when the server stops. Only the server writes
// result files and their journal, and only after the child has succeeded,
// so a killed run writes nothing; a database file that a killed run left
// with an open transaction is rolled back by the server, which only plays
// back the journal (no SQL of the file runs in the server).

inline constexpr std::string_view kDbFileWorkSwitch = "/dbfile-work";

// One table object of the request, as the child takes it.
struct DbFileStep {
    enum class Kind : std::uint8_t { Note, Import, Export };
    Kind kind = Kind::Note;
    std::string tablename; // as the request names it
    // A line for the log before the step's work (a Note step is passed
    // over after it).
    std::string note;
    // Import: the to-terminal file, the copy of what the terminal holds to
    // compare it with (empty: none), the request's file name and the
    // members "header" and "delimiter".
    std::string filePath;
    std::string previousPath;
    // With previousPath: the digests of the blocks of the content it was
    // measured to hold, against which every byte read from it is checked,
    // and the checksum that names that content as the terminal confirmed it.
    std::shared_ptr<const BlockDigests> previousContent;
    std::string previousChecksum;
    std::string filename;
    std::optional<std::string> header;
    std::optional<std::string> delimiter;
    // Export: the member "delete".
    std::optional<std::string> deleteFlag;
};

struct DbFileJob {
    std::string databasePath;
    std::string codePageName;
    std::string rowsPath;         // the server's file for the rows (set by RunDbFileWork)
    std::int64_t maxLength = 0;   // the longest value; all exported rows together
    std::int64_t memoryLimit = 0; // SQLite's memory for the work at most
    int seconds = 0;              // the time limit
    std::vector<DbFileStep> steps;
};

// What the parent hears of a run.
struct DbFileWorkCalls {
    std::function<void(const std::string& line)> log;
    // A block of rows of export step `step`, in the ANSI code page, whole
    // rows each followed by CR LF.
    std::function<void(std::size_t step, std::string_view ansiRows)> rows;
};

// What RunDbFileWork throws for a run refused before its work began: no
// room among the runs or for its memory, at once or within its time limit,
// or its client went or the server stops while it waited. No child has
// seen the database file then.
class DbFileWorkRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the job in a child process and returns when it has succeeded. The
// run holds none of the server's workers (BeginLongWork): it takes one of
// the server's runs on received databases (DatabaseRuns) and its memory
// from the server's budget (DatabaseMemoryMB), each for `address` within its
// share, waiting for them within the time limit at most (and not at all
// when too many runs wait already). The child is killed and reaped whatever
// way the run ends, at once when the client closes its connection or the
// server stops. Throws std::runtime_error with the text for the terminal
// when it failed, ran out of time or memory, its client has gone or the
// server stops; after such a failure the database file is as received, and
// no file of the run (a journal, a write-ahead log) stays beside it.
// A run refused before its child started throws DbFileWorkRefused.
// `program` is Ferrolink's own file.
void RunDbFileWork(ServerState& server, const std::string& address, const DbFileJob& job,
                   const DbFileWorkCalls& calls, const std::string& program = "/proc/self/exe");

// Takes back what a run stopped before its commit left in the database file
// of `job`, through SQLite (no SQL of the file runs); a failure goes to the
// log of `calls` only.
void RollBackDbFileWork(const DbFileJob& job, const DbFileWorkCalls& calls);

} // namespace ferro

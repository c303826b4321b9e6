#pragma once

#include "server/commands/device_folders.h"
#include "shared/text/date_time.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class RequestContext;

// Result files: text files of a device's from-terminal folder into which
// rows sent by the terminal are appended, one row per line, in the ANSI code
// page, each row followed by CR LF.

// The formats of the placeholders [ServerDateTime], [ServerDate] and
// [ServerTime] (the settings DateTimeFormat, DateFormat and TimeFormat).
struct ResultNameFormats {
    std::string dateTime;
    std::string date;
    std::string time;
};

// `customname` with, in this order and letter case counting, every
// [ServerDateTime], [ServerDate] and [ServerTime] replaced by the current
// local time in its format (the clock read anew for each) and every
// [ClientName] by `clientName`.
std::string ExpandResultFileName(std::string_view customname, const ResultNameFormats& formats,
                                 const Clock& clock, std::string_view clientName);

// The result file inside `fromFolder`: the expanded `customname` when it is
// not empty, else `filename`. Either may name a sub-folder; a name that would
// leave the folder throws ConfinementError.
std::string ResultFilePath(const std::string& fromFolder, std::string_view filename,
                           std::string_view customname, const ResultNameFormats& formats,
                           const Clock& clock, std::string_view clientName);

// The time stamp in front of backup and download copy names:
// "yyyy-mm-dd hh-nn-ss".
std::string CopyStamp(TDateTime localTime);

using LogLine = std::function<void(const std::string& line)>;

// Writes rows in blocks: calls `write` with each block in turn.
using RowBlocks = std::function<void(const std::function<void(std::string_view)>& write)>;

// One append of rows (ANSI bytes, each row followed by CR LF) to a result
// file; `filename` is the request's, which names the backup copy. The rows
// are `ansiRows`, or, when `rowBlocks` is set, what it writes.
struct ResultFileAppend {
    std::string resultFile;
    std::string_view filename;
    std::string_view ansiRows;
    RowBlocks rowBlocks = {};
};

// Appends rows to result files, all under `lock`, the program's result-file
// lock, so that the rows of two requests never mix. The appends are
// journalled in the data folder (append_journal.h): all of them are written
// or, after a failure or a crash, none. An existing file is first copied
// into the sub-folder "backup" of `fromFolder` when that folder exists, as
// CopyStamp + " " + the file name part of `filename` (a name of its own when
// that is taken; a failed backup does not stop the rows). Rows start on a
// line of their own. A failed write throws std::system_error and leaves
// every file as it was.
void AppendToResultFiles(std::mutex& lock, const std::string& dataFolder,
                         const std::vector<ResultFileAppend>& appends,
                         const std::string& fromFolder, const Clock& clock, const LogLine& log);
// The same for one file.
void AppendToResultFile(std::mutex& lock, const std::string& dataFolder,
                        const std::string& resultFile, const std::string& fromFolder,
                        std::string_view filename, std::string_view ansiRows, const Clock& clock,
                        const LogLine& log);

// The journal of those appends: data folder + kResultJournalName.
std::string ResultJournalPath(const std::string& dataFolder);
// At start, before any request: cuts back what appends that a crash cut
// off left in result files (see AppendJournal::Recover); returns the lines
// for the log.
std::vector<std::string> RecoverResultFileAppends(const std::string& dataFolder);

// "tbl": rows from the terminal into a result file, with a download copy in
// the device folder.
void Tbl(RequestContext& ctx);

} // namespace ferro

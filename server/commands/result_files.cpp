/*
 * Appends rows a terminal sends to its result files, keeping them whole across failures. Tbl
 * streams the "data" member through AnsiLineWriter into a temporary download copy, checks the row
 * count, publishes the copy and hands AppendToResultFiles a reader over it. AppendToResultFiles,
 * under the server's result file lock, first recovers an earlier journal, then opens or creates
 * every target and journals it before writing any byte. Files that existed are backed up, rows are
 * written after a repaired final line break and synced. On any failure Undo cuts every file back,
 * and the journal is cleared only once all are restored.
 */
#include "server/commands/result_files.h"

#include "server/commands/ansi_line_writer.h"
#include "server/commands/append_journal.h"
#include "server/commands/csv_exchange.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/temporary_file.h"
#include "shared/platform/unique_fd.h"
#include "shared/text/date_format.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

namespace fs = std::filesystem;

// What "tbl" reads and writes at a time.
constexpr std::size_t kTblPiece = std::size_t{1} << 20;

// When there is no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole text
// comes back; "a/b\\c.csv" gives "c.csv".
std::string FileNamePart(std::string_view path) {
    return std::string(path.substr(path.find_last_of("/\\") + 1));
}

// Matches are found left to right without overlap and replaced text is never searched again;
// replacing "aa" with "b" in "aaa" gives "ba".
std::string ReplaceEvery(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

// Rethrows a refusal with the member that was refused in front, such as "Invalid customname: ...".
std::string Confined(std::string_view what, const std::string& folder, std::string_view name) {
    try {
        return ConfineRelativePath(folder, name);
    } catch (const ConfinementError& e) {
        throw ConfinementError("Invalid " + std::string(what) + ": " + e.what());
    }
}

// Wraps an errno value in std::system_error whose message reads like: Cannot open file "path".
[[noreturn]] void Fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

// Whether the file's last byte ends a line (an empty file counts as ended).
bool EndsWithLineBreak(int fd, off_t size, const std::string& path) {
    if (size == 0)
        return true;
    char last = 0;
    // Reads only the byte at offset size - 1; a short read with no errno is reported as EIO.
    const ssize_t n = ReadFileAt(fd, &last, 1, static_cast<std::uint64_t>(size - 1));
    if (n != 1)
        Fail(n < 0 ? errno : EIO, "Cannot read file", path);
    // A final CR counts as ended as well as LF.
    return last == '\n' || last == '\r';
}

} // namespace

std::string ExpandResultFileName(std::string_view customname, const ResultNameFormats& formats,
                                 const Clock& clock, std::string_view clientName) {
    const FormatSettings settings;
    std::string name(customname);
    // The client name is put in last, so a client name that contains "[ServerDate]" stays as it
    // is.
    name = ReplaceEvery(std::move(name), "[ServerDateTime]",
                        FormatDateTime(formats.dateTime, clock.LocalNow(), settings));
    name = ReplaceEvery(std::move(name), "[ServerDate]",
                        FormatDateTime(formats.date, clock.LocalNow(), settings));
    name = ReplaceEvery(std::move(name), "[ServerTime]",
                        FormatDateTime(formats.time, clock.LocalNow(), settings));
    return ReplaceEvery(std::move(name), "[ClientName]", clientName);
}

// An empty customname keeps the terminal's filename; otherwise the expanded customname replaces
// it. Either name must stay inside fromFolder.
std::string ResultFilePath(const std::string& fromFolder, std::string_view filename,
                           std::string_view customname, const ResultNameFormats& formats,
                           const Clock& clock, std::string_view clientName) {
    if (customname.empty())
        return Confined("filename", fromFolder, filename);
    return Confined("customname", fromFolder,
                    ExpandResultFileName(customname, formats, clock, clientName));
}

std::string CopyStamp(TDateTime localTime) {
    // Hyphens stand in for the colons of the time, so the stamp can begin a file name, for example
    // "2024-01-31 08-05-09".
    return FormatDateTime(std::string_view("yyyy-mm-dd hh-nn-ss"), localTime, FormatSettings());
}

namespace {

// The result file of one append, open for appending, as found before it.
struct OpenResultFile {
    UniqueFd fd;
    // Tells whether the file needs a backup before rows go in and, when false, that this call
    // created it.
    bool existed = false;
};

OpenResultFile OpenForAppend(const std::string& resultFile) {
    OpenResultFile file;
    // The first open has no O_CREAT, so existed is true only for a file that was already there;
    // O_APPEND puts every write at the end.
    file.fd.reset(::open(resultFile.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY));
    file.existed = static_cast<bool>(file.fd);
    // Creating with O_EXCL fails with EEXIST if another process made the file in between, and Fail
    // reports that rather than appending to a file taken for new.
    if (!file.fd && errno == ENOENT)
        file.fd.reset(::open(resultFile.c_str(),
                             O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!file.fd)
        Fail(errno, "Cannot open file", resultFile);
    return file;
}

void BackUp(const std::string& resultFile, const std::string& fromFolder, std::string_view filename,
            const Clock& clock, const LogLine& log) {
    const std::string stamp = CopyStamp(clock.LocalNow());
    const std::string backupFolder = ResolvePath(fromFolder, "backup") + "/";
    const std::string name = FileNamePart(filename);
    // Keeps the planned name so the log line below still names a target when the folder is missing
    // or the copy fails.
    std::string backup = backupFolder + stamp + " " + name;
    // Nothing creates the backup folder: without it there are no backups.
    if (IsFolder(backupFolder)) {
        try {
            TemporaryFile copy(backupFolder);
            copy.CopyFrom(resultFile);
            // The copy is built in a temporary file and published under a unique name, so two
            // backups in the same second do not overwrite each other; any copy failure is ignored
            // and the append goes on.
            backup = copy.PublishUnique(backupFolder, stamp, name);
        } catch (const std::exception&) {
        }
    }
    log("Backup " + resultFile + " to " + backup);
}

// Cuts every journalled file back after a failed append; the journal goes
// only when all of them are back as they were.
void Undo(const AppendJournal& journal, const std::vector<AppendJournalEntry>& entries,
          const LogLine& log) {
    // Every entry is tried even after one fails. A kept journal lets the next append or
    // RecoverResultFileAppends cut back again.
    bool undone = true;
    for (const AppendJournalEntry& entry : entries) {
        std::string note;
        if (!CutBack(entry, note)) {
            undone = false;
            log("Error " + note);
        }
    }
    if (undone) {
        try {
            journal.Clear();
        } catch (const std::exception&) {
        }
    }
}

} // namespace

std::string ResultJournalPath(const std::string& dataFolder) {
    // The name is appended directly, so dataFolder must end with a separator.
    return dataFolder + std::string(kResultJournalName);
}

std::vector<std::string> RecoverResultFileAppends(const std::string& dataFolder) {
    return AppendJournal(ResultJournalPath(dataFolder)).Recover();
}

void AppendToResultFiles(std::mutex& lock, const std::string& dataFolder,
                         const std::vector<ResultFileAppend>& appends,
                         const std::string& fromFolder, const Clock& clock, const LogLine& log) {
    // Nothing is locked or journalled for an empty list.
    if (appends.empty())
        return;
    const std::lock_guard<std::mutex> guard(lock);
    const AppendJournal journal(ResultJournalPath(dataFolder));
    // What an earlier failure could not cut back is cut back first; rows
    // must not follow rows that the terminal will send again.
    for (const std::string& line : journal.Recover())
        log(line);

    // Every file is opened (a new one created) and journalled before the
    // first byte goes to any of them.
    std::vector<OpenResultFile> files;
    std::vector<AppendJournalEntry> entries;
    // Appends to the same path, compared as exact strings, share one open file and one journal
    // entry.
    std::vector<std::size_t> fileOf; // the file of each append
    try {
        for (const ResultFileAppend& append : appends) {
            std::size_t index = 0;
            while (index < entries.size() && entries[index].path != append.resultFile)
                ++index;
            if (index == entries.size()) {
                files.push_back(OpenForAppend(append.resultFile));
                entries.push_back(JournalEntryOf(append.resultFile, files.back().fd.get(),
                                                 !files.back().existed));
            }
            fileOf.push_back(index);
        }
        // The journal is written only after every file is open, so it records each file's length
        // before any row.
        journal.Record(entries);
    } catch (...) {
        // Only files this call created are removed; existing files have received nothing yet.
        for (const AppendJournalEntry& entry : entries)
            if (entry.created)
                ::unlink(entry.path.c_str());
        throw;
    }

    try {
        for (std::size_t i = 0; i < appends.size(); ++i) {
            const ResultFileAppend& append = appends[i];
            OpenResultFile& file = files[fileOf[i]];
            // The backup is taken before this append's rows, so it holds the file as it was.
            if (file.existed)
                BackUp(append.resultFile, fromFolder, append.filename, clock, log);
            log("Move records to " + append.resultFile);
            // fstat gives the current size, which includes the rows of an earlier append to the
            // same file.
            struct stat st {};
            if (::fstat(file.fd.get(), &st) != 0)
                Fail(errno, "Cannot open file", append.resultFile);
            // Rows after a last line without its break would join that line.
            if (!EndsWithLineBreak(file.fd.get(), st.st_size, append.resultFile))
                WriteAllToFd(file.fd.get(), "\r\n", append.resultFile);
            // A block reader takes precedence over ansiRows when set.
            if (append.rowBlocks)
                append.rowBlocks([&](std::string_view block) {
                    WriteAllToFd(file.fd.get(), block, append.resultFile);
                });
            else
                WriteAllToFd(file.fd.get(), append.ansiRows, append.resultFile);
            // Rows are on disk before "OK" is logged and before the journal is cleared.
            if (::fdatasync(file.fd.get()) != 0)
                Fail(errno, "Cannot write file", append.resultFile);
            // A second append to the same file backs up the first one's rows.
            file.existed = true;
            log("OK");
        }
        journal.Clear();
    } catch (...) {
        // A part of the rows would be taken for whole rows, and rows of a
        // request that fails are sent again.
        Undo(journal, entries, log);
        throw;
    }
}

void AppendToResultFile(std::mutex& lock, const std::string& dataFolder,
                        const std::string& resultFile, const std::string& fromFolder,
                        std::string_view filename, std::string_view ansiRows, const Clock& clock,
                        const LogLine& log) {
    // The single append has no block reader, so its rows come from ansiRows.
    AppendToResultFiles(lock, dataFolder, {{resultFile, filename, ansiRows}}, fromFolder, clock,
                        log);
}

void Tbl(RequestContext& ctx) {
    RegisterDevice(ctx);
    const std::string filename = ctx.Member("filename");
    // Only checked for presence here, since ReadData reads the member in pieces later.
    if (ctx.request->Find("data") == nullptr)
        throw EJsonMissingMember("data");
    const std::string countText = ctx.Member("count");
    std::string customname;
    FindMemberText(*ctx.request, "customname", customname);
    const Clock& clock = ctx.server.GetClock();
    const ServerSettings settings = ctx.Settings();
    const ResultNameFormats formats{settings.DateTimeFormat(), settings.DateFormat(),
                                    settings.TimeFormat()};
    // A refused name creates nothing.
    Confined("filename", ctx.deviceFolder, filename);
    if (!customname.empty())
        Confined(
            "customname", ctx.deviceFolder,
            ExpandResultFileName(customname, formats, clock, FieldText(ctx.device.ClientName)));
    const std::string copyName = FileNamePart(filename);
    const auto log = [&ctx](const std::string& line) { ctx.log.Log(line); };

    const std::string downloadFolder = ResolvePath(ctx.deviceFolder, "download") + "/";
    fs::create_directories(downloadFolder);
    const std::string stamp = CopyStamp(clock.LocalNow());

    const std::string fromFolder = FromTerminalFolder(ctx.device.FromTerminalPath);
    const std::string resultFile = ResultFilePath(fromFolder, filename, customname, formats, clock,
                                                  FieldText(ctx.device.ClientName));

    // The rows go in blocks into the download copy, never whole into
    // memory; the result file gets them from the copy.
    TemporaryFile copy(downloadFolder);
    // A separate read-only descriptor is opened by path before any row is written and is read by
    // offset later, after the copy is published.
    const UniqueFd rows(::open(copy.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!rows)
        Fail(errno, "Cannot open file", copy.path());
    std::uint64_t length = 0;
    // length counts the bytes written to the copy, the exact amount the reader later expects to
    // get back.
    AnsiLineWriter writer(ctx.server.AnsiCodePage(), [&copy, &length](std::string_view block) {
        copy.Write(block);
        length += block.size();
    });
    ctx.ReadData([&writer](std::string_view text) { writer.Feed(text); });
    writer.Finish();

    // With no lines, a count of 0 is a success that saves nothing and touches no result file.
    if (writer.lines() == 0) {
        ctx.log.Log("Empty " + filename);
        // Rows announced but none arrived: that is no success.
        if (IntegerValue(countText) != 0)
            throw std::runtime_error("Number of records do not match");
        return;
    }
    ctx.log.Log("Received " + filename + " (" + std::to_string(writer.lines()) + " rows)");
    // The copy is kept even when the count check below fails: with count "5" and 4 lines the rows
    // stay in the download folder but never reach the result file.
    const std::string saved = copy.PublishUnique(downloadFolder, stamp, copyName);
    ctx.log.Log("Saved to " + FileNamePart(saved));

    if (IntegerValue(countText) != static_cast<std::int64_t>(writer.lines()))
        throw std::runtime_error("Number of records do not match");
    // Reads exactly length bytes from offset 0 in 1 MiB pieces; fewer bytes fail with EIO, so a
    // short copy never passes for whole rows.
    const RowBlocks fromCopy = [&rows, &saved, length](const auto& write) {
        const std::string what = "Cannot read file \"" + saved + "\"";
        if (ReadFileBlocks(rows.get(), 0, length, kTblPiece, write, what.c_str()) != length)
            Fail(EIO, "Cannot read file", saved);
    };
    AppendToResultFiles(ctx.server.ResultFileLock(), ctx.server.DataFolder(),
                        {{resultFile, filename, {}, fromCopy}}, fromFolder, clock, log);
}

} // namespace ferro

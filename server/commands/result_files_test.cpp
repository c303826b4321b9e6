#include "server/commands/append_journal.h"
#include "server/commands/result_files.h"
#include "shared/platform/confine.h"
#include "shared/platform/unique_fd.h"
#include "test_support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

const ResultNameFormats kDefaults{"yyyy-mm-dd-hh-nn-ss", "yyyy-mm-dd", "hh-nn-ss"};

TEST(ResultFileName, PlaceholdersTakeTheirFormats) {
    const TestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    const struct {
        std::string customname;
        ResultNameFormats formats;
        std::string clientName;
        std::string expected;
    } cases[] = {
        {"orders_[ClientName]_[ServerDate].csv", kDefaults, "Dock1", "orders_Dock1_2024-03-05.csv"},
        {"[ServerDateTime].txt", kDefaults, "", "2024-03-05-14-07-09.txt"},
        {"[ServerTime]-[ServerTime]", kDefaults, "", "14-07-09-14-07-09"},
        {"[serverdate][ClientName]", kDefaults, "", "[serverdate]"},
        {"[ServerDate].csv", {"", "dd.mm.yy", ""}, "", "05.03.24.csv"},
        {"[ServerDate]", {"", "yyyy/mm/dd", ""}, "", "2024-03-05"},
        {"[ServerTime]", {"", "", "hh'h'nn"}, "", "14h07"},
        // A client name that names a placeholder is taken as it stands.
        {"[ClientName]", kDefaults, "[ServerDate]", "[ServerDate]"},
        {"plain.csv", kDefaults, "x", "plain.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.customname);
        EXPECT_EQ(ExpandResultFileName(c.customname, c.formats, clock, c.clientName), c.expected);
    }
}

TEST(ResultFileName, StaysInsideTheFromTerminalFolder) {
    TempDir dir;
    const std::string from = dir.path() + "/From/";
    fs::create_directories(from + "Sub");
    const TestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    EXPECT_EQ(ResultFilePath(from, "a.csv", "", kDefaults, clock, "x"), from + "a.csv");
    EXPECT_EQ(ResultFilePath(from, "a.csv", "sub\\[ClientName].csv", kDefaults, clock, "Dock1"),
              from + "Sub/Dock1.csv");
    const struct {
        std::string filename;
        std::string customname;
        std::string clientName;
    } hostile[] = {
        {"../a.csv", "", ""},
        {"/etc/passwd", "", ""},
        {"", "", ""},
        {"a.csv", "../x.csv", ""},
        {"a.csv", "[ClientName]", "../../x"},
        {"a.csv", "[ClientName]", ".."},
        {"a.csv", "C:\\x", ""},
    };
    for (const auto& h : hostile)
        EXPECT_THROW(ResultFilePath(from, h.filename, h.customname, kDefaults, clock, h.clientName),
                     ConfinementError)
            << h.filename << " " << h.customname << " " << h.clientName;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ResultFile, AppendsOnANewLineWithBackups) {
    TempDir dir;
    const std::string from = dir.path() + "/";
    const std::string result = from + "orders.csv";
    const TestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    std::mutex lock;
    std::vector<std::string> log;
    const LogLine logLine = [&log](const std::string& line) { log.push_back(line); };

    // A new file; no backup.
    AppendToResultFile(lock, from, result, from, "orders.csv", "1\r\n", clock, logLine);
    EXPECT_EQ(ReadAll(result), "1\r\n");
    EXPECT_EQ(log, (std::vector<std::string>{"Move records to " + result, "OK"}));

    // A last line without its break is ended before the rows; without the
    // folder "backup" no backup is made.
    WriteFile(result, "1\r\n2");
    log.clear();
    AppendToResultFile(lock, from, result, from, "orders.csv", "3\r\n", clock, logLine);
    EXPECT_EQ(ReadAll(result), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(log.front(),
              "Backup " + result + " to " + from + "backup/2024-03-05 14-07-09 orders.csv");

    // Two backups within one second keep both contents.
    fs::create_directory(from + "Backup");
    AppendToResultFile(lock, from, result, from, "sub\\orders.csv", "4\r\n", clock, logLine);
    AppendToResultFile(lock, from, result, from, "sub\\orders.csv", "5\r\n", clock, logLine);
    EXPECT_EQ(Names(from + "Backup"),
              (std::set<std::string>{"2024-03-05 14-07-09 orders.csv",
                                     "2024-03-05 14-07-09 (2) orders.csv"}));
    EXPECT_EQ(ReadAll(from + "Backup/2024-03-05 14-07-09 orders.csv"), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(ReadAll(from + "Backup/2024-03-05 14-07-09 (2) orders.csv"), "1\r\n2\r\n3\r\n4\r\n");
    EXPECT_EQ(ReadAll(result), "1\r\n2\r\n3\r\n4\r\n5\r\n");

    // A file that cannot be created: the I/O error, and the lock is free.
    EXPECT_THROW(
        AppendToResultFile(lock, from, from + "none/x.csv", from, "x.csv", "1\r\n", clock, logLine),
        std::system_error);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Rows that cannot be written whole are not written at all: a part would be
// taken for whole rows.
TEST(ResultFile, AFailedAppendLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string result = dir.path() + "/orders.csv";
    WriteFile(result, "1\r\n");
    const TestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    std::mutex lock;
    const LogLine ignore = [](const std::string&) {};

    // Files of this process may not grow past 1024 bytes while this runs
    // (room for the journal, not for the rows).
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string rows(2000, 'x');
    bool threw = false;
    try {
        AppendToResultFile(lock, dir.path() + "/", result, dir.path() + "/", "orders.csv", rows,
                           clock, ignore);
    } catch (const std::system_error&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadAll(result), "1\r\n");
}

// All appends of a request or none: a failure at the second file takes the
// rows of the first back out (and a file that the request created goes).
TEST(ResultFile, AppendsOfOneRequestSucceedOrFailTogether) {
    TempDir dir;
    const std::string from = dir.path() + "/";
    WriteFile(from + "b.csv", "old\r\n");
    const TestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    std::mutex lock;
    const LogLine ignore = [](const std::string&) {};

    const std::string big(2000, 'x');
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024; // room for the journal, not for the rows
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        AppendToResultFiles(lock, from,
                            {{from + "a.csv", "a.csv", "1\r\n"},
                             {from + "b.csv", "b.csv", "2\r\n"},
                             {from + "b.csv", "b.csv", big}},
                            from, clock, ignore);
    } catch (const std::system_error&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(Names(from), (std::set<std::string>{"b.csv"}));
    EXPECT_EQ(ReadAll(from + "b.csv"), "old\r\n");

    AppendToResultFiles(lock, from,
                        {{from + "a.csv", "a.csv", "1\r\n"}, {from + "b.csv", "b.csv", "2\r\n"}},
                        from, clock, ignore);
    EXPECT_EQ(ReadAll(from + "a.csv"), "1\r\n");
    EXPECT_EQ(ReadAll(from + "b.csv"), "old\r\n2\r\n");
    EXPECT_EQ(Names(from), (std::set<std::string>{"a.csv", "b.csv"}));
}

// Rows written in blocks: a failure after some blocks takes those back out,
// of an existing file and of one that the append created.
TEST(ResultFile, AFailureInALaterBlockLeavesTheFilesAsTheyWere) {
    TempDir dir;
    const std::string from = dir.path() + "/";
    WriteFile(from + "old.csv", "1\r\n");
    const TestClock clock(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    std::mutex lock;
    const LogLine ignore = [](const std::string&) {};
    const RowBlocks failing = [](const std::function<void(std::string_view)>& write) {
        write("2\r\n");
        write("3\r\n");
        throw std::system_error(EIO, std::generic_category(), "Cannot read the rows");
    };
    for (const std::string name : {"old.csv", "new.csv"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(AppendToResultFiles(lock, from, {{from + name, name, {}, failing}}, from,
                                         clock, ignore),
                     std::system_error);
        EXPECT_EQ(Names(from), (std::set<std::string>{"old.csv"}));
        EXPECT_EQ(ReadAll(from + "old.csv"), "1\r\n");
    }
    const RowBlocks blocks = [](const std::function<void(std::string_view)>& write) {
        write("2\r");
        write("\n3\r\n");
    };
    AppendToResultFiles(lock, from, {{from + "old.csv", "old.csv", {}, blocks}}, from, clock,
                        ignore);
    EXPECT_EQ(ReadAll(from + "old.csv"), "1\r\n2\r\n3\r\n");
}

// A crash between the journal and its removal: the next start (or the next
// append) cuts every file back as it was before, removes a file that the
// cut-off appends created, and leaves alone a file that is another one now.
TEST(ResultFile, AJournalLeftByACrashIsUndone) {
    TempDir dir;
    const std::string data = dir.path() + "/";
    const std::string journalPath = ResultJournalPath(data);
    const AppendJournal journal(journalPath);
    WriteFile(data + "kept.csv", "1\r\n");
    WriteFile(data + "replaced.csv", "r\r\n");
    const auto append = [](const std::string& path, bool create, const std::string& rows) {
        const UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | (create ? O_CREAT : 0), 0644));
        EXPECT_TRUE(fd);
        AppendJournalEntry entry = JournalEntryOf(path, fd.get(), create);
        WriteAllToFd(fd.get(), rows, path);
        return entry;
    };
    std::vector<AppendJournalEntry> entries{
        append(data + "kept.csv", false, "2\r\n3"), append(data + "new.csv", true, "4\r\n"),
        append(data + "replaced.csv", false, "5\r\n"), append(data + "gone.csv", true, "6\r\n")};
    journal.Record(entries);
    fs::remove(data + "gone.csv");
    // Renamed, not removed: the new file must not get the old one's inode.
    fs::rename(data + "replaced.csv", data + "replaced.old");
    WriteFile(data + "replaced.csv", "another file, longer than before\r\n");

    const std::vector<std::string> lines = RecoverResultFileAppends(data);
    EXPECT_EQ(ReadAll(data + "kept.csv"), "1\r\n");
    EXPECT_FALSE(fs::exists(data + "new.csv"));
    EXPECT_EQ(ReadAll(data + "replaced.csv"), "another file, longer than before\r\n");
    EXPECT_FALSE(fs::exists(journalPath));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Cut back " + data + "kept.csv to 3 bytes after an interrupted append",
                         "Removed " + data + "new.csv, which an interrupted append had created",
                         "Left " + data + "replaced.csv as it is: it is another file now"}));
    EXPECT_TRUE(RecoverResultFileAppends(data).empty());

    // Left by a failed cut-back, a journal is undone before the next rows.
    entries = {append(data + "kept.csv", false, "half")};
    journal.Record(entries);
    std::mutex lock;
    std::vector<std::string> log;
    AppendToResultFile(lock, data, data + "kept.csv", data, "kept.csv", "7\r\n",
                       TestClock(EncodeDateTime(2024, 3, 5)),
                       [&log](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(ReadAll(data + "kept.csv"), "1\r\n7\r\n");
    EXPECT_EQ(log.front(), "Cut back " + data + "kept.csv to 3 bytes after an interrupted append");
    EXPECT_FALSE(fs::exists(journalPath));

    // A journal that is no journal is removed, with a line that says so.
    WriteFile(journalPath, "ferro-append-journal 1\n0 1 2 3 99\n/x");
    EXPECT_EQ(RecoverResultFileAppends(data),
              std::vector<std::string>{"Removed the unreadable journal " + journalPath});
    EXPECT_FALSE(fs::exists(journalPath));
}

TEST(ResultFile, StampsAndFolders) {
    EXPECT_EQ(CopyStamp(EncodeDateTime(2024, 12, 31, 23, 59, 58, 999)), "2024-12-31 23-59-58");
    TempDir dir;
    EXPECT_EQ(FromTerminalFolder(dir.path()), dir.path() + "/");
    try {
        FromTerminalFolder(dir.path() + "/gone/");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), dir.path() + "/gone/ does not exist.");
    }
    EXPECT_THROW(FromTerminalFolder(std::string()), std::runtime_error);
}

} // namespace
} // namespace ferro

#include "server/commands/result_files.h"
#include "shared/platform/confine.h"
#include "test_support.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>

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
    AppendToResultFile(lock, result, from, "orders.csv", "1\r\n", clock, logLine);
    EXPECT_EQ(ReadAll(result), "1\r\n");
    EXPECT_EQ(log, (std::vector<std::string>{"Move records to " + result, "OK"}));

    // A last line without its break is ended before the rows; without the
    // folder "backup" no backup is made.
    WriteFile(result, "1\r\n2");
    log.clear();
    AppendToResultFile(lock, result, from, "orders.csv", "3\r\n", clock, logLine);
    EXPECT_EQ(ReadAll(result), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(log.front(),
              "Backup " + result + " to " + from + "backup/2024-03-05 14-07-09 orders.csv");

    // Two backups within one second keep both contents.
    fs::create_directory(from + "Backup");
    AppendToResultFile(lock, result, from, "sub\\orders.csv", "4\r\n", clock, logLine);
    AppendToResultFile(lock, result, from, "sub\\orders.csv", "5\r\n", clock, logLine);
    EXPECT_EQ(Names(from + "Backup"),
              (std::set<std::string>{"2024-03-05 14-07-09 orders.csv",
                                     "2024-03-05 14-07-09 (2) orders.csv"}));
    EXPECT_EQ(ReadAll(from + "Backup/2024-03-05 14-07-09 orders.csv"), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(ReadAll(from + "Backup/2024-03-05 14-07-09 (2) orders.csv"), "1\r\n2\r\n3\r\n4\r\n");
    EXPECT_EQ(ReadAll(result), "1\r\n2\r\n3\r\n4\r\n5\r\n");

    // A file that cannot be created: the I/O error, and the lock is free.
    EXPECT_THROW(
        AppendToResultFile(lock, from + "none/x.csv", from, "x.csv", "1\r\n", clock, logLine),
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

    // Files of this process may not grow past 64 bytes while this runs.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string rows(100, 'x');
    bool threw = false;
    try {
        AppendToResultFile(lock, result, dir.path() + "/", "orders.csv", rows, clock, ignore);
    } catch (const std::system_error&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadAll(result), "1\r\n");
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

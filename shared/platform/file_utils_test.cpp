/*
 * Tests for the file helpers, run against temporary folders. FileTreeTest builds a small tree with
 * hidden entries, a sub-folder chain and a folder link, and the tests check listing order, the
 * hidden and link rules, attribute packing, clamping and error codes. The last two tests check
 * that every reader refuses entries that are no regular file and stops at the size a file had when
 * opened. EnvGuard switches environment variables, TZ among them, for a single scope. SetMtime
 * fixes last-write times in UTC so that packed dates can be compared exactly.
 */
#include "shared/platform/file_utils.h"
#include "shared/platform/measured_file.h"
#include "shared/platform/text_line_reader.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and restores it afterwards.
class EnvGuard {
public:
    // The old value is saved before the change so the destructor can put it back; a null value
    // unsets the variable. tzset is called so that a changed TZ takes effect for later local-time
    // conversions in this process.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        ::tzset();
    }
    // Copying is deleted so that only one guard restores the variable.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    // Restores the saved value, an empty one included, or unsets the variable when it had none
    // before.
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
        ::tzset();
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// Sets a file's last-write time to a UTC date and time.
void SetMtime(const std::string& path, int year, int month, int day, int hour, int minute,
              int second) {
    // Zero-initialised so that every unset field, such as tm_isdst, is 0; timegm reads the fields
    // as UTC whatever TZ is.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Access and modification times are both set to the same second, with no nanoseconds.
    struct timespec times[2] = {{::timegm(&tm), 0}, {::timegm(&tm), 0}};
    // An ASSERT in a void helper returns only from the helper, not from the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(FileUtils, CommonAppDataAndDataFolder) {
    TempDir temp;
    {
        // The trailing slash in the variable is expected to be dropped from the special folder
        // path.
        EnvGuard env("KESTRUM_COMMON_APPDATA", (temp.path() + "/").c_str());
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), temp.path());
        // A folder number the function does not know gives an empty path.
        EXPECT_EQ(GetSpecialFolderPath(26), "");
        struct Case {
            const char* sub;
            std::string expected;
        };
        // Backslashes become slashes, any run of trailing delimiters becomes one, and an empty Sub
        // still ends in "/".
        const Case cases[] = {
            {"Kestrum\\Ferrolink", temp.path() + "/Kestrum/Ferrolink/"},
            {"Kestrum\\Ferrolink\\", temp.path() + "/Kestrum/Ferrolink/"},
            {"Kestrum/Ferrolink//", temp.path() + "/Kestrum/Ferrolink/"},
            {"", temp.path() + "/"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(GetCommonAppDataPath(c.sub), c.expected) << c.sub;
        EXPECT_EQ(DataFolderPath(), temp.path() + "/Kestrum/Ferrolink/");
    }
    // An unset variable and an empty one both fall back to /var/lib; the cast lets the braced list
    // deduce const char*.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        EnvGuard env("KESTRUM_COMMON_APPDATA", unset);
        EXPECT_EQ(DataFolderPath(), "/var/lib/Kestrum/Ferrolink/");
    }
}

TEST(FileUtils, MatchesMask) {
    struct Case {
        const char* name;
        const char* mask;
        bool expected;
    };
    // The multibyte cases check that matching counts characters, not bytes; an empty mask matches
    // nothing.
    const Case cases[] = {
        {"readme", "*.*", true},
        {".hidden", "*.*", true},
        {"Data.CSV", "*.csv", true},
        {"data.csvx", "*.csv", false},
        {"a.b.c", "*.c", true},
        {"log1.txt", "log?.txt", true},
        {"log12.txt", "log?.txt", false},
        {"\xC4\x8D"
         ".txt",
         "?.TXT", true}, // "?" is one character, not one byte
        {"\xC5\xBD"
         "ABA.ini",
         "\xC5\xBE"
         "aba.*",
         true},
        {"abc", "abc.*", true}, // a trailing ".*" is optional
        {"abcd", "abc.*", false},
        {"x", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.expected) << c.name << " ~ " << c.mask;
}

// Each test gets a fresh tree under its own TempDir: a.txt (5 bytes), B.TXT, .hidden.txt, noext,
// sub/d.txt, sub/deeper/e.txt, the hidden folder .hid holding f.txt, and link pointing at sub.
class FileTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root + "/sub/deeper");
        fs::create_directories(root + "/.hid");
        WriteFile(root + "/a.txt", "12345");
        WriteFile(root + "/B.TXT", "");
        WriteFile(root + "/.hidden.txt", "");
        WriteFile(root + "/noext", "");
        WriteFile(root + "/sub/d.txt", "");
        WriteFile(root + "/sub/deeper/e.txt", "");
        WriteFile(root + "/.hid/f.txt", "");
        fs::create_directory_symlink("sub", root + "/link");
    }
    // temp must be declared before root, because root's initialiser reads temp.path() and members
    // are initialised in declaration order.
    TempDir temp;
    const std::string root = temp.path();
};

TEST_F(FileTreeTest, FindFilesListsHiddenFilesButSkipsHiddenAndLinkedFolders) {
    std::vector<std::string> list{"kept"};
    // Byte order puts "." before upper case and upper case before lower case. "kept" stays because
    // List is only appended to, and the count covers only the new entries.
    EXPECT_EQ(FindFiles("*.txt", root, false, list, false), 3);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", ".hidden.txt", "B.TXT", "a.txt"}));

    list.clear();
    // The trailing "/" is not doubled. Only the 3 top-level files plus d.txt and e.txt count,
    // because .hid and link are not entered.
    EXPECT_EQ(FindFiles("*.TXT", root + "/", true, list, true), 5); // total over all levels
    EXPECT_EQ(list,
              (std::vector<std::string>{root + "/.hidden.txt", root + "/B.TXT", root + "/a.txt",
                                        root + "/sub/d.txt", root + "/sub/deeper/e.txt"}));

    list.clear();
    // .hidden.txt, B.TXT, a.txt and noext make 4; sub, .hid and link are folders and are never
    // counted.
    EXPECT_EQ(FindFiles("*.*", root, false, list, false), 4); // "noext" too; folders never
    list.clear();
    // "SUB" finds "sub", and the path reports the name as it is on disk.
    EXPECT_EQ(FindFiles("*.txt", root + "/SUB", true, list, true), 2); // folder case ignored
    EXPECT_EQ(list.front(), root + "/sub/d.txt");

    list.clear();
    // A missing folder and an empty Dir both append nothing.
    EXPECT_EQ(FindFiles("*.*", root + "/missing", true, list, false), 0);
    EXPECT_EQ(FindFiles("*.*", "", true, list, false), 0); // never the root of the disk
    EXPECT_TRUE(list.empty());
}

TEST_F(FileTreeTest, FindFilesAttributes) {
    // With TZ set to UTC, the local time the packing uses equals the UTC time SetMtime writes.
    EnvGuard tz("TZ", "UTC");
    SetMtime(root + "/a.txt", 2021, 3, 4, 5, 6, 7);
    ::chmod((root + "/a.txt").c_str(), 0444);

    std::vector<std::string> list;
    std::vector<TFileAttributesObject> attributes;
    EXPECT_EQ(FindFiles("*.txt", root, false, list, false, &attributes), 3);
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0].Attr, faArchive | faHidden); // .hidden.txt
    // Attributes follow list order, so index 0 is .hidden.txt and index 2 is a.txt, read-only
    // after chmod 0444 removed every write bit.
    EXPECT_EQ(attributes[2].Attr, faArchive | faReadOnly);
    // The size is 5 from "12345". In the packed value below, the year counts from 1980 (2021 gives
    // 41) and seconds are stored halved (7 gives 3, which reads back as 6).
    EXPECT_EQ(attributes[2].Size, 5);
    // 2021-03-04 05:06:06, packed: date in the high word, time in the low word.
    EXPECT_EQ(attributes[2].Time, (41 << 9 | 3 << 5 | 4) << 16 | (5 << 11 | 6 << 5 | 3));
}

// The same files as FindFiles with full paths, each with its status; a
// symbolic link gives its target's.
TEST_F(FileTreeTest, FindFileStatsListsAsFindFiles) {
    // z.txt sorts last, and its status is its target's, so its inode equals a.txt's.
    fs::create_symlink("a.txt", root + "/z.txt");
    std::vector<std::string> list;
    FindFiles("*.txt", root + "/", false, list, true);
    const std::vector<FoundFile> found = FindFileStats("*.txt", root + "/");
    ASSERT_EQ(found.size(), list.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].Path, list[i]);
    // Index 2 is a.txt, after .hidden.txt and B.TXT.
    EXPECT_EQ(found[2].Path, root + "/a.txt");
    EXPECT_EQ(found[2].Status.st_size, 5);
    EXPECT_EQ(found.back().Path, root + "/z.txt");
    EXPECT_EQ(found.back().Status.st_ino, found[2].Status.st_ino);
    EXPECT_TRUE(FindFileStats("*.*", root + "/missing").empty());
    EXPECT_TRUE(FindFileStats("*.*", "").empty());
}

TEST_F(FileTreeTest, GetSubDirectories) {
    std::vector<std::string> list;
    // link sorts before sub in byte order, and .hid is left out, which gives 3.
    EXPECT_EQ(GetSubDirectories(root, true, list), 3);
    // The link is listed but not entered; the hidden folder is left out.
    EXPECT_EQ(list,
              (std::vector<std::string>{root + "/link", root + "/sub", root + "/sub/deeper"}));
    list.clear();
    // Without recursion only link and sub are listed; the missing folder then adds nothing to the
    // count.
    EXPECT_EQ(GetSubDirectories(root + "/", false, list), 2);
    EXPECT_EQ(GetSubDirectories(root + "/missing", true, list), 0);
}

TEST_F(FileTreeTest, GetFileInfo) {
    EnvGuard tz("TZ", "UTC");
    SetMtime(root + "/a.txt", 2021, 3, 4, 5, 6, 7);

    TFileAttributes info;
    // The lookup ignores case, and Name is the on-disk spelling.
    GetFileInfo(root + "/A.TXT", info); // the name's case is ignored
    EXPECT_EQ(info.Name, "a.txt");
    EXPECT_EQ(info.Size, 5);
    EXPECT_EQ(info.Attr, faArchive);
    EXPECT_DOUBLE_EQ(info.Time, EncodeDateTime(2021, 3, 4, 5, 6, 6)); // two-second resolution

    // Wildcards in the name part take the first match, d.txt being the only one in sub.
    GetFileInfo(root + "/sub/*.t?t", info);
    EXPECT_EQ(info.Name, "d.txt");
    // A folder carries the folder and hidden bits without the archive bit, and reports size 0.
    GetFileInfo(root + "/.hid", info);
    EXPECT_EQ(info.Attr, faDirectory | faHidden);
    EXPECT_EQ(info.Size, 0);

    // For each path that matches nothing (a missing file, mask or folder, a path ending in "/", an
    // empty path), Name, Time and Size must keep these sentinel values.
    const TFileAttributes before{12.5, 7, faArchive, "before"};
    for (const std::string& path : {root + "/nothing.txt", root + "/*.none", root + "/none/a.txt",
                                    root + "/", std::string()}) {
        info = before;
        GetFileInfo(path, info);
        EXPECT_EQ(info.Name, "before") << path;
        EXPECT_EQ(info.Time, 12.5);
        EXPECT_EQ(info.Size, 7);
    }
}

TEST_F(FileTreeTest, SizeOfAFileOver2GiBIsClamped) {
    const std::string path = root + "/big.bin";
    WriteFile(path, "");
    // A sparse 3 GiB file costs no disk space; the 32-bit Size is clamped to INT32_MAX instead of
    // wrapping.
    fs::resize_file(path, 3ull << 30); // sparse
    TFileAttributes info;
    GetFileInfo(path, info);
    EXPECT_EQ(info.Size, INT32_MAX);
}

TEST(FileUtils, PackedFileDates) {
    struct Case {
        TDateTime time;
        TDateTime expected; // after the round trip
    };
    // Seconds round down to even (59 to 58), the leap day survives, and times outside 1980 to 2107
    // clamp to the first or last representable moment.
    const Case cases[] = {
        {EncodeDateTime(2024, 2, 29, 23, 59, 59), EncodeDateTime(2024, 2, 29, 23, 59, 58)},
        {EncodeDateTime(1980, 1, 1), EncodeDateTime(1980, 1, 1)},
        {EncodeDateTime(1970, 6, 1), EncodeDateTime(1980, 1, 1)},               // clamped
        {EncodeDateTime(2200, 1, 1), EncodeDateTime(2107, 12, 31, 23, 59, 58)}, // clamped
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FileDateToDateTime(DateTimeToFileDate(c.time)), c.expected) << c.time;
    // A packed 0 has day and month 0, which is no valid date.
    EXPECT_EQ(FileDateToDateTime(0), 0); // day and month 0 are not a date
}

TEST(FileUtils, ExtractFileNameWithoutExt) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Both separators count, and only the last extension is removed. A leading-dot name gives an
    // empty result, and a dot in a folder name is ignored. "C:" is dropped as a drive prefix,
    // while the colon in "12:30" stays.
    const Case cases[] = {
        {"/apps/Demo.kes", "Demo"},
        {"C:\\Apps\\Demo.kes", "Demo"},
        {"a\\b/c.tar.gz", "c.tar"},
        {"Demo", "Demo"},
        {".profile", ""},
        {"dir.d/file", "file"},
        {"C:Demo.kes", "Demo"},
        {"12:30.log", "12:30"},
        {"", ""},
        {"/apps/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileNameWithoutExt(c.path), c.expected) << c.path;
}

TEST(FileUtils, DeleteFileError) {
    TempDir temp;
    const std::string file = temp.path() + "/Old.log";
    WriteFile(file, "x");
    fs::create_directory(temp.path() + "/folder");

    // Deleting through a differently cased name removes Old.log.
    EXPECT_EQ(DeleteFileError(temp.path() + "/old.LOG"), 0); // the name's case is ignored
    EXPECT_FALSE(fs::exists(file));
    // The second delete finds no file (2), a missing folder in the path gives 3, and a folder
    // gives 5 and is left in place.
    EXPECT_EQ(DeleteFileError(file), 2);
    EXPECT_EQ(DeleteFileError(temp.path() + "/none/x.log"), 3);
    EXPECT_EQ(DeleteFileError(temp.path() + "/folder"), 5);
    EXPECT_TRUE(fs::is_directory(temp.path() + "/folder"));

    // A folder with mode 0555 forbids removing its entries, so EACCES maps to 5. The mode is reset
    // so the temporary folder can be cleaned up.
    if (::geteuid() != 0) { // the superuser may delete anything
        WriteFile(temp.path() + "/folder/locked", "x");
        ::chmod((temp.path() + "/folder").c_str(), 0555);
        EXPECT_EQ(DeleteFileError(temp.path() + "/folder/locked"), 5);
        ::chmod((temp.path() + "/folder").c_str(), 0755);
    }

    struct Case {
        int error;
        int expected;
    };
    // EXDEV is not in the mapped list, so it falls to the default 31.
    const Case cases[] = {{ENOENT, 2}, {ENOTDIR, 3},        {EACCES, 5},   {EPERM, 5},
                          {EISDIR, 5}, {EBUSY, 32},         {ETXTBSY, 32}, {EROFS, 5},
                          {EIO, 1117}, {ENAMETOOLONG, 206}, {EXDEV, 31}};
    for (const Case& c : cases)
        EXPECT_EQ(WindowsErrorFromErrno(c.error), c.expected) << c.error;
}

// Every reader of files opens them the one way: a FIFO without a writer, a
// link to a device or a folder is refused at once, never waited on or read
// without end, with the error that names it.
TEST(FileUtils, EveryReaderRefusesWhatIsNoRegularFile) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.csv";
    const std::string device = dir.path() + "/zero.csv";
    const std::string folder = dir.path() + "/folder.csv";
    // A blocking open of this FIFO would wait for a writer, and the link to /dev/zero would read
    // without end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    fs::create_directory(folder);
    const CodePage codePage;
    const std::pair<const char*, std::function<void(const std::string&)>> readers[] = {
        {"ReadWholeFile", [](const std::string& path) { ReadWholeFile(path); }},
        {"ReadFileIfExists", [](const std::string& path) { ReadFileIfExists(path); }},
        {"MeasuredFileReader", [](const std::string& path) { MeasuredFileReader reader(path); }},
        {"TextLineReader",
         [&codePage](const std::string& path) { TextLineReader reader(path, codePage); }},
    };
    // Every reader is tried on every path. Returning normally records a failure, and any other
    // exception type escapes and fails the test.
    for (const auto& [name, read] : readers) {
        for (const std::string& path : {fifo, device, folder}) {
            SCOPED_TRACE(std::string(name) + " " + path);
            try {
                read(path);
                ADD_FAILURE() << "read";
            } catch (const NotRegularFileError& e) {
                EXPECT_EQ(std::string(e.what()), "Not a regular file \"" + path + "\"");
                // Only the folder gives EISDIR; the FIFO and the device link give EINVAL.
                EXPECT_EQ(e.code().value(), path == folder ? EISDIR : EINVAL);
            }
        }
    }
}

// A reader reads no further than the size the file had when opened: bytes
// appended meanwhile are not part of what it gives.
TEST(FileUtils, ReadersStopAtTheSizeTheFileHadWhenOpened) {
    TempDir dir;
    const std::string path = dir.path() + "/t.csv";
    WriteFile(path, "a\r\nb\r\n");
    // Both file and lines are opened before the append, so each holds the 6-byte status.
    const RegularFile file = OpenRegularFile(path);
    TextLineReader lines(path, CodePage());
    // The temporary stream is closed at the end of the statement, so "c\r\n" is on disk before the
    // reads.
    std::ofstream(path, std::ios::app) << "c\r\n";
    EXPECT_EQ(ReadRegularFile(file, path), "a\r\nb\r\n");
    std::vector<std::string> read;
    // NextRaw yields each line without its CRLF.
    for (std::string_view line; lines.NextRaw(line);)
        read.emplace_back(line);
    EXPECT_EQ(read, (std::vector<std::string>{"a", "b"}));
    // A fresh open sees the new 9-byte size.
    EXPECT_EQ(ReadWholeFile(path), "a\r\nb\r\nc\r\n");
}

} // namespace
} // namespace ferro

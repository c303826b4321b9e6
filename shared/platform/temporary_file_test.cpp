/*
 * Tests TemporaryFile and the functions beside it, each in a fresh TempDir. The tests check that
 * an unpublished file vanishes and that publishing never overwrites. They also check that
 * PublishUnique counts names up and that CopyFrom copies a file of several megabytes. The last
 * test checks that temporary files are recognized by name, left out of listings and removed only
 * when stale and within depth.
 */
#include "shared/platform/file_utils.h"
#include "shared/platform/temporary_file.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// Entry names of one folder, not recursive, hidden ones included, so any leftover temporary file
// shows up.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(TemporaryFile, IsSeenOnlyWhenNamedAndNeverReplacesAFile) {
    TempDir dir;
    const std::string target = dir.path() + "/a.txt";
    {
        TemporaryFile abandoned(dir.path());
        abandoned.Write("half");
    }
    // The unpublished object removed its file when it went out of scope.
    EXPECT_TRUE(Names(dir.path()).empty());

    WriteFile(target, "old");
    TemporaryFile file(dir.path());
    file.Write("new");
    // The target exists, so the old content stays and the same object can still be published under
    // a free name.
    EXPECT_FALSE(file.PublishNoReplace(target));
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_TRUE(file.PublishNoReplace(dir.path() + "/b.txt"));
    EXPECT_EQ(ReadAll(dir.path() + "/b.txt"), "new");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.txt", "b.txt"}));
    // mkostemp fails in a folder that does not exist, so construction throws.
    EXPECT_THROW(TemporaryFile(dir.path() + "/missing"), std::system_error);
}

// Copies made within the same second get names of their own.
TEST(TemporaryFile, UniqueNamesCountUp) {
    TempDir dir;
    const std::string folder = dir.path() + "/";
    std::vector<std::string> given;
    for (int i = 0; i < 3; ++i) {
        TemporaryFile file(dir.path());
        file.Write(std::to_string(i));
        given.push_back(file.PublishUnique(folder, "2024-03-05 10-00-00", "rows.csv"));
    }
    EXPECT_EQ(given, (std::vector<std::string>{folder + "2024-03-05 10-00-00 rows.csv",
                                               folder + "2024-03-05 10-00-00 (2) rows.csv",
                                               folder + "2024-03-05 10-00-00 (3) rows.csv"}));
    EXPECT_EQ(ReadAll(given[2]), "2");
}

TEST(TemporaryFile, CopiesAWholeFile) {
    TempDir dir;
    std::string content;
    // Over 3 MiB, more than the 1 MiB read block, so a read-and-write copy takes several rounds;
    // the CR LF bytes must arrive unchanged.
    for (int i = 0; content.size() < 3u << 20; ++i)
        content += "line " + std::to_string(i) + "\r\n";
    WriteFile(dir.path() + "/src", content);
    TemporaryFile file(dir.path());
    file.CopyFrom(dir.path() + "/src");
    ASSERT_TRUE(file.PublishNoReplace(dir.path() + "/copy"));
    EXPECT_EQ(ReadAll(dir.path() + "/copy"), content);
    TemporaryFile other(dir.path());
    EXPECT_THROW(other.CopyFrom(dir.path() + "/missing"), std::system_error);
}

// Temporary files are never content: every listing passes over them, and
// those that a crash left behind go at the next start, while a file that is
// being written right now (newer than the start) stays.
TEST(TemporaryFile, ListingsSkipThemAndStaleOnesAreRemoved) {
    // The bare prefix with six characters, the prefix with a hint, and the old form.
    for (const char* name :
         {".ferro-tmp-AbC123", ".ferro-tmp-app.kesxxx-AbC123", ".Ferrolink.ini.tmp-x1Y2z3"})
        EXPECT_TRUE(IsTemporaryFileName(name)) << name;
    // Rejected: no leading dot; hidden but of neither form; the marker without a leading dot;
    // nothing before a five-character tail; and the empty name.
    for (const char* name : {"ferro-tmp-AbC123", ".hidden", "a.tmp-AbC123", ".tmp-AbC12", ""})
        EXPECT_FALSE(IsTemporaryFileName(name)) << name;

    TempDir dir;
    fs::create_directories(dir.path() + "/sub/.hidden");
    WriteFile(dir.path() + "/app.kesxxx", "app");
    WriteFile(dir.path() + "/.Ferrolink.ini.tmp-x1Y2z3", "old form");
    WriteFile(dir.path() + "/sub/.hidden/.ferro-tmp-AbC123", "deep");
    // The link to sub must not be followed, or sub's stale files would be counted twice.
    fs::create_symlink(dir.path() + "/sub", dir.path() + "/link");
    {
        TemporaryFile abandoned(dir.path() + "/sub");
        abandoned.Write("cut off");
        std::vector<std::string> listed;
        // The listing is expected to return only app.kesxxx, with temporary files at every depth
        // left out.
        FindFiles("*.*", dir.path(), true, listed, false);
        EXPECT_EQ(listed, std::vector<std::string>{"app.kesxxx"});
        EXPECT_TRUE(FindFileStats("*", dir.path() + "/sub").empty());
        const std::string kept = abandoned.path();
        // As a crash would leave it: the object never ends.
        fs::copy_file(kept, dir.path() + "/sub/.ferro-tmp-left-XyZ987");
    }
    // An hour back is older than `start`. app.kesxxx is old too, but its name keeps it.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {"/.Ferrolink.ini.tmp-x1Y2z3", "/sub/.hidden/.ferro-tmp-AbC123",
                             "/sub/.ferro-tmp-left-XyZ987", "/app.kesxxx"})
        fs::last_write_time(dir.path() + name, past);
    std::string fresh;
    // Written after `start`, so it must survive both removals.
    const UniqueFd writing = CreateTemporaryFile(dir.path(), "now", fresh);

    const auto start = std::chrono::system_clock::now() - std::chrono::minutes(1);
    // Only as deep as asked: here the folder itself.
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path(), start, 0), 1);
    // The two files in sub and sub/.hidden remain; the one already removed is not counted again.
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path(), start), 2);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"app.kesxxx", "sub", "link",
                                                        fs::path(fresh).filename().string()}));
    EXPECT_TRUE(Names(dir.path() + "/sub/.hidden").empty());
    // A missing folder gives 0 rather than an exception.
    EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path() + "/missing", start), 0);
}

} // namespace
} // namespace ferro

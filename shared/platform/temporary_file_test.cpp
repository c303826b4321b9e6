#include "shared/platform/temporary_file.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace ferro {
namespace {

namespace fs = std::filesystem;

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
    EXPECT_TRUE(Names(dir.path()).empty());

    WriteFile(target, "old");
    TemporaryFile file(dir.path());
    file.Write("new");
    EXPECT_FALSE(file.PublishNoReplace(target));
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_TRUE(file.PublishNoReplace(dir.path() + "/b.txt"));
    EXPECT_EQ(ReadAll(dir.path() + "/b.txt"), "new");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.txt", "b.txt"}));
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

} // namespace
} // namespace ferro

#include "server/protocol/folder_listings.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// A listing is built again after any change in its folder, and only then.
TEST(FolderListings, BuiltAgainOnlyAfterAChange) {
    TempDir dir;
    const std::string folder = dir.path() + "/images";
    fs::create_directories(folder);
    WriteFile(folder + "/a.png", "a");
    FolderListings listings;
    int builds = 0;
    const auto get = [&] {
        return *listings.Get(folder, "", [&] {
            ++builds;
            std::string names;
            for (const auto& entry : fs::directory_iterator(folder))
                names +=
                    entry.path().filename().string() + ":" + ReadAll(entry.path().string()) + ",";
            return names;
        });
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"written", [&] { WriteFile(folder + "/a.png", "b"); }},
        {"created", [&] { WriteFile(folder + "/c.png", "c"); }},
        {"renamed", [&] { fs::rename(folder + "/c.png", folder + "/d.png"); }},
        {"removed", [&] { fs::remove(folder + "/d.png"); }},
        {"touched", [&] { fs::last_write_time(folder + "/a.png", fs::file_time_type{}); }},
    };
    EXPECT_EQ(get(), "a.png:a,");
    EXPECT_EQ(get(), "a.png:a,");
    EXPECT_EQ(builds, 1);
    // A remembered answer is the one text, shared.
    const auto same = [&] { return listings.Get(folder, "", [] { return std::string(); }); };
    EXPECT_EQ(same().get(), same().get());
    // Another answer of the same folder is its own, and forgotten with it.
    int otherBuilds = 0;
    const auto other = [&] {
        return *listings.Get(folder, "count", [&] { return std::to_string(++otherBuilds); });
    };
    EXPECT_EQ(other(), "1");
    EXPECT_EQ(other(), "1");
    EXPECT_EQ(get(), "a.png:a,");
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const int before = builds;
        const int otherBefore = otherBuilds;
        c.change();
        get();
        EXPECT_EQ(builds, before + 1);
        get();
        EXPECT_EQ(builds, before + 1);
        EXPECT_EQ(other(), std::to_string(otherBefore + 1));
        EXPECT_EQ(other(), std::to_string(otherBefore + 1));
    }
    EXPECT_EQ(get(), "a.png:b,");
}

// A path that names another folder now (a parent moved away and a new
// folder made in its place) sends no event to the old folder's watch; the
// answer of the old folder is not given for it.
TEST(FolderListings, APathThatNamesAnotherFolderIsListedAgain) {
    TempDir dir;
    const std::string app = dir.path() + "/app";
    const std::string folder = app + "/images";
    fs::create_directories(folder);
    WriteFile(folder + "/a.png", "a");
    FolderListings listings;
    const auto get = [&] {
        return *listings.Get(folder, "", [&] {
            std::string names;
            for (const auto& entry : fs::directory_iterator(folder))
                names += entry.path().filename().string() + ",";
            return names;
        });
    };
    EXPECT_EQ(get(), "a.png,");
    EXPECT_EQ(get(), "a.png,");
    fs::rename(app, dir.path() + "/old");
    fs::create_directories(folder);
    WriteFile(folder + "/b.png", "b");
    EXPECT_EQ(get(), "b.png,");
    // The new folder is watched in turn.
    WriteFile(folder + "/c.png", "c");
    const std::string now = get();
    EXPECT_TRUE(now == "b.png,c.png," || now == "c.png,b.png,") << now;
    // And the old one no longer counts.
    WriteFile(dir.path() + "/old/images/x.png", "x");
    EXPECT_EQ(get(), now);
}

// A file with a second name may change through it unseen: its folder is
// listed afresh every time.
TEST(FolderListings, FilesWithSecondNamesAreNeverKept) {
    TempDir dir;
    const std::string folder = dir.path() + "/sounds";
    fs::create_directories(folder);
    WriteFile(folder + "/a.wav", "a");
    ASSERT_EQ(::link((folder + "/a.wav").c_str(), (dir.path() + "/other").c_str()), 0);
    FolderListings listings;
    int builds = 0;
    for (int i = 0; i < 3; ++i)
        listings.Get(folder, "", [&] {
            ++builds;
            return std::string("x");
        });
    EXPECT_EQ(builds, 3);
}

} // namespace
} // namespace ferro

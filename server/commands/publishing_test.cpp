/*
 * Tests the publishing helpers and the publishing path through the request handler. The Folders
 * fixture builds trees under a temporary root, including an "outside" tree that symbolic links
 * point into; comparing it exactly after each operation shows nothing was deleted through a link.
 * Table tests pin PublishedAppFileName and TextFileLines. Folder tests check CreateAppFolder and
 * ClearPublishedApp results, and a handler test drives authorization with a test clock.
 */
#include "server/commands/publishing.h"
#include "server/commands/request_handler.h"
#include "server/protocol/server_state.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// Every path under `folder`, relative, sorted ("d/" for folders).
std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> paths;
    if (!fs::exists(folder))
        return paths;
    // The iterator does not enter linked folders by default, so a link to a folder appears as one
    // entry without a trailing "/".
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        std::string path = it->path().lexically_relative(folder).string();
        // The symlink test keeps a link to a folder from being marked as a folder, so links stay
        // distinguishable in the expected sets.
        if (it->is_directory() && !it->is_symlink())
            path += '/';
        paths.insert(path);
    }
    return paths;
}

class Folders : public ::testing::Test {
protected:
    // The root ends with "/" so relative paths can be appended directly.
    Folders() : root_(dir_.path() + "/") {
        fs::create_directories(root_ + "outside/inner");
        WriteFile(root_ + "outside/keep.txt", "x");
        WriteFile(root_ + "outside/inner/keep.txt", "x");
    }
    void File(const std::string& path) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        WriteFile(root_ + path, "data");
    }
    void Link(const std::string& target, const std::string& path) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        fs::create_symlink(root_ + target, root_ + path);
    }
    void ReadOnly(const std::string& path) {
        // Write permission is removed from the file only; deletion still succeeds because
        // unlinking depends on the folder's permissions.
        fs::permissions(root_ + path, fs::perms::owner_read | fs::perms::group_read);
    }
    void ExpectOutsideIntact() {
        EXPECT_EQ(Tree(root_ + "outside"),
                  (std::set<std::string>{"inner/", "inner/keep.txt", "keep.txt"}));
    }
    TempDir dir_;
    std::string root_;
};

TEST_F(Folders, DeleteFolderFilesTakesFilesAndLinksOnly) {
    File("app/Images/a.png");
    File("app/Images/.hidden");
    File("app/Images/ro.png");
    ReadOnly("app/Images/ro.png");
    File("app/Images/sub/kept.png");
    Link("outside/keep.txt", "app/Images/file-link");
    Link("outside", "app/Images/folder-link");

    // The 4 are a.png, .hidden, ro.png and file-link; sub/ and folder-link remain. The path is
    // given in lower case with a trailing "/".
    EXPECT_EQ(DeleteFolderFiles(root_ + "app/images/"), 4); // letter case ignored
    EXPECT_EQ(Tree(root_ + "app/Images"),
              (std::set<std::string>{"folder-link", "sub/", "sub/kept.png"}));
    ExpectOutsideIntact();

    // A folder that is itself a link is not followed.
    Link("outside", "app/Videos");
    // Videos is a link to outside, which is refused as a folder, so nothing is deleted.
    EXPECT_EQ(DeleteFolderFiles(root_ + "app/Videos"), 0);
    EXPECT_EQ(DeleteFolderFiles(root_ + "app/missing"), 0);
    ExpectOutsideIntact();
}

TEST_F(Folders, DeleteFolderTreeNeverFollowsLinks) {
    File("app/a.kesxxx");
    File("app/ro.txt");
    ReadOnly("app/ro.txt");
    File("app/Images/x.png");
    File("app/Labels/deep/er/l.lbl");
    Link("outside", "app/Images/linked");
    Link("outside/keep.txt", "app/Labels/file-link");

    // The 2 are a.kesxxx and ro.txt; files in Images and Labels are deleted but not counted.
    EXPECT_EQ(DeleteFolderTree(root_ + "app/"), 2); // files of the folder itself
    // symlink_status is used so that even a leftover dangling link named app would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "app")));
    ExpectOutsideIntact();

    // A folder that is a link loses the link only.
    Link("outside", "linked-app");
    // The link itself is removed, and outside keeps all its content.
    EXPECT_EQ(DeleteFolderTree(root_ + "linked-app"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "linked-app")));
    ExpectOutsideIntact();
}

TEST_F(Folders, HiddenSubFolderKeepsTheTree) {
    File("app/a.txt");
    File("app/Sounds/s.wav");
    File("app/.git/config");
    // Only a.txt is counted; Sounds goes, but .git is not entered, so app cannot be removed and
    // keeps only the hidden tree.
    EXPECT_EQ(DeleteFolderTree(root_ + "app"), 1);
    EXPECT_EQ(Tree(root_ + "app"), (std::set<std::string>{".git/", ".git/config"}));
}

// The cases show case-insensitive matching of the last extension only and a lower-case
// replacement.
TEST(PublishedAppFileName, OnlyTheFormExtensionChanges) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Orders.KESX", "Orders.kesxxx"},     {"app.kesx", "app.kesxxx"},
        {"app.kesxxx", "app.kesxxx"},         {"notes.txt", "notes.txt"},
        {"a.kesx.txt", "a.kesx.txt"},         {"kesx", "kesx"},
        {"two.dots.Kesx", "two.dots.kesxxx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PublishedAppFileName(c.in), c.out) << c.in;
}

// An empty input gives no lines, a final break adds no empty line, and "\r\n\r\n" between c and d
// gives exactly one empty line.
TEST(TextFileLines, EveryLineEndsWithCrLf) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\r\n", "a\r\n"},
        {"a\nb\rc\r\n\r\nd", "a\r\nb\r\nc\r\n\r\nd\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextFileLines(c.in), c.out) << c.in;
}

TEST_F(Folders, NewKeepsWhatExists) {
    // The existing lower-case "images" is reused for "Images", so no second folder appears next to
    // it.
    File("Apps/shop/images/logo.png");
    File("Apps/shop/app.kesxxx");
    CreateAppFolder(root_ + "Apps/shop");
    EXPECT_EQ(Tree(root_ + "Apps/shop"),
              (std::set<std::string>{"FromTerminal/", "History/", "Keyboards/", "Labels/",
                                     "Sounds/", "ToTerminal/", "Videos/", "app.kesxxx", "images/",
                                     "images/logo.png"}));
}

TEST_F(Folders, InitPublishClearsThePublishedApp) {
    for (const char* path :
         {"app/old.kesxxx", "app/form.kesx", "app/notes.txt", "app/ToTerminal/stray.KESXXX",
          "app/ToTerminal/items.csv", "app/Images/a.png", "app/Images/sub/b.png",
          "app/Labels/l.lbl", "app/Sounds/s.wav", "app/Keyboards/k.kbd", "app/Videos/v.mp4",
          "app/FromTerminal/in.csv", "app/.hidden/c.kesxxx", "app/History/2020-01-01-00-00-00/x"})
        File(path);
    // A linked folder at the app's top level must not be entered by the "*.kesxxx" search.
    Link("outside", "app/linked");
    File("outside/inner/z.kesxxx");

    const TDateTime now = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    // The expected result shows "form.kesx" and the .hidden file kept, while
    // "ToTerminal/stray.KESXXX" is gone: the match ignores letter case but not hidden folders.
    EXPECT_EQ(ClearPublishedApp(root_ + "app", now), root_ + "app/History/2024-03-05-14-07-09");
    // 0.5 / 86400 is half a second in day fractions, so the name and the folder stay the same.
    EXPECT_EQ(ClearPublishedApp(root_ + "app", now + 0.5 / 86400), // within the second
              root_ + "app/History/2024-03-05-14-07-09");
    EXPECT_EQ(Tree(root_ + "app"), (std::set<std::string>{".hidden/",
                                                          ".hidden/c.kesxxx",
                                                          "FromTerminal/",
                                                          "FromTerminal/in.csv",
                                                          "History/",
                                                          "History/2020-01-01-00-00-00/",
                                                          "History/2020-01-01-00-00-00/x",
                                                          "History/2024-03-05-14-07-09/",
                                                          "Images/",
                                                          "Images/sub/",
                                                          "Images/sub/b.png",
                                                          "Keyboards/",
                                                          "Labels/",
                                                          "Sounds/",
                                                          "ToTerminal/",
                                                          "ToTerminal/items.csv",
                                                          "Videos/",
                                                          "form.kesx",
                                                          "linked",
                                                          "notes.txt"}));
    // The file reached only through the link survives, so the search never followed it.
    EXPECT_TRUE(fs::exists(root_ + "outside/inner/z.kesxxx"));

    // A folder that does not exist gets the app folder and its History only.
    ClearPublishedApp(root_ + "fresh", now);
    // A missing app folder is not given the cleared sub-folders, only History and the dated
    // folder.
    EXPECT_EQ(Tree(root_ + "fresh"),
              (std::set<std::string>{"History/", "History/2024-03-05-14-07-09/"}));
}

// Publishing through the handler of a data module that is not listening.
class Publishing : public ::testing::Test {
protected:
    // The state is built on the temporary folder and the test clock, so grants expire only when
    // the test advances time.
    Publishing() : module_(dir_.path() + "/", clock_) {}
    std::string Post(const std::string& body, const std::string& peer) {
        HttpRequest request;
        request.body = body;
        request.peerAddress = peer;
        HttpResponse response;
        HandleRequest(module_, request, response);
        // Only the JSON reply text is returned, enough to compare error messages.
        return response.content;
    }
    TempDir dir_;
    TestClock clock_;
    ServerState module_;
};

TEST_F(Publishing, KeyOrLiveGrantAndEveryCommandRenewsIt) {
    using std::chrono::minutes;
    const std::string ok = R"({"error":""})";
    const std::string create = R"({"cmd":"new","folder":"shop"})";
    const std::string noLogin =
        R"({"error":"Publishing needs the Ferrolink password: log in first or send the key."})";

    // No key and no grant gives the login message.
    EXPECT_EQ(Post(create, "10.0.0.1"), noLogin);
    // A wrong key gives its own message, and the check below shows nothing was created.
    EXPECT_EQ(Post(R"({"cmd":"new","folder":"shop","key":"nope"})", "10.0.0.1"),
              R"({"error":"Activation key does not match Ferrolink password."})");
    EXPECT_FALSE(fs::exists(dir_.path() + "/Apps/shop"));

    // A successful login grants this address.
    Post(R"({"cmd":"login","key":"pelux407"})", "10.0.0.1");
    // 470 minutes later the grant still admits.
    clock_.Advance(minutes(470));
    EXPECT_EQ(Post(create, "10.0.0.1"), ok);
    EXPECT_TRUE(fs::is_directory(dir_.path() + "/Apps/shop/Images"));
    // A second address gets nothing from the first one's grant.
    EXPECT_EQ(Post(create, "10.0.0.2"), noLogin); // the grant is the address's own
    clock_.Advance(minutes(470));
    EXPECT_EQ(Post(create, "10.0.0.1"), ok); // renewed by the last command
    // 481 minutes after the last renewal the grant has lapsed, so in this test's settings the
    // lifetime is at least 470 and under 481 minutes.
    clock_.Advance(minutes(481));
    EXPECT_EQ(Post(create, "10.0.0.1"), noLogin);
    // The key admits on its own and grants again.
    EXPECT_EQ(Post(R"({"cmd":"new","folder":"shop","key":"pelux407"})", "10.0.0.1"), ok);
    // The key command renewed the grant, so a keyless request is admitted again.
    EXPECT_EQ(Post(create, "10.0.0.1"), ok);
}

} // namespace
} // namespace ferro

/*
 * Tests the app delivery helpers: finding a section in a text, choosing and ordering the app files
 * of a folder, loading plain and enveloped app files, and reading `DeleteImages` and `AppVersion`
 * from the section `app`. Most tests run a table of cases through one function and compare the
 * result. The listing and loading tests write real files into a TempDir.
 */
#include "appmodel/file/cipher_envelope.h"
#include "server/commands/app_delivery.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

TEST(ExtractSection, TakesTheLinesBetweenTheLastBeginAndTheLastEnd) {
    const struct {
        const char* what;
        Lines text;
        Lines section;
    } cases[] = {
        {"plain", {"global begin", "app begin", "a=1", "b=2", "app end", "x"}, {"a=1", "b=2"}},
        {"empty section", {"app begin", "app end"}, {}},
        {"last begin counts",
         {"app begin", "old", "app end", "app begin", "new", "app end"},
         {"new"}},
        {"last end counts",
         {"x", "app begin", "a", "app end", "b", "app end"},
         {"a", "app end", "b"}},
        // Without a begin line the section starts after line 0.
        {"no begin line", {"first", "second", "third", "app end"}, {"second", "third"}},
        {"no end line", {"app begin", "a", "b"}, {}},
        {"end before begin", {"app end", "a", "app begin", "b"}, {}},
        // Whole lines, letter case counting.
        {"near misses", {"app begin ", "App begin", "a", "app end"}, {"App begin", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExtractSection(c.text, "app begin", "app end"), c.section);
    }
}

// The main file trades places with the first entry; the rest are not rotated. In the first case
// APP at index 2 swaps with b, so c stays in the middle. "apps" and "my.app" are not main files,
// because the name with ".kes" must be exactly "app.kes".
TEST(AppFiles, MainAppFileIsSwappedToTheFront) {
    const struct {
        Lines found;
        Lines ordered;
    } cases[] = {
        {{"/a/b.kesxxx", "/a/c.kesxxx", "/a/APP.kesxxx"},
         {"/a/APP.kesxxx", "/a/c.kesxxx", "/a/b.kesxxx"}},
        {{"/a/app.kesxxx", "/a/b.kesxxx"}, {"/a/app.kesxxx", "/a/b.kesxxx"}},
        {{"/a/b.kesxxx", "/a/apps.kesxxx", "/a/my.app.kesxxx"},
         {"/a/b.kesxxx", "/a/apps.kesxxx", "/a/my.app.kesxxx"}},
        {{"/a/x.kesx", "/a/App.kesx"}, {"/a/App.kesx", "/a/x.kesx"}},
        {{"/a/only.kesxxx"}, {"/a/only.kesxxx"}},
    };
    // Each case is copied, because `cases` is const and OrderAppFiles sorts in place.
    for (auto c : cases) {
        OrderAppFiles(c.found);
        EXPECT_EQ(c.found, c.ordered);
    }
}

TEST(AppFiles, KesxOnlyWhenNoKesxxxExists) {
    TempDir dir;
    const std::string app = dir.path() + "/Stock";
    std::filesystem::create_directories(app + "/sub");
    // Returns the runtime_error text, or "listed" when nothing is thrown, so that one EXPECT_EQ
    // checks both that it failed and its message.
    const auto failure = [](const std::string& folder, bool fallback) {
        try {
            ListAppFiles(folder, fallback);
            return std::string("listed");
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    };
    const std::string noApp = "No app files on the server.";
    // An empty folder, an empty folder name and a missing folder all give the same message.
    EXPECT_EQ(failure(app, true), noApp);
    EXPECT_EQ(failure("", true), noApp);
    EXPECT_EQ(failure(dir.path() + "/missing", true), noApp);

    WriteFile(app + "/app.kesx", "x");
    WriteFile(app + "/sub/deep.kesxxx", "x");
    // deep.kesxxx sits in a subfolder and is not seen, so only the fallback .kesx is listed.
    EXPECT_EQ(ListAppFiles(app, true), Lines{app + "/app.kesx"});
    EXPECT_EQ(failure(app, false), noApp);

    WriteFile(app + "/orders.kesxxx", "x");
    // Once a .kesxxx exists, the .kesx is dropped, with or without the fallback.
    EXPECT_EQ(ListAppFiles(app, true), Lines{app + "/orders.kesxxx"});
    EXPECT_EQ(ListAppFiles(app, false), Lines{app + "/orders.kesxxx"});
}

TEST(AppFiles, LoadingSkipsTheMarkAndOpensTheEnvelope) {
    TempDir dir;
    const std::string file = dir.path() + "/app.kesxxx";
    const CodePage page;

    // A byte order mark, CR LF, a lone LF, a lone CR and a missing final break all split the lines
    // the same way.
    WriteFile(file, "\xEF\xBB\xBFglobal begin\r\napp begin\nAppVersion=2\rapp end");
    const Lines plain = {"global begin", "app begin", "AppVersion=2", "app end"};
    EXPECT_EQ(LoadAppFile(file, page), plain);

    // Deciphered text in the ANSI code page comes back as UTF-8.
    const Lines accented = {"global begin", "app begin", "AppVersion=\u010C2", "app end"};
    // The bytes after the envelope (a line break here) do not stop it from loading.
    WriteFile(file, EncloseInEnvelope(
                        "global begin\r\napp begin\r\nAppVersion=\u010C2\r\napp end\r\n", page) +
                        "\r\n");
    EXPECT_EQ(LoadAppFile(file, page), accented);

    // Enveloped text that is neither a form file nor sectioned text throws EInvalidFileFormat.
    WriteFile(file, EncloseInEnvelope("something else\r\n", page));
    try {
        LoadAppFile(file, page);
        FAIL() << "an envelope of neither form loads";
    } catch (const EInvalidFileFormat& e) {
        EXPECT_STREQ(e.what(), "Invalid file format.");
    }

    // Without the marker the content is not tested.
    WriteFile(file, "anything\r\n");
    EXPECT_EQ(LoadAppFile(file, page), Lines{"anything"});
    EXPECT_THROW(LoadAppFile(dir.path() + "/missing.kesxxx", page), std::system_error);
}

// The flag needs the exact line, so a trailing space or "true" gives "0". An empty `AppVersion=`
// gives "" rather than no value.
TEST(AppSection, DeleteImagesAndVersion) {
    const struct {
        Lines text;
        const char* delimgs;
        std::optional<std::string> version;
    } cases[] = {
        {{"app begin", "DeleteImages=1", "AppVersion=3.1", "app end"}, "1", "3.1"},
        {{"app begin", "DeleteImages=1 ", "DeleteImages=true", "app end"}, "0", std::nullopt},
        // A later line never sets the flag back; the first version counts.
        {{"app begin", "DeleteImages=1", "DeleteImages=0", "AppVersion=1", "AppVersion=2",
          "app end"},
         "1",
         "1"},
        {{"app begin", "AppVersion=", "app end"}, "0", ""},
        // Outside the section nothing is seen.
        {{"global begin", "DeleteImages=1", "AppVersion=9", "app begin", "app end"},
         "0",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeleteImagesFlag(c.text), c.delimgs);
        EXPECT_EQ(AppVersionOf(c.text), c.version);
    }
}

} // namespace
} // namespace ferro

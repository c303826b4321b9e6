/*
 * Tests the case-insensitive path resolver against a small tree built fresh for each test in a
 * temporary folder. The tree holds nested folders with a file, three folders whose names differ
 * only in case, and a folder with a non-ASCII name. The tests check the relative form with both
 * separators, dropped parts, missing tails and the byte-order tie-break. They also check the form
 * that demands existence and the whole-path form with a kept trailing slash.
 */
#include "shared/platform/path_resolver.h"
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// temp is declared before base, so it exists when base is initialised from its path; swapping the
// two declarations would read an unmade folder.
class PathResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base + "/Apps/Demo");
        // The file's one byte of content is never read; the tests only need Main.kes to exist.
        std::ofstream(base + "/Apps/Demo/Main.kes") << "x";
        // Three names equal ignoring case.
        for (const char* name : {"data", "Data", "DATA"})
            fs::create_directory(base + "/" + name);
        fs::create_directory(base + "/\xC4\x8C"
                                    "aj"); // "Čaj"
    }
    TempDir temp;
    const std::string base = temp.path();
};

TEST_F(PathResolverTest, ResolvesEachComponentExactlyThenIgnoringCase) {
    struct Case {
        const char* relative;
        const char* expected; // below base
    };
    const Case cases[] = {
        {"Apps/Demo/Main.kes", "/Apps/Demo/Main.kes"},
        {"apps/DEMO/main.KES", "/Apps/Demo/Main.kes"},
        {"apps\\demo\\main.kes", "/Apps/Demo/Main.kes"}, // "\" delimits too
        {"./apps//demo/", "/Apps/Demo"},                 // empty and "." parts dropped
        {"apps/New/Sub/x.txt", "/Apps/New/Sub/x.txt"},   // missing parts kept as given
        {"APPS/demo/main.kes/more", "/Apps/Demo/Main.kes/more"},
        {"data", "/data"}, // an exact match wins
        {"dAtA", "/DATA"}, // else the smallest name in byte order
        {"\xC4\x8D"
         "AJ",
         "/\xC4\x8C"
         "aj"}, // Unicode case folding
        {"", ""},
    };
    // Each expected value is relative to base, so ResolvePath(base, "") must give base itself.
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePath(base, c.relative), base + c.expected) << c.relative;
}

TEST_F(PathResolverTest, ExistenceOnlyForm) {
    EXPECT_EQ(ResolveExistingPath(base, "APPS\\demo\\MAIN.kes"), base + "/Apps/Demo/Main.kes");
    EXPECT_EQ(ResolveExistingPath(base, "apps/missing.kes"), std::nullopt);
    // Main.kes is a file, so nothing below it exists and the lookup fails at "x".
    EXPECT_EQ(ResolveExistingPath(base, "apps/demo/main.kes/x"), std::nullopt);
    // The base itself is missing, so even its first component has nowhere to be found.
    EXPECT_EQ(ResolveExistingPath(base + "/nowhere", "x"), std::nullopt);
}

TEST_F(PathResolverTest, WholePaths) {
    EXPECT_EQ(ResolveCase(base + "/apps/demo/MAIN.KES"), base + "/Apps/Demo/Main.kes");
    EXPECT_EQ(ResolveCase(base + "/APPS/demo/"), base + "/Apps/Demo/");
    // "apps" resolves to the existing "Apps", while the missing "new.txt" keeps its spelling.
    EXPECT_EQ(ResolveCase(base + "/apps/new.txt"), base + "/Apps/new.txt");
    EXPECT_EQ(ResolveCase(base + "/Apps/Demo/Main.kes"), base + "/Apps/Demo/Main.kes");
    EXPECT_EQ(FindEntryIgnoringCase(base + "/Apps", "demo"), "Demo");
    EXPECT_EQ(FindEntryIgnoringCase(base + "/Apps", "nothing"), std::nullopt);
}

} // namespace
} // namespace ferro

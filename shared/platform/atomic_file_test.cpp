/*
 * Tests WriteFileAtomically in a temporary folder. It covers creation with the given mode,
 * replacement that keeps the existing mode, and writing through a symbolic link. It also checks
 * that failures name the path and leave the old file, with no temporary file behind.
 */
#include "shared/platform/atomic_file.h"
#include "test_support.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// Counts every entry in the folder, to show that no temporary file remains.
std::size_t EntriesIn(const std::string& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, CreatesWithModeAndReplacesKeepingMode) {
    TempDir temp;
    const std::string path = temp.path() + "/settings.ini";

    WriteFileAtomically(path, "first", 0600);
    EXPECT_EQ(ReadAll(path), "first");
    EXPECT_EQ(ModeOf(path), 0600u);

    ::chmod(path.c_str(), 0640);
    WriteFileAtomically(path, std::string("se\0cond", 7), 0644);
    EXPECT_EQ(ReadAll(path), std::string("se\0cond", 7));
    // The file was set to 0640 after creation, so the 0644 passed here is ignored.
    EXPECT_EQ(ModeOf(path), 0640u); // the existing file's mode stays

    WriteFileAtomically(path, "");
    EXPECT_EQ(ReadAll(path), "");
    EXPECT_EQ(EntriesIn(temp.path()), 1u); // no temporary file left behind
}

TEST(AtomicFile, ReplacesTheTargetOfASymbolicLink) {
    TempDir temp;
    const std::string target = temp.path() + "/real.ini";
    const std::string link = temp.path() + "/link.ini";
    WriteFileAtomically(target, "old");
    // A relative link, resolved against the link's own folder.
    fs::create_symlink("real.ini", link);

    WriteFileAtomically(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(target), "new");
}

TEST(AtomicFile, FailureThrowsWithThePathAndKeepsTheOldFile) {
    TempDir temp;
    const std::string missingFolder = temp.path() + "/none/x.ini";
    try {
        WriteFileAtomically(missingFolder, "x");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(missingFolder), std::string::npos) << e.what();
    }

    const std::string folder = temp.path() + "/folder";
    fs::create_directory(folder);
    EXPECT_THROW(WriteFileAtomically(folder, "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(folder));

    // A write that fails half-way (the file size limit) leaves the old content
    // and no temporary file.
    const std::string path = temp.path() + "/data.csv";
    WriteFileAtomically(path, "old content");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would end the process; while it is ignored, the
    // write fails with an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100000 bytes exceed the 4096-byte limit, so the write fails part-way and the destructor
    // removes the partial temporary file.
    EXPECT_THROW(WriteFileAtomically(path, std::string(100000, 'x')), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(ReadAll(path), "old content");
    // The folder made earlier and data.csv; the write into the missing folder created nothing.
    EXPECT_EQ(EntriesIn(temp.path()), 2u); // folder and data.csv
}

} // namespace
} // namespace ferro

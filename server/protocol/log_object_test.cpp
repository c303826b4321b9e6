/*
 * Tests TMyLogObject in a temporary folder with a fixed test clock: the line format and code page
 * conversion, a deleted file being created again, a missing folder throwing with the lock
 * released, and lines from concurrent writers staying whole.
 */
#include "server/protocol/log_object.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace ferro {
namespace {

struct LogFixture {
    TempDir dir;
    std::mutex lock;
    CodePage codePage;
    TestClock clock{EncodeDateTime(2024, 2, 29, 13, 5, 9, 999)};
    TMyLogObject log{lock, codePage, clock};
    LogFixture() { log.logFileName = dir.path() + "/log.txt"; }
};

TEST(TMyLogObject, AppendsAnsiLinesWithTimeAndCrLf) {
    LogFixture f;
    // The expected bytes show 0xEC for the e-caron and "?" for the arrow; the empty text still
    // gives a full stamped line.
    f.log.Log("Error: Zden\u011Bk \u21AF"); // e-caron is in windows-1250, the arrow is not
    f.log.Log("");
    EXPECT_EQ(ReadAll(f.log.logFileName), "2024-02-29 13:05:09: Error: Zden\xEC"
                                          "k ?\r\n"
                                          "2024-02-29 13:05:09: \r\n");
}

TEST(TMyLogObject, DeletedFileIsCreatedAgainAndMissingFolderThrows) {
    LogFixture f;
    f.log.Log("one");
    // Each call opens by path, so after the removal O_CREAT makes a new file that holds only
    // "two".
    std::filesystem::remove(f.log.logFileName);
    f.log.Log("two");
    EXPECT_EQ(ReadAll(f.log.logFileName), "2024-02-29 13:05:09: two\r\n");

    // O_CREAT does not create folders, so open fails here.
    f.log.logFileName = f.dir.path() + "/missing/log.txt";
    EXPECT_THROW(f.log.Log("three"), std::system_error);
    // The lock was released on the way out.
    EXPECT_TRUE(f.lock.try_lock());
    f.lock.unlock();
}

TEST(TMyLogObject, ConcurrentLinesNeverMix) {
    LogFixture f;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&f, t] {
            // Each request has its own log object; they share the lock.
            TMyLogObject log(f.lock, f.codePage, f.clock);
            log.logFileName = f.log.logFileName;
            // Each thread writes 1000 copies of its own letter, so a line with bytes from two
            // writers would fail the back-reference in the pattern.
            const std::string text(1000, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                log.Log(text);
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream in(ReadAll(f.log.logFileName));
    // getline drops the LF, so each line must end in the CR; "\1{999}" requires the first letter
    // 999 more times.
    const std::regex line(R"(2024-02-29 13:05:09: ([a-h])\1{999}\r)");
    int count = 0;
    for (std::string text; std::getline(in, text); ++count)
        ASSERT_TRUE(std::regex_match(text, line)) << text.substr(0, 40);
    // 8 threads times 200 lines gives 1600, so no line was lost or merged.
    EXPECT_EQ(count, kThreads * kLines);
}

} // namespace
} // namespace ferro

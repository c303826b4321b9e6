#include "server/protocol/digest_cache.h"
#include "shared/platform/md5.h"
#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace ferro {
namespace {

using namespace std::chrono_literals;

DigestCache::Limits NoRacyWindow() {
    DigestCache::Limits limits;
    limits.racyWindow = 0ns;
    return limits;
}

struct timespec MtimeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return st.st_mtim;
}

// Lets the coarse file system clock move on, so that the next change gets a
// change time of its own.
void LetTheClockTick() {
    std::this_thread::sleep_for(30ms);
}

TEST(DigestCache, SecondDigestIsAHitWithTheSameValue) {
    TempDir dir;
    const std::string file = dir.path() + "/a.png";
    WriteFile(file, "image bytes");
    DigestCache cache(NoRacyWindow());
    EXPECT_EQ(cache.FileMD5(file), GetFileMD5(file));
    EXPECT_EQ(cache.FileMD5(file), GetFileMD5(file));
    // A status read by a listing serves as well.
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(cache.FileMD5(file, status), GetFileMD5(file));
    const DigestCache::Stats stats = cache.GetStats();
    EXPECT_EQ(stats.misses, 1u);
    EXPECT_EQ(stats.hits, 2u);
    EXPECT_EQ(stats.entries, 1u);
}

// An edit of the same size that puts the old modification time back still
// moves the change time; so does a replacement by rename.
TEST(DigestCache, EditWithTheSameMtimeIsDigestedAgain) {
    TempDir dir;
    const std::string file = dir.path() + "/a.png";
    WriteFile(file, "first");
    const struct timespec mtime = MtimeOf(file);
    DigestCache cache(NoRacyWindow());
    const std::string first = cache.FileMD5(file);

    LetTheClockTick();
    WriteFile(file, "other");
    const struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const std::string second = cache.FileMD5(file);
    EXPECT_NE(second, first);
    EXPECT_EQ(second, GetFileMD5(file));

    LetTheClockTick();
    WriteFile(dir.path() + "/new", "third");
    ::rename((dir.path() + "/new").c_str(), file.c_str());
    EXPECT_EQ(cache.FileMD5(file), GetFileMD5(file));
    EXPECT_EQ(cache.GetStats().hits, 0u);
    EXPECT_EQ(cache.GetStats().entries, 1u);
}

// A file changed just before its digest is not remembered.
TEST(DigestCache, FreshFilesAreNotRemembered) {
    TempDir dir;
    const std::string file = dir.path() + "/a.png";
    WriteFile(file, "fresh");
    DigestCache cache; // the default window of two seconds
    EXPECT_EQ(cache.FileMD5(file), GetFileMD5(file));
    EXPECT_EQ(cache.FileMD5(file), GetFileMD5(file));
    EXPECT_EQ(cache.GetStats().hits, 0u);
    EXPECT_EQ(cache.GetStats().entries, 0u);
}

// The measured form carries the digests of the blocks read with the MD5;
// its entry counts them in the byte bound, serves FileMD5 too, and goes
// when a caller finds the file no longer holds it.
TEST(DigestCache, MeasuredDigestsCarryTheirBlocks) {
    TempDir dir;
    const std::string file = dir.path() + "/t.csv";
    std::string content(3 * BlockDigests::kBlockSize + 10, 'x');
    content[BlockDigests::kBlockSize + 1] = 'y';
    WriteFile(file, content);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    DigestCache cache(NoRacyWindow());
    // An entry without blocks is read again for them.
    EXPECT_EQ(cache.FileMD5(file, status), GetFileMD5(file));
    const std::size_t withoutBlocks = cache.GetStats().bytes;
    const std::shared_ptr<const DigestCache::Measured> measured = cache.MeasuredMD5(file, status);
    EXPECT_EQ(cache.GetStats().misses, 2u);
    EXPECT_EQ(measured->md5, GetFileMD5(file));
    EXPECT_TRUE(measured->settled);
    EXPECT_EQ(measured->blocks.Size(), content.size());
    EXPECT_TRUE(measured->blocks.Matches(0, content));
    EXPECT_GE(cache.GetStats().bytes, withoutBlocks + 4 * sizeof(std::uint64_t));
    EXPECT_EQ(cache.MeasuredMD5(file, status), measured);
    EXPECT_EQ(cache.FileMD5(file, status), measured->md5);
    EXPECT_EQ(cache.GetStats().hits, 2u);
    // Forgotten only when it is the digest named.
    cache.Forget(file, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(cache.GetStats().entries, 1u);
    cache.Forget(file, measured->md5);
    EXPECT_EQ(cache.GetStats().entries, 0u);
    EXPECT_EQ(cache.GetStats().bytes, 0u);
    EXPECT_NE(cache.MeasuredMD5(file, status), measured);
}

// The least recently used entry goes first, by count and by bytes.
TEST(DigestCache, EvictsTheLeastRecentlyUsed) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"a", "b", "c"}) {
        files.push_back(dir.path() + "/" + name);
        WriteFile(files.back(), name);
    }
    DigestCache::Limits limits = NoRacyWindow();
    limits.maxEntries = 2;
    DigestCache cache(limits);
    cache.FileMD5(files[0]);
    cache.FileMD5(files[1]);
    cache.FileMD5(files[0]); // a is now the most recent
    cache.FileMD5(files[2]); // b goes
    EXPECT_EQ(cache.GetStats().entries, 2u);
    const std::uint64_t hits = cache.GetStats().hits;
    cache.FileMD5(files[0]);
    cache.FileMD5(files[2]);
    EXPECT_EQ(cache.GetStats().hits, hits + 2);
    cache.FileMD5(files[1]);
    EXPECT_EQ(cache.GetStats().hits, hits + 2);

    // A byte bound that holds one entry keeps only the last one.
    DigestCache::Limits small = NoRacyWindow();
    small.maxBytes = cache.GetStats().bytes / 2 + 1;
    DigestCache one(small);
    for (const std::string& file : files)
        one.FileMD5(file);
    EXPECT_EQ(one.GetStats().entries, 1u);
    EXPECT_LE(one.GetStats().bytes, small.maxBytes);
}

// Many threads over more files than the cache holds: every answer right,
// the bound kept.
TEST(DigestCache, ThreadsShareOneCache) {
    TempDir dir;
    std::vector<std::string> files;
    std::vector<std::string> digests;
    for (int i = 0; i < 20; ++i) {
        files.push_back(dir.path() + "/f" + std::to_string(i));
        WriteFile(files.back(), std::string(1000 + i, static_cast<char>('a' + i)));
        digests.push_back(GetFileMD5(files.back()));
    }
    DigestCache::Limits limits = NoRacyWindow();
    limits.maxEntries = 5;
    DigestCache cache(limits);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::size_t f = static_cast<std::size_t>(t * 7 + i) % files.size();
                if (cache.FileMD5(files[f]) != digests[f])
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.GetStats().entries, 5u);
    EXPECT_EQ(cache.GetStats().hits + cache.GetStats().misses, 8u * 300);
}

TEST(DigestCache, MissingFileFailsAsGetFileMD5) {
    TempDir dir;
    DigestCache cache(NoRacyWindow());
    try {
        cache.FileMD5(dir.path() + "/none");
        FAIL() << "a missing file has a digest";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

// The path swapped for something that is not a regular file after its
// status was read (a listing's, or the delta check's): the digest refuses it
// at once, neither waiting for a writer of a FIFO nor reading a device
// without end.
TEST(DigestCache, APathThatIsNoLongerARegularFileIsRefusedAtOnce) {
    TempDir dir;
    const std::string file = dir.path() + "/t.csv";
    const struct {
        const char* name;
        bool fifo; // else a link to /dev/zero
    } cases[] = {{"a FIFO", true}, {"a link to /dev/zero", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "1;5\r\n");
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        ASSERT_EQ(::unlink(file.c_str()), 0);
        ASSERT_EQ(c.fifo ? ::mkfifo(file.c_str(), 0600) : ::symlink("/dev/zero", file.c_str()), 0);
        DigestCache cache(NoRacyWindow());
        auto digest =
            std::async(std::launch::async, [&] { return cache.MeasuredMD5(file, status); });
        // A minute, which only a digest that waits takes.
        if (digest.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the digest waits";
            // A writer that comes and goes lets the open of a FIFO return (a
            // read of a device goes on until the test's time limit).
            for (;;) {
                const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    ::close(writer);
                    break;
                }
                if (errno != ENXIO)
                    break;
                std::this_thread::sleep_for(10ms);
            }
        }
        try {
            digest.get();
            ADD_FAILURE() << "it has a digest";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Not a regular file \"" + file + "\"");
        }
        EXPECT_EQ(cache.GetStats().entries, 0u);
        ASSERT_EQ(::unlink(file.c_str()), 0);
    }
}

// A digest reads no further than the size its caller saw: a far larger
// file put at the path after that look (here a sparse gigabyte) costs no
// more, and its digest is not settled nor remembered.
TEST(DigestCache, ALargerFileInThePlaceOfTheOneSeenIsReadOnlyAsFarAsItsSize) {
    TempDir dir;
    const std::string file = dir.path() + "/items.csv";
    WriteFile(file, "1;5\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    ASSERT_EQ(::truncate(file.c_str(), off_t{1} << 30), 0);
    DigestCache cache(NoRacyWindow());
    for (const bool measured : {false, true}) {
        const std::string md5 =
            measured ? cache.MeasuredMD5(file, status)->md5 : cache.FileMD5(file, status);
        EXPECT_EQ(md5, DigestToHex(Md5Bytes("1;5\r\n"))) << measured;
    }
    EXPECT_FALSE(cache.MeasuredMD5(file, status)->settled);
    EXPECT_EQ(cache.GetStats().entries, 0u);
}

} // namespace
} // namespace ferro

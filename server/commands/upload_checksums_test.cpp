#include "server/commands/upload_checksums.h"
#include "server/protocol/digest_cache.h"
#include "shared/platform/confine.h"
#include "shared/platform/md5.h"
#include "test_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace ferro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSum = "0123456789ABCDEF0123456789ABCDEF";

TEST(UploadChecksums, IniTextKeepsOrderAndReplacesInPlace) {
    std::string uploads = WithUploadChecksum("", "a.csv", "AA", "2024-03-05 10:00:00");
    EXPECT_EQ(uploads, "[a.csv]\r\nChecksum=AA\r\nDateTime=2024-03-05 10:00:00\r\n\r\n");
    uploads = WithUploadChecksum(uploads, "b.csv", "bb", "2024-03-05 10:00:01");
    uploads = WithUploadChecksum(uploads, "A.CSV", "CC", "2024-03-05 10:00:02");
    EXPECT_EQ(uploads, "[a.csv]\r\nChecksum=CC\r\nDateTime=2024-03-05 10:00:02\r\n\r\n"
                       "[b.csv]\r\nChecksum=bb\r\nDateTime=2024-03-05 10:00:01\r\n\r\n");
    EXPECT_EQ(StoredUploadChecksum(uploads, "B.csv"), "bb");
    EXPECT_EQ(StoredUploadChecksum(uploads, "c.csv"), "");
    EXPECT_EQ(StoredUploadChecksum("; note\n\n[x]\nchecksum = 12\n", "X"), "12");
    EXPECT_EQ(StoredUploadChecksum("", "a.csv"), "");
}

// The INI reader trims section names, so a name with a blank at either end
// could never be found again (and would stand for the trimmed name): it is
// refused and the text keeps the trimmed name's own checksum.
TEST(UploadChecksums, NamesWithBlankEdgesAreRefused) {
    const std::string time = "2024-03-05 10:00:00";
    const std::string held = WithUploadChecksum("", "lead.csv", kSum, time);
    for (const std::string name :
         {" lead.csv", "lead.csv ", "  lead.csv  ", "\tlead.csv", "lead.csv\t"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        for (const std::string& uploads : {std::string(), held}) {
            try {
                WithUploadChecksum(uploads, name, "ABCDEF0123456789ABCDEF0123456789", time);
                ADD_FAILURE() << "stored";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid filename " + QuoteName(name) +
                                                     ": a name that begins or ends with a "
                                                     "blank cannot be confirmed");
            }
        }
        // Not confirmed by the trimmed name's checksum either.
        EXPECT_EQ(StoredUploadChecksum(held, name), "");
    }
    EXPECT_EQ(StoredUploadChecksum(held, "lead.csv"), kSum);
    // Blanks inside a name are kept.
    const std::string inner = WithUploadChecksum("", "sub dir/a b.csv", kSum, time);
    EXPECT_EQ(StoredUploadChecksum(inner, "sub dir/a b.csv"), kSum);
}

// A new name may fill the text up to its bound and not a byte past it; a
// name the text holds is written whatever the text's size, also past the
// bound (a text an older server stored).
TEST(UploadChecksums, NewNamesStopAtTheBound) {
    constexpr std::size_t kMax = kMaxUploadChecksumsSize;
    const std::string time = "2024-03-05 10:00:00";
    const std::size_t perSection = WithUploadChecksum("", "n", kSum, time).size() - 1;
    std::string full;
    for (int i = 0; full.size() + 2 * (perSection + 4000) <= kMax; ++i)
        full =
            WithUploadChecksum(full, "f" + std::to_string(i) + std::string(3990, 'x'), kSum, time);
    const std::string lastName(kMax - full.size() - perSection, 'z');
    // The bound exactly; one byte more is refused.
    EXPECT_THROW(WithUploadChecksum(full, lastName + "z", kSum, time), std::length_error);
    full = WithUploadChecksum(full, lastName, kSum, time);
    ASSERT_EQ(full.size(), kMax);

    std::string oversized = full;
    for (int i = 0; oversized.size() <= 2 * kMax; ++i)
        oversized += "[old" + std::to_string(i) + std::string(4000, 'o') + "]\r\nChecksum=" + kSum +
                     "\r\nDateTime=" + time + "\r\n\r\n";
    for (const std::string& uploads : {full, oversized}) {
        SCOPED_TRACE(uploads.size());
        try {
            WithUploadChecksum(uploads, "new.csv", kSum, time);
            ADD_FAILURE() << "a new name past the bound was stored";
        } catch (const std::length_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The upload checksums of a device may take at most 65536 bytes; the "
                      "checksum of this file would take them to " +
                          std::to_string(uploads.size() + perSection + 7) + " bytes");
        }
        // A stored name (in another letter case) is replaced in place.
        const std::string replaced =
            WithUploadChecksum(uploads, "F0" + std::string(3990, 'X'),
                               "ABCDEF0123456789ABCDEF0123456789", "2024-03-06 11:00:00");
        EXPECT_EQ(replaced.size(), uploads.size());
        EXPECT_EQ(StoredUploadChecksum(replaced, "f0" + std::string(3990, 'x')),
                  "ABCDEF0123456789ABCDEF0123456789");
        EXPECT_TRUE(replaced.substr(replaced.find("[f1")) == uploads.substr(uploads.find("[f1")))
            << "the sections after the replaced one changed";
    }
}

TEST(UploadChecksums, OnlyHexDigestsNameFolders) {
    EXPECT_TRUE(IsUploadChecksum(kSum));
    EXPECT_TRUE(IsUploadChecksum("0123456789abcdef0123456789abcdef"));
    for (const char* bad : {"", "0123456789ABCDEF0123456789ABCDE",
                            "0123456789ABCDEF0123456789ABCDEF0", "0123456789ABCDEF0123456789ABCDEG",
                            "../../../../../../../../etc/x", "0123456789ABCDEF/123456789ABCDEF"})
        EXPECT_FALSE(IsUploadChecksum(bad)) << bad;
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    EXPECT_EQ(UploadSnapshotPath(uploads, "0123456789abcdef0123456789abcdef", "sub\\a.csv"),
              uploads + kSum + "/sub/a.csv");
    EXPECT_EQ(UploadSnapshotPath(uploads, "", "a.csv"), std::nullopt);
    EXPECT_EQ(UploadSnapshotPath(uploads, "..", "a.csv"), std::nullopt);
    EXPECT_THROW(UploadSnapshotPath(uploads, kSum, "../a.csv"), ConfinementError);
}

BlockDigests BlocksOf(const std::string& content) {
    BlockDigests blocks;
    blocks.Update(content);
    blocks.Finish();
    return blocks;
}

// A snapshot is made once, whole, and never replaced.
TEST(UploadChecksums, SnapshotsAreWholeAndNeverReplaced) {
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    const std::string source = dir.path() + "/a.csv";
    WriteFile(source, "one\r\n");

    EXPECT_TRUE(MakeUploadSnapshot(uploads, kSum, "sub/a.csv", source, BlocksOf("one\r\n")));
    EXPECT_EQ(ReadAll(uploads + kSum + "/sub/a.csv"), "one\r\n");
    WriteFile(source, "two\r\n");
    EXPECT_FALSE(MakeUploadSnapshot(uploads, kSum, "sub/a.csv", source, BlocksOf("two\r\n")));
    EXPECT_EQ(ReadAll(uploads + kSum + "/sub/a.csv"), "one\r\n");
    EXPECT_THROW(MakeUploadSnapshot(uploads, "xyz", "a.csv", source, BlocksOf("two\r\n")),
                 std::invalid_argument);
}

// A snapshot of a measured content holds exactly that content: lines
// appended since stay out, and a file that no longer holds it gives none.
TEST(UploadChecksums, SnapshotsOfAMeasuredContentHoldIt) {
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    const std::string source = dir.path() + "/a.csv";
    std::string content;
    while (content.size() < 2 * BlockDigests::kBlockSize)
        content += "one,two,three\r\n";
    const BlockDigests blocks = BlocksOf(content);

    WriteFile(source, content + "appended\r\n");
    EXPECT_TRUE(MakeUploadSnapshot(uploads, kSum, "a.csv", source, blocks));
    EXPECT_TRUE(ReadAll(uploads + kSum + "/a.csv") == content);

    const std::string other = "FEDCBA9876543210FEDCBA9876543210";
    std::string changed = content;
    changed[BlockDigests::kBlockSize + 3] = 'X';
    for (const std::string& now : {changed, content.substr(0, content.size() - 1)}) {
        WriteFile(source, now);
        EXPECT_FALSE(MakeUploadSnapshot(uploads, other, "a.csv", source, blocks));
        EXPECT_FALSE(fs::exists(uploads + other));
    }
}

// A snapshot that is not made, because the file no longer holds the content
// or cannot be read, leaves none of the folders made for it; a folder that
// holds another snapshot keeps it.
TEST(UploadChecksums, ASnapshotNotMadeLeavesNoEmptyFolder) {
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    const std::string source = dir.path() + "/a.csv";
    const std::string gone = dir.path() + "/gone.csv";
    const BlockDigests blocks = BlocksOf("one\r\n");
    WriteFile(source, "two\r\n");
    for (const char* filename : {"a.csv", "sub/deeper/a.csv"}) {
        SCOPED_TRACE(filename);
        EXPECT_FALSE(MakeUploadSnapshot(uploads, kSum, filename, source, blocks));
        EXPECT_FALSE(fs::exists(uploads + kSum));
        EXPECT_THROW(MakeUploadSnapshot(uploads, kSum, filename, gone, blocks), std::system_error);
        EXPECT_FALSE(fs::exists(uploads + kSum));
    }

    WriteFile(source, "one\r\n");
    ASSERT_TRUE(MakeUploadSnapshot(uploads, kSum, "b.csv", source, blocks));
    WriteFile(source, "two\r\n");
    EXPECT_FALSE(MakeUploadSnapshot(uploads, kSum, "sub/a.csv", source, blocks));
    EXPECT_FALSE(fs::exists(uploads + kSum + "/sub"));
    EXPECT_EQ(ReadAll(uploads + kSum + "/b.csv"), "one\r\n");
}

// Copies of a content that the file no longer holds remove their empty
// folders while snapshots of the same content are made beside them, in the
// same nested folder: each make whose file holds the content still
// publishes it, whenever the folders it made went meanwhile.
TEST(UploadChecksums, SnapshotsAreMadeBesideCopiesThatRemoveTheirFolders) {
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    const std::string whole = dir.path() + "/whole.csv";
    const std::string changed = dir.path() + "/changed.csv";
    WriteFile(whole, "one\r\n");
    WriteFile(changed, "two\r\n");
    const BlockDigests blocks = BlocksOf("one\r\n");
    // Makers, each beside a copy that keeps pace with it.
    constexpr int kPairs = 4;
    constexpr int kMakes = 500;

    std::latch start(2 * kPairs);
    std::array<std::atomic<int>, kPairs> begun{}; // makes each maker began
    std::atomic<int> notMade = 0;
    std::atomic<int> madeWrong = 0;
    std::atomic<int> thrown = 0;
    std::mutex errorsMutex;
    std::set<std::string> errors;
    const auto attempt = [&](const auto& make) {
        try {
            make();
        } catch (const std::exception& e) {
            ++thrown;
            const std::lock_guard lock(errorsMutex);
            errors.insert(e.what());
        }
    };
    std::vector<std::jthread> threads;
    for (int t = 0; t < kPairs; ++t)
        threads.emplace_back([&, t] {
            // Each maker its own name, so that each of its makes finds none.
            const std::string name = "sub/dir/items" + std::to_string(t) + ".csv";
            const std::string path = uploads + kSum + "/" + name;
            start.arrive_and_wait();
            for (int i = 0; i < kMakes; ++i) {
                ++begun[t];
                attempt([&] {
                    if (!MakeUploadSnapshot(uploads, kSum, name, whole, blocks))
                        ++notMade;
                    else if (ReadAll(path) != "one\r\n")
                        ++madeWrong;
                });
                // Leaves the folders empty again for the copies to remove.
                std::error_code ec;
                fs::remove(path, ec);
            }
        });
    for (int t = 0; t < kPairs; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kMakes; ++i) {
                while (begun[t] <= i)
                    std::this_thread::yield();
                attempt([&] {
                    if (MakeUploadSnapshot(uploads, kSum, "sub/dir/items.csv", changed, blocks))
                        ++madeWrong;
                });
            }
        });
    threads.clear();
    EXPECT_EQ(thrown, 0) << testing::PrintToString(errors);
    EXPECT_EQ(notMade, 0);
    EXPECT_EQ(madeWrong, 0);
}

// A delta is taken only against a snapshot whose content digests to its
// name and that is no larger than the current file; the digest of a sound
// one is remembered, since snapshots never change. One that lies there and
// is no base gets the note.
TEST(UploadChecksums, OnlyASnapshotThatHoldsItsContentIsADeltaBase) {
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    const std::string held = "one\r\ntwo\r\n";
    const std::string sum = DigestToHex(Md5Bytes(held));
    const std::string other = DigestToHex(Md5Bytes("three\r\n"));
    const std::string fifo = DigestToHex(Md5Bytes("four\r\n"));
    std::string lower = sum;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string& folder : {sum, other, fifo})
        fs::create_directories(uploads + folder);
    WriteFile(uploads + sum + "/a.csv", held);
    WriteFile(uploads + other + "/a.csv", held);       // not what its name says
    fs::create_directories(uploads + kSum + "/a.csv"); // no file
    ASSERT_EQ(::mkfifo((uploads + fifo + "/a.csv").c_str(), 0600), 0);

    DigestCache::Limits limits;
    limits.racyWindow = std::chrono::nanoseconds(0);
    DigestCache digests(limits);
    const std::uint64_t size = held.size();
    const struct {
        std::string stored;
        std::uint64_t currentSize;
        bool base;
        bool note;
    } cases[] = {
        {sum, size, true, false},
        {lower, size + 9, true, false},
        {sum, size - 1, false, true},
        {other, size, false, true},
        {kSum, size, false, true},
        {fifo, size, false, true},
        {"", size, false, false},
        {"12", size, false, false},
        {DigestToHex(Md5Bytes("")), size, false, false}, // nothing there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " " + std::to_string(c.currentSize));
        const DeltaBase base = FindDeltaBase(digests, uploads, c.stored, "a.csv", c.currentSize);
        EXPECT_EQ(base.path, c.base ? uploads + sum + "/a.csv" : "");
        EXPECT_EQ(base.content != nullptr, c.base);
        EXPECT_EQ(base.checksum, c.base ? sum : "");
        EXPECT_EQ(base.note.find("does not hold that content") != std::string::npos, c.note);
    }
    EXPECT_GE(digests.GetStats().hits, 1u);
    EXPECT_THROW(FindDeltaBase(digests, uploads, sum, "../a.csv", size), ConfinementError);
}

// A snapshot larger than the current file is never read: one that digests
// to its name is still no base.
TEST(UploadChecksums, ASnapshotLargerThanTheCurrentFileIsNotRead) {
    TempDir dir;
    const std::string uploads = dir.path() + "/Uploads/";
    const std::string held = "one\r\ntwo\r\n";
    const std::string sum = DigestToHex(Md5Bytes(held));
    fs::create_directories(uploads + sum);
    WriteFile(uploads + sum + "/a.csv", held);
    DigestCache digests;
    const DeltaBase base = FindDeltaBase(digests, uploads, sum, "a.csv", held.size() - 1);
    EXPECT_TRUE(base.path.empty());
    EXPECT_FALSE(base.note.empty());
    EXPECT_EQ(digests.GetStats().misses, 0u); // not even looked up
}

} // namespace
} // namespace ferro

/*
 * Checks the MD5 helpers against known digests. Checks that a file's digest, and a descriptor's,
 * equal the digest of the same bytes hashed in memory. Files are written under a TempDir with
 * sizes on either side of GetFdMD5's block bounds of 4096 bytes and 1 MiB. The cases also cover a
 * file of several blocks, an empty file and a pipe fed from a second thread. A missing file must
 * throw std::system_error.
 */
#include "shared/platform/md5.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

TEST(Md5, KnownDigests) {
    // RFC 1321 test suite.
    EXPECT_EQ(DigestToHex(Md5Bytes("")), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(DigestToHex(Md5Bytes("abc")), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(DigestToHex(Md5Bytes("message digest")), "F96B697D7CB7938D525A2F31AAF161D0");
}

TEST(Md5, FileDigestReadsAcrossBlocks) {
    TempDir dir;
    const std::string path = dir.path() + "/data.bin";
    std::string content;
    // (3 << 20) + 17 bytes is 3 MiB and 17; with the block capped at 1 MiB the file takes three
    // full reads, one of 17 bytes and a final empty one.
    for (int i = 0; i < (3 << 20) + 17; ++i)
        content.push_back(static_cast<char>(i * 7 + 3));
    {
        // The inner scope closes the stream, so every byte is on disk before GetFileMD5 opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    EXPECT_EQ(GetFileMD5(path), DigestToHex(Md5Bytes(content)));

    const std::string empty = dir.path() + "/empty";
    std::ofstream(empty).close();
    // An empty file still goes through one zero-length read and must equal the digest of the empty
    // string.
    EXPECT_EQ(GetFileMD5(empty), "D41D8CD98F00B204E9800998ECF8427E");
}

// The block follows the file's size: sizes around its bounds, and a pipe,
// whose size is not known.
TEST(Md5, FileDigestOfEverySizeAroundTheBlock) {
    TempDir dir;
    const std::string path = dir.path() + "/data.bin";
    // 4095 makes a block of exactly 4096, and 4096 one of 4097. 1 MiB − 1 makes a block of exactly
    // 1 MiB. 1 MiB and 1 MiB + 1 hit the cap, needing one and two full reads.
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
          (std::size_t{1} << 20) - 1, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 13 + size);
        WriteFile(path, content);
        EXPECT_EQ(GetFileMD5(path), DigestToHex(Md5Bytes(content))) << size;
    }
    int ends[2];
    // fstat on a pipe does not report a regular file, so GetFdMD5 keeps the 1 MiB block and reads
    // whatever each read() returns.
    ASSERT_EQ(::pipe(ends), 0);
    const std::string piped(70000, 'p');
    // The writer runs on its own thread, so a write that fills the pipe waits for GetFdMD5 to
    // drain it instead of stalling the test.
    std::thread writer([&] {
        for (std::size_t done = 0; done < piped.size();) {
            const ssize_t n = ::write(ends[1], piped.data() + done, piped.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    // The digest ends only when the writer closes ends[1] and read() returns zero.
    EXPECT_EQ(GetFdMD5(ends[0], "pipe"), DigestToHex(Md5Bytes(piped)));
    writer.join();
    ::close(ends[0]);
}

TEST(Md5, MissingFileThrows) {
    TempDir dir;
    EXPECT_THROW(GetFileMD5(dir.path() + "/missing"), std::system_error);
}

} // namespace
} // namespace ferro

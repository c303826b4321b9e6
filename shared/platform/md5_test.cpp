#include "shared/platform/md5.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <system_error>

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
    for (int i = 0; i < (3 << 20) + 17; ++i)
        content.push_back(static_cast<char>(i * 7 + 3));
    {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    EXPECT_EQ(GetFileMD5(path), DigestToHex(Md5Bytes(content)));

    const std::string empty = dir.path() + "/empty";
    std::ofstream(empty).close();
    EXPECT_EQ(GetFileMD5(empty), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5, MissingFileThrows) {
    TempDir dir;
    EXPECT_THROW(GetFileMD5(dir.path() + "/missing"), std::system_error);
}

} // namespace
} // namespace ferro

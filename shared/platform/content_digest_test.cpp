/*
 * Checks ContentDigest against two published XXH64 values. It also checks that feeding the same
 * bytes in pieces of many sizes gives the same value and length as one call, and that changing one
 * byte or the length changes the value.
 */
#include "shared/platform/content_digest.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace ferro {
namespace {

// A fixed pattern that does not repeat quickly. For example, i=7 gives 7*131+1=918, which is
// stored as its low byte.
std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 7);
    return bytes;
}

// The published XXH64 values, and the same value however the bytes are cut.
TEST(ContentDigest, SameValueForTheSameBytesInAnyPieces) {
    EXPECT_EQ(DigestOf(""), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(DigestOf("abc"), 0x44BC2CF5AD770999ULL);
    for (const std::size_t size : {1, 31, 32, 33, 100, 1000}) {
        const std::string bytes = Bytes(size);
        for (const std::size_t piece : {1, 3, 31, 32, 33, 64, 999}) {
            ContentDigest digest;
            for (std::size_t at = 0; at < size; at += piece)
                digest.Update(std::string_view(bytes).substr(at, piece));
            EXPECT_EQ(digest.Value(), DigestOf(bytes)) << size << " " << piece;
            EXPECT_EQ(digest.Length(), size);
        }
    }
}

// Any one byte changed, or a length that differs, gives another value.
TEST(ContentDigest, EveryByteAndTheLengthCount) {
    std::set<std::uint64_t> seen;
    for (std::size_t size = 0; size <= 70; ++size) {
        const std::string bytes = Bytes(size);
        // Zero-filled texts of every length from 0 to 70 must all give distinct values.
        EXPECT_TRUE(seen.insert(DigestOf(std::string(size, '\0'))).second) << size;
        for (std::size_t at = 0; at < size; ++at) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x20);
            EXPECT_NE(DigestOf(changed), DigestOf(bytes)) << size << " " << at;
        }
    }
}

} // namespace
} // namespace ferro

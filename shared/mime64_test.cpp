/*
 * Tests TFormat_MIME64 against the RFC 4648 vectors. It also checks a round trip for every length
 * from 0 to 100 bytes with no line breaks in the output, and decoding that skips blanks, breaks
 * and junk and stops at the first "=". Last, it checks that TFormat_Copy passes every byte through
 * unchanged in both directions.
 */
#include "shared/mime64.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(Mime64, EncodesRfc4648Vectors) {
    const TFormat_MIME64 format;
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(format.Encode(plain), text);
        EXPECT_EQ(format.Decode(text), plain);
    }
    // The bytes FB FF BF split into the 6-bit groups 62, 63, 62, 63, so the standard alphabet's
    // "+" and "/" appear rather than URL-safe characters.
    EXPECT_EQ(format.Encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(Mime64, EveryLengthRoundTripsOnOneLine) {
    const TFormat_MIME64 format;
    std::string data;
    for (std::size_t n = 0; n <= 100; ++n) {
        const std::string text = format.Encode(data);
        // Every 3 bytes, or a shorter last group, give 4 characters with padding: 4 bytes give (4
        // + 2) / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(format.Decode(text), data);
        // Appended after the checks, so round n encodes exactly n bytes, starting from the empty
        // string.
        data += static_cast<char>(n * 37 + 11);
    }
}

TEST(Mime64, DecodingIsLenient) {
    const TFormat_MIME64 format;
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},  // line breaks
        {" Z\tm 9\nv ", "foo"},      // blanks inside a group
        {"Zm9v*Y.m-F_y!", "foobar"}, // junk, URL-safe characters included
        {"Zm8=Zm9v", "fo"},          // the first "=" ends the text
        {"Zg==\r\ngarbage", "f"},    //
        {"Zm=9v", "f"},              // "=" finishes the group that holds it
        {"=Zm9v", ""},               //
        {"Zm9vYmFyZ", "foobar"},     // a lone last character gives nothing
        {"Zm9vYg", "foob"},          // padding may be missing
        {"Zm9vYmE", "fooba"},        //
        {"!!!", ""},
    };
    for (const auto& [text, plain] : cases)
        EXPECT_EQ(format.Decode(text), plain) << text;
}

TEST(Mime64, CopyKeepsEveryByte) {
    const TFormat_Copy format;
    const std::string bytes("\0\xFF\r\n=x", 6);
    EXPECT_EQ(format.Encode(bytes), bytes);
    EXPECT_EQ(format.Decode(bytes), bytes);
}

} // namespace
} // namespace ferro

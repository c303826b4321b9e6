#include "shared/cipher/mime64.h"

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
    EXPECT_EQ(format.Encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(Mime64, EveryLengthRoundTripsOnOneLine) {
    const TFormat_MIME64 format;
    std::string data;
    for (std::size_t n = 0; n <= 100; ++n) {
        const std::string text = format.Encode(data);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(format.Decode(text), data);
        data += static_cast<char>(n * 37 + 11);
    }
}

// Lines of 76 characters with CR LF after each, the last (short or full)
// line included: lengths around the 57-byte line boundary.
TEST(Mime64, LineFormBreaksEvery76Characters) {
    const TFormat_MIME64 format;
    EXPECT_EQ(EncodeBase64Lines(""), "");
    EXPECT_EQ(EncodeBase64Lines("foob"), "Zm9vYg==\r\n");
    for (std::size_t n : {1u, 56u, 57u, 58u, 114u, 115u, 1000u}) {
        SCOPED_TRACE(n);
        std::string data;
        for (std::size_t i = 0; i < n; ++i)
            data += static_cast<char>(i * 53 + 7);
        const std::string text = EncodeBase64Lines(data);
        std::string joined;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            const std::size_t length = end - at;
            // Every line but the last is full.
            EXPECT_TRUE(length == 76 || end + 2 == text.size()) << length;
            EXPECT_LE(length, 76u);
            joined += text.substr(at, length);
            at = end + 2;
        }
        EXPECT_EQ(joined, format.Encode(data));
        EXPECT_EQ(format.Decode(text), data);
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
    for (const auto& [text, plain] : cases) {
        EXPECT_EQ(format.Decode(text), plain) << text;
        // In two pieces, split anywhere, a group may span the split.
        const std::string_view whole(text);
        for (std::size_t split = 0; split <= whole.size(); ++split) {
            Mime64Decoder decoder;
            std::string out;
            decoder.Decode(whole.substr(0, split), out);
            decoder.Decode(whole.substr(split), out);
            decoder.Finish(out);
            EXPECT_EQ(out, plain) << text << " split at " << split;
        }
    }
}

TEST(Mime64, CopyKeepsEveryByte) {
    const TFormat_Copy format;
    const std::string bytes("\0\xFF\r\n=x", 6);
    EXPECT_EQ(format.Encode(bytes), bytes);
    EXPECT_EQ(format.Decode(bytes), bytes);
}

} // namespace
} // namespace ferro

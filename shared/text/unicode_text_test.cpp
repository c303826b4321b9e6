/*
 * Checks the ICU-backed text helpers: locale-free case mapping (which may lengthen text),
 * UTF-8/UTF-16 round trips, letter and digit categories, and code point lookup at and before a
 * byte offset.
 */
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(UnicodeText, CaseMappingIgnoresProcessLocale) {
    EXPECT_EQ(UpperCase("abc \xC4\x8D\xC5\xA1\xC5\xBE i"), "ABC \xC4\x8C\xC5\xA0\xC5\xBD I");
    EXPECT_EQ(LowerCase("\xC3\x85X"), "\xC3\xA5x");
    EXPECT_EQ(UpperCase("stra\xC3\x9F"
                        "e"),
              "STRASSE"); // full mapping grows the text
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u); // one surrogate pair
}

TEST(UnicodeText, CategoriesAndCodePoints) {
    EXPECT_TRUE(IsLetterOrDigit(U'\u010D'));
    EXPECT_TRUE(IsLetterOrDigit(U'\u0663')); // Arabic-Indic digit three
    EXPECT_FALSE(IsLetterOrDigit(U'_'));
    EXPECT_FALSE(IsLetterOrDigit(U' '));
    // The middle code point takes two bytes, so it starts at offset 1 and ends before offset 3,
    // where "b" starts.
    const std::string s = "a\xC4\x8D"
                          "b";
    EXPECT_EQ(CodePointAt(s, 1), U'\u010D');
    EXPECT_EQ(CodePointBefore(s, 3), U'\u010D');
    // A lone 0xFF byte can never begin a UTF-8 sequence.
    EXPECT_EQ(CodePointAt("\xFF", 0), U'\uFFFD');
}

} // namespace
} // namespace ferro

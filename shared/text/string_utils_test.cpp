/*
 * Table-driven tests for the string helpers, each printing its inputs when a row fails. They fix
 * 1-based positions with 0 for none, whole-element and whole-word matching, including letters and
 * digits outside ASCII, the left-to-right first-pattern-wins rule of ReplaceAll, empty fields in
 * GetToken, line splitting, and the difference between full case folding and ASCII-only folding.
 */
#include "shared/text/string_utils.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace ferro {
namespace {

TEST(StringUtils, PosFrom) {
    struct Case {
        const char* sub;
        const char* s;
        int offset;
        int expected;
    };
    // An offset equal to or beyond the length of S, a negative offset and an empty SubStr all give
    // 0.
    const Case cases[] = {
        {"b", "abcb", 0, 2}, {"b", "abcb", 2, 4},  {"b", "abcb", 4, 0},  {"b", "abcb", 9, 0},
        {"", "abc", 0, 0},   {"b", "abcb", -1, 0}, {"cb", "abcb", 1, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosFrom(c.sub, c.s, c.offset), c.expected)
            << c.sub << " in " << c.s << " after " << c.offset;
}

TEST(StringUtils, GetItemIndexMatchesWholeElementsIgnoringCase) {
    struct Case {
        const char* list;
        const char* item;
        int expected;
    };
    // Item is matched by its whole text, so separators inside it are compared as plain characters.
    const Case cases[] = {
        {"A;B;C", "b", 1},
        {"AB;C", "B", -1},
        {"AB;B", "b", 1},    // the occurrence inside AB is passed over
        {"A;B;C", "A;B", 0}, // separators inside the item are plain text
        {"x;\xC4\x8C"
         "aj",
         "\xC4\x8D"
         "AJ",
         1}, // non-ASCII letters compare ignoring case too
        {"A;B;C", "", -1},
        {"", "A", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetItemIndex(c.list, ';', c.item), c.expected) << c.item << " in " << c.list;
}

TEST(StringUtils, WholeWords) {
    struct Case {
        const char* word;
        const char* s;
        int expected;
    };
    // The expected value is the 1-based byte position of the first standalone occurrence, counting
    // multi-byte characters as several bytes.
    const Case cases[] = {
        {"id", "valid id", 7},
        {"id", "id_x id", 6},       // "_" joins words
        {"x", "\xC4\x8Dx 1x x", 8}, // a letter outside ASCII and a digit join too
        {"x", "x\xD9\xA3 (x)", 6},  // so does an Arabic-Indic digit after it
        {"id", "id", 1},
        {"id", "idx", 0},
        {"", "abc", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosWholeWord(c.word, c.s), c.expected) << c.word << " in " << c.s;

    EXPECT_TRUE(IsWholeWordAt("b", 3, "a b"));
    // Position 0 is outside the 1-based range, so it is never a whole word.
    EXPECT_FALSE(IsWholeWordAt("b", 0, "a b"));
    EXPECT_FALSE(IsWholeWordAt("bc", 3, "a b")); // does not fit
}

TEST(StringUtils, ReplaceAll) {
    struct Case {
        const char* s;
        std::vector<std::string> olds;
        std::vector<std::string> news;
        bool ignoreCase;
        const char* expected;
    };
    // Each row pins the order rules: at one position the earlier pattern wins, and inserted text
    // is never matched again.
    const Case cases[] = {
        {"abab", {"a", "ab"}, {"1", "2"}, false, "1b1b"}, // the earlier pattern wins
        {"abab", {"ab", "a"}, {"2", "1"}, false, "22"},
        {"aa", {"a"}, {"aa"}, false, "aaaa"}, // replacements are not scanned again
        {"ABC abc", {"b"}, {"x"}, true, "AxC axc"},
        {"ABC abc", {"b"}, {"x"}, false, "ABC axc"},
        {"\xC3\x85 \xC3\xA5", {"\xC3\xA5"}, {"a"}, true, "\xC3\x85 a"}, // only a-z fold
        {"a+b c", {"+", " "}, {}, false, "abc"},                        // no new pattern: removed
        {"", {"a"}, {"b"}, false, ""},
        {"tail a", {"a"}, {"<>"}, false, "t<>il <>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAll(c.s, c.olds, c.news, c.ignoreCase), c.expected) << c.s;

    // Throws even though the empty pattern comes after one that would match.
    EXPECT_THROW(ReplaceAll("abc", {"a", ""}, {"x", "y"}, false), std::invalid_argument);

    // A long run with a match at every byte, followed by a pattern whose replacement contains the
    // pattern itself.
    const std::string big(100000, 'x');
    EXPECT_EQ(ReplaceAll(big + "&", {"&", "x"}, {"&amp;", "y"}, false),
              std::string(100000, 'y') + "&amp;");
}

TEST(StringUtils, GetToken) {
    struct Case {
        const char* s;
        int index;
        const char* expected;
    };
    // Past the last field and for a negative index the result is empty, the same as for an empty
    // field.
    const Case cases[] = {
        {"a|b|c", 0, "a"}, {"a|b|c", 2, "c"}, {"a||c", 1, ""}, {"a|b|", 2, ""},
        {"a|b|", 3, ""},   {"", 0, ""},       {"abc", 1, ""},  {"a|b", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetToken(c.s, '|', c.index), c.expected) << c.s << " #" << c.index;
}

TEST(StringUtils, SplitLinesAndTrim) {
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n"), (std::vector<std::string>{"a"}));
    // The CR LF pair counts as one break, so three bytes make two empty lines.
    EXPECT_EQ(SplitLines("\n\r\n"), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(SplitLines("").empty());
    EXPECT_EQ(TrimBlanks(" \t a b\t "), "a b");
    EXPECT_EQ(TrimBlanks(" \t "), "");
}

TEST(StringUtils, CaseFoldingAndUtf8) {
    EXPECT_TRUE(SameTextIgnoringCase("Stra\xC3\x9F"
                                     "e",
                                     "STRASSE"));
    EXPECT_TRUE(SameTextIgnoringCase("\xC3\x85sa", "\xC3\xA5SA"));
    // Ill-formed bytes are not folded, so texts that differ only in the case of "a" stay
    // different.
    EXPECT_FALSE(SameTextIgnoringCase("a\xFF", "A\xFF")); // ill-formed text compares as bytes
    EXPECT_TRUE(IsValidUtf8("a\xC4\x8D\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));     // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(IsValidUtf8("\xC4"));
}

} // namespace
} // namespace ferro

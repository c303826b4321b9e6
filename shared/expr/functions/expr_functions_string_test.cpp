/*
 * Checks the text functions through a table of expressions with expected values or error messages.
 * It then checks GUID's format and variation, the exact set of URL-safe bytes, and the length
 * limit when texts are joined with +. Many cases sit on an edge: empty or missing fill characters,
 * positions before the start or past the end, one-character versus longer delimiters, carries in
 * INCSTRING, and characters beyond ASCII.
 */
#include "expr_test_support.h"
#include "shared/expr/functions/expr_functions_string.h"

#include <set>

namespace ferro {
namespace {

class StringFunctions : public ExprFixture {};

TEST_F(StringFunctions, Table) {
    // The length limit is inclusive: 16777216 characters are allowed and 16777217 fail. REPLACE of
    // 9000000 'x' by 'yy' would need 18000000 and fails. CSVCOL with ';;' shows that a longer
    // delimiter never splits, and INCSTRING with 'ZZ' and '-9' shows the different leads put in
    // front after a full carry.
    const ExprCase cases[] = {
        {"NEWLINE()", ExprValue(u"\r\n")},
        {"PAD('7'; '0'; 'L'; 3)", ExprValue(u"007")},
        {"PAD('7'; '0'; 'R'; 3)", ExprValue(u"700")},
        {"PAD('12345'; '0'; 'L'; 3)", ExprValue(u"345")},
        {"PAD('12345'; '0'; 'R'; 3)", ExprValue(u"123")},
        {"PAD('7'; '0'; 'l'; 3)", ExprValue(u"700")}, // the side test is case-sensitive
        // Texts have a length limit rather than take all memory.
        {"PAD('7'; '0'; 'L'; 20000000)", {}, "Text longer than 16777216 characters"},
        {"LEN(STRINGOFCHAR('x'; 16777216))", ExprValue(16777216)},
        {"STRINGOFCHAR('x'; 16777217)", {}, "Text longer than 16777216 characters"},
        {"REPLACE(STRINGOFCHAR('x'; 9000000); 'x'; 'yy')",
         {},
         "Text longer than 16777216 characters"},

        {"PAD('7'; 'xy'; 'L'; 0)", ExprValue(u"")},
        {"PAD('7'; ''; 'L'; 3)", {}, "The fill character is missing"},
        {"COPY('abcdef'; 2; 3)", ExprValue(u"bcd")},
        {"COPY('abc'; 0; 2)", ExprValue(u"ab")},
        {"COPY('abc'; 5; 1)", ExprValue(u"")},
        {"COPY('abc'; 2; -1)", ExprValue(u"")},
        {"COPY('abc'; 2.5; 9)", ExprValue(u"bc")}, // 2.5 rounds to 2
        {"POS('c'; 'abc')", ExprValue(3)},
        {"POS('x'; 'abc')", ExprValue(0)},
        {"POS(''; 'abc')", ExprValue(0)},
        {"STRINGOFCHAR('ab'; 3)", ExprValue(u"aaa")},
        {"STRINGOFCHAR('a'; -1)", ExprValue(u"")},
        {"TRIM(' \ta b ' + CHR(10))", ExprValue(u"a b")},
        {"LEN('')", ExprValue(0)},
        {"LEN([NULL])", ExprValue(0)},
        {"LEN('\xf0\x9f\x98\x80')", ExprValue(2)}, // UTF-16 code units
        {"INCSTRING('A99')", ExprValue(u"B00")},
        {"INCSTRING('Z')", ExprValue(u"ZA")},
        {"INCSTRING('9')", ExprValue(u"10")},
        {"INCSTRING('')", ExprValue(u"00001")},
        {"INCSTRING('x-')", ExprValue(u"y-")},
        {"INCSTRING('ZZ')", ExprValue(u"ZAA")},
        {"INCSTRING('zz')", ExprValue(u"zaa")},
        {"INCSTRING('AB-9')", ExprValue(u"AC-0")},
        {"INCSTRING('-9')", ExprValue(u"A-0")},
        {"REPLACE('Hello hello'; 'HELLO'; 'bye')", ExprValue(u"bye bye")},
        {"REPLACE('aaa'; 'a'; 'aa')", ExprValue(u"aaaaaa")},
        {"REPLACE('abc'; ''; 'x')", ExprValue(u"abc")},
        {"CSVCOL('a;b;c'; 1; ';')", ExprValue(u"b")},
        {"CSVCOL('a;b;c'; 2; ';')", ExprValue(u"c")},
        {"CSVCOL('a;b;c'; 3; ';')", ExprValue(u"")},
        {"CSVCOL('a;;c'; 1; ';')", ExprValue(u"")},
        {"CSVCOL('a;b'; 0; ';;')", ExprValue(u"a;b")},
        {"CSVCOL('a;b'; 1; ';;')", ExprValue(u"")},
        {"CSVCOL('\"a;b\";c'; 1; ';')", ExprValue(u"b\"")}, // quotes mean nothing
        {"URLENCODE('a b&c')", ExprValue(u"a%20b%26c")},
        {"URLENCODE('\xc3\xa9')", ExprValue(u"%C3%A9")},
        {"URLENCODE('~*')", ExprValue(u"~*")},
        {"QUOTE('a''b;c')", ExprValue(u"a\\'b\\;c")},
        {"QUOTE('\"%\\')", ExprValue(u"\\\"\\%\\\\")},
        {"SQLENCODE('50% o''clock')", ExprValue(u"50\\% o''clock")},
        {"CAPITALIZE('hello WORLD')", ExprValue(u"Hello World")},
        {"CAPITALIZE('hELLO')", ExprValue(u"Hello")},
        {"CAPITALIZE('\xc3\xa9t\xc3\x89 \xc3\xa9t\xc3\x89')", // only after a blank beyond ASCII
         ExprValue(u"\u00e9t\u00c9 \u00c9t\u00c9")},
        {"CAPITALIZE('')", ExprValue(u"")},
        {"UPPER('stra\xc3\x9f"
         "e')",
         ExprValue(u"STRASSE")},
        {"LOWER('\xc3\x84PFEL')", ExprValue(u"\u00e4pfel")},
        {"UPPER([NULL])", ExprValue(u"")},
        {"CHR(65)", ExprValue(u"A")},
        {"CHR(321)", ExprValue(u"A")}, // modulo 256
        {"CHR(233)", ExprValue(u"\u00e9")},
        // The characters' bytes in the code page (CP1250) read as UTF-8.
        {"UTF8DECODE('abc')", ExprValue(u"abc")},
        {"UTF8DECODE('\xc4\x82\xc2\xa9')", ExprValue(u"\u00e9")}, // "Ă©" is C3 A9
        {"UTF8DECODE('\xe2\x82\xac')", ExprValue(u"\ufffd")},     // "€" is 80: no UTF-8
    };
    CheckAll(cases);
}

// Three GUIDs are generated. Each must be 38 characters, with braces at the ends, hyphens at 9,
// 14, 19 and 24, and upper-case hex digits everywhere else. The set size then shows that all three
// differ.
TEST_F(StringFunctions, Guid) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 3; ++i) {
        const ExprValue v = Eval("GUID()");
        ASSERT_TRUE(v.IsString());
        const std::u16string& g = v.RawString();
        ASSERT_EQ(g.size(), 38u);
        EXPECT_EQ(g.front(), u'{');
        EXPECT_EQ(g.back(), u'}');
        for (std::size_t k = 1; k < 37; ++k) {
            if (k == 9 || k == 14 || k == 19 || k == 24)
                EXPECT_EQ(g[k], u'-');
            else
                EXPECT_TRUE((g[k] >= u'0' && g[k] <= u'9') || (g[k] >= u'A' && g[k] <= u'F'));
        }
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 3u);
}

// Every byte value from 0 to 255 is tested, so the expected string lists the safe set in byte
// order, and any extra or missing character fails.
TEST(UrlEncode, SafeCharacters) {
    std::string safe;
    for (int c = 0; c < 256; ++c)
        if (IsUrlSafeChar(static_cast<unsigned char>(c)))
            safe.push_back(static_cast<char>(c));
    EXPECT_EQ(safe, "!'()*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
    // The euro sign is encoded as its three UTF-8 bytes, each escaped.
    EXPECT_EQ(UrlEncode(u"/?\u20ac"), "%2F%3F%E2%82%AC");
}

// Joined texts have the same limit (the operator's message names its
// operands first).
TEST_F(StringFunctions, JoinedTextsHaveALengthLimit) {
    // The two 9000000 texts add up to more than 16777216. Only the tail of the message is
    // compared, and 37 is the length of the limit text with its final period.
    try {
        Eval("STRINGOFCHAR('x'; 9000000) + STRINGOFCHAR('y'; 9000000)");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.substr(message.size() - 37), "Text longer than 16777216 characters.");
    }
    // Two 8388608 texts add up to exactly 16777216, which is still allowed.
    EXPECT_EQ(Eval("LEN(STRINGOFCHAR('x'; 8388608) + STRINGOFCHAR('y'; 8388608))"),
              ExprValue(16777216));
}

} // namespace
} // namespace ferro

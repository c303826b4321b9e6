/*
 * Google Test checks of CodePage and the byte order mark helpers. They cover name checks, "?"
 * replacement in ToAnsi, every byte surviving FromAnsi and then ToAnsi, decoding by mark, one
 * object used by eight threads, and FindNonAscii's edge cases. IcuFromBytes converts a whole input
 * in one ucnv_toUChars call and serves as the reference that FromAnsi must match, both for pages
 * that use the byte table and for pages that go through ICU.
 */
#include "shared/text/code_page.h"
#include "shared/text/unicode_text.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unicode/ucnv.h>
#include <vector>

namespace ferro {
namespace {

// An unknown name and the empty name must both throw invalid_argument; the default constructor
// must carry the default name.
TEST(CodePage, NamesAreChecked) {
    EXPECT_EQ(CodePage().Name(), "windows-1250");
    EXPECT_NO_THROW(CodePage("windows-1252"));
    EXPECT_THROW(CodePage("no-such-code-page"), std::invalid_argument);
    EXPECT_THROW(CodePage(""), std::invalid_argument);
}

// Each case gives the expected bytes in the default code page; only cases without a replacement
// are decoded back, since "?" cannot bring back the lost character.
TEST(CodePage, ToAnsiMapsCharactersAndReplacesTheRest) {
    const CodePage cp1250;
    struct Case {
        const char* utf8;
        std::string ansi;
        bool roundTrips;
    };
    const Case cases[] = {
        {"Příliš žluťoučký kůň", "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2", true},
        {"Ärger über Öl, Maß",
         "\xC4rger \xFC"
         "ber \xD6l, Ma\xDF",
         true},
        {"€ „quoted“", "\x80 \x84quoted\x93", true},
        {"", "", true},
        {"señor", "se?or", false}, // ñ is not in the code page
        {"a😀b", "a?b", false},     // one "?" per character, not per UTF-16 unit
        {"日本", "??", false},
        {"bad \xC3 byte", "bad ? byte", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp1250.ToAnsi(c.utf8), c.ansi) << c.utf8;
        if (c.roundTrips) {
            EXPECT_EQ(cp1250.FromAnsi(c.ansi), c.utf8);
        }
    }
    // The same kind of text in another code page: one character is kept and the other is replaced,
    // so the result depends on the page.
    EXPECT_EQ(CodePage("windows-1252").ToAnsi("äř"), "\xE4?");
}

// All 256 bytes in order go through FromAnsi and back; a byte that decoded lossily would come back
// changed.
TEST(CodePage, EveryByteRoundTrips) {
    const CodePage cp1250;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = cp1250.FromAnsi(all);
    EXPECT_EQ(cp1250.ToAnsi(utf8), all);
    // Bytes without a character come back as the C1 control of the same value.
    EXPECT_EQ(cp1250.FromAnsi("\x81\x98"), "\u0081\u0098");
}

// A mark counts only when it is whole: two of the three UTF-8 mark bytes give None.
TEST(CodePage, TextByItsByteOrderMark) {
    const CodePage cp1250;
    const std::pair<std::string, TextBom> boms[] = {
        {"", TextBom::None},
        {"\xEF\xBB", TextBom::None},
        {"\xEF\xBB\xBFx", TextBom::Utf8},
        {"\xFF\xFEx", TextBom::Utf16LE},
        {"\xFE\xFFx", TextBom::Utf16BE},
        {"abc", TextBom::None},
    };
    for (const auto& [bytes, bom] : boms)
        EXPECT_EQ(DetectBom(bytes), bom) << bytes;

    // Covers each mark, a little-endian surrogate pair joined into one character, an odd last
    // byte, unmarked bytes read as the code page, and empty input.
    const std::pair<std::string, std::string> texts[] = {
        {"\xEF\xBB\xBF\xC4\x8D"
         "au",
         "čau"},
        {std::string("\xFF\xFE\x0D\x01\x61\x00", 6), "ča"},
        {std::string("\xFE\xFF\x01\x0D\x00\x61", 6), "ča"},
        {std::string("\xFF\xFE\x61\x00\x62", 5), "a\uFFFD"}, // a lone last byte
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "😀"},   // a surrogate pair
        {"\xE8"
         "au",
         "čau"}, // no mark: ANSI
        {"", ""},
    };
    for (const auto& [bytes, text] : texts)
        EXPECT_EQ(cp1250.DecodeText(bytes), text);

    EXPECT_EQ(EncodeUtf8WithBom("čau"), "\xEF\xBB\xBF"
                                        "čau");
    EXPECT_EQ(EncodeUtf8WithBom("\xEF\xBB\xBF"
                                "x"),
              "\xEF\xBB\xBF"
              "x");
    // Empty text still gets the mark.
    EXPECT_EQ(EncodeUtf8WithBom(""), "\xEF\xBB\xBF");
}

// Eight threads share one const object, and each makes 300 round trips with distinct texts; each
// thread counts its failures in its own slot, so no two threads write the same int.
TEST(CodePage, OneObjectServesManyThreads) {
    const CodePage cp1250;
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string text = "žluťoučký " + std::to_string(i * 8 + static_cast<int>(t));
                if (cp1250.FromAnsi(cp1250.ToAnsi(text)) != text)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// ICU's conversion of the whole text at once, as the reference.
std::string IcuFromBytes(const char* name, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    // Two units per byte plus two is taken as enough room; `written` is clamped at zero before the
    // resize in case ICU failed.
    std::u16string text(bytes.size() * 2 + 2, u'\0');
    const int32_t written =
        ucnv_toUChars(converter, text.data(), static_cast<int32_t>(text.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    EXPECT_TRUE(U_SUCCESS(status)) << name;
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return Utf16ToUtf8(text);
}

TEST(CodePage, DecodingMatchesIcuForEveryByte) {
    // Every byte, in runs of ASCII and not, and a text that ends on each kind.
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    // Counting down by 3 from 255 reaches 0, so each ASCII phrase is followed by one byte of every
    // kind, and the text ends on byte 0.
    for (int b = 255; b >= 0; b -= 3)
        bytes += std::string("plain ascii ") + static_cast<char>(b);
    for (const char* name :
         {"windows-1250", "windows-1252", "iso-8859-2", "ibm-037", "Shift_JIS", "UTF-8"}) {
        SCOPED_TRACE(name);
        const CodePage page(name);
        EXPECT_EQ(page.FromAnsi(bytes), IcuFromBytes(name, bytes));
        // "x\xE8" ends on a non-ASCII byte right after an ASCII run; "abc" is ASCII only.
        EXPECT_EQ(page.FromAnsi("x\xE8"), IcuFromBytes(name, "x\xE8"));
        EXPECT_EQ(page.FromAnsi("abc"), IcuFromBytes(name, "abc"));
        // The ASCII shortcut is taken only where ICU gives the same.
        if (page.AsciiCompatible()) {
            EXPECT_EQ(page.ToAnsi("plain text"), "plain text");
            EXPECT_EQ(IcuFromBytes(name, "plain text"), "plain text");
        }
    }
    EXPECT_TRUE(CodePage("windows-1250").AsciiCompatible());
    EXPECT_FALSE(CodePage("ibm-037").AsciiCompatible()); // EBCDIC
}

// Covers an offset of 16 found in the byte loop after two clean words, 8 found right after one
// clean word, a start just past a leading non-ASCII byte (found at 11), and a start at the end.
TEST(CodePage, FindNonAscii) {
    const struct {
        std::string text;
        std::size_t from;
        std::size_t at;
    } cases[] = {
        {"", 0, std::string::npos},
        {"only ascii, more than eight bytes", 0, std::string::npos},
        {"\x80", 0, 0},
        {"0123456789abcdef\xC4\x8D", 0, 16},
        {"01234567\xFF", 0, 8},
        {"\xFF"
         "abcdefghij\xFE",
         1, 11},
        {"\xFF", 1, std::string::npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindNonAscii(c.text, c.from), c.at) << c.text << " from " << c.from;
}

} // namespace
} // namespace ferro

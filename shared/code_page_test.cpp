/*
 * Tests CodePage, which converts between UTF-8 and a single-byte ANSI code page (windows-1250
 * unless another name is given), along with the byte-order-mark helpers DetectBom, DecodeText and
 * EncodeUtf8WithBom. They also send text through EncryptMIME64 and DecryptMIME64. The cases fix
 * the replacement rule of ToAnsi: one "?" for each character or bad UTF-8 byte the page lacks.
 * They also require that all 256 bytes survive FromAnsi followed by ToAnsi, and that one const
 * object serves several threads at once.
 */
#include "shared/cipher_routines.h"
#include "shared/code_page.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ferro {
namespace {

TEST(CodePage, NamesAreChecked) {
    EXPECT_EQ(CodePage().Name(), "windows-1250");
    EXPECT_NO_THROW(CodePage("windows-1252"));
    // A name is checked when the object is constructed, so an unknown or empty name never yields a
    // usable object.
    EXPECT_THROW(CodePage("no-such-code-page"), std::invalid_argument);
    EXPECT_THROW(CodePage(""), std::invalid_argument);
}

TEST(CodePage, ToAnsiMapsCharactersAndReplacesTheRest) {
    const CodePage cp1250;
    struct Case {
        const char* utf8;
        std::string ansi;
        bool roundTrips;
    };
    // roundTrips is false wherever ToAnsi put "?" in place of a character, because FromAnsi cannot
    // turn that "?" back into the original.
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
    // The same two characters fare differently on another page: the first maps to a byte in
    // windows-1252, and the second is replaced.
    EXPECT_EQ(CodePage("windows-1252").ToAnsi("äř"), "\xE4?");
}

TEST(CodePage, EveryByteRoundTrips) {
    const CodePage cp1250;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // FromAnsi then ToAnsi must return every byte in order, so no byte may map to a character that
    // ToAnsi cannot turn back into it.
    const std::string utf8 = cp1250.FromAnsi(all);
    EXPECT_EQ(cp1250.ToAnsi(utf8), all);
    // Bytes without a character come back as the C1 control of the same value.
    EXPECT_EQ(cp1250.FromAnsi("\x81\x98"), "\u0081\u0098");
}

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
    // A mark counts only when all of its bytes are present, so two of the three UTF-8 mark bytes
    // are no mark.
    for (const auto& [bytes, bom] : boms)
        EXPECT_EQ(DetectBom(bytes), bom) << bytes;

    // DecodeText chooses the decoding by the mark and drops the mark. UTF-16 units are read in the
    // mark's byte order, and an odd last byte becomes U+FFFD. Text without a mark is decoded with
    // the object's ANSI page.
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

    // EncodeUtf8WithBom adds the UTF-8 mark unless the text already starts with it, so the mark is
    // never doubled. Empty text gives the mark alone.
    EXPECT_EQ(EncodeUtf8WithBom("čau"), "\xEF\xBB\xBF"
                                        "čau");
    EXPECT_EQ(EncodeUtf8WithBom("\xEF\xBB\xBF"
                                "x"),
              "\xEF\xBB\xBF"
              "x");
    EXPECT_EQ(EncodeUtf8WithBom(""), "\xEF\xBB\xBF");
}

// Eight threads each round-trip 300 different strings through the one const object. Each thread
// counts its failures in its own slot of failures, so the vector needs no lock.
TEST(CodePage, OneObjectServesManyThreads) {
    const CodePage cp1250;
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < 8; ++t) {
        // t is captured by value so each thread keeps its own index while the loop goes on.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string text = "žluťoučký " + std::to_string(i * 8 + static_cast<int>(t));
                if (cp1250.FromAnsi(cp1250.ToAnsi(text)) != text)
                    ++failures[t];
            }
        });
    }
    // All threads must be joined before failures is read.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Accented text is stored as ANSI bytes and then encrypted. Decrypting and converting back must
// restore the UTF-8 text, including the CRLF.
TEST(CodePage, AccentedTextThroughTheAppFileCipher) {
    const CodePage cp1250;
    const std::string text = "Grüße aus Brno: čeština, ÄÖÜ, ř ž ů\r\n";
    const std::string stored = EncryptMIME64(cp1250.ToAnsi(text), "tqvo");
    EXPECT_EQ(cp1250.FromAnsi(DecryptMIME64(stored, "tqvo")), text);
}

} // namespace
} // namespace ferro

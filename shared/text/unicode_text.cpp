/*
 * Conversion between UTF-8 and UTF-16, case mapping and character classes, all through ICU.
 * UpperCase and LowerCase go UTF-8 to UTF-16, map with the root locale and come back, so the
 * result does not depend on any process locale. AppendUtf8 encodes one code point by hand, and
 * CodePointAt and CodePointBefore decode one code point at a byte offset, returning U+FFFD for
 * ill-formed bytes.
 */
#include "shared/text/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ferro {

namespace {

icu::UnicodeString ToIcu(std::u16string_view text) {
    // Lengths are cast to int32_t, the index type ICU uses.
    return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size()));
}

std::u16string FromIcu(const icu::UnicodeString& s) {
    // Copies the UTF-16 code units out of the ICU buffer.
    return std::u16string(s.getBuffer(), s.getBuffer() + s.length());
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    return FromIcu(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    ToIcu(text).toUTF8String(out);
    return out;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF cannot be encoded, so they become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string UpperCase16(std::u16string_view text) {
    icu::UnicodeString s = ToIcu(text);
    s.toUpper(icu::Locale::getRoot());
    return FromIcu(s);
}

std::u16string LowerCase16(std::u16string_view text) {
    icu::UnicodeString s = ToIcu(text);
    s.toLower(icu::Locale::getRoot());
    return FromIcu(s);
}

std::string UpperCase(std::string_view text) {
    return Utf16ToUtf8(UpperCase16(Utf8ToUtf16(text)));
}

std::string LowerCase(std::string_view text) {
    return Utf16ToUtf8(LowerCase16(Utf8ToUtf16(text)));
}

bool IsLetter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) != 0;
}

// Only the decimal digit category (Nd) counts, not other numeric characters.
bool IsDecimalDigit(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsLetterOrDigit(char32_t c) {
    return IsLetter(c) || IsDecimalDigit(c);
}

// pos must lie below text.size(); the whole-word check only calls it with such an end offset.
char32_t CodePointAt(std::string_view text, std::size_t pos) {
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Walks back from pos to the start of the code point that ends there, never below offset 0; pos
// must be above 0.
char32_t CodePointBefore(std::string_view text, std::size_t pos) {
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

} // namespace ferro

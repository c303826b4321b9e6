#pragma once

#include <string>
#include <string_view>

namespace ferro {

// Text is held as UTF-8 in std::string throughout the system. These helpers
// give the Unicode rules (case mapping, character categories) through ICU,
// independent of the process's locale.

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF
// becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Full Unicode case mapping with the root locale.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
std::u16string UpperCase16(std::u16string_view text);
std::u16string LowerCase16(std::u16string_view text);

// Letters (general category L*) and decimal digits (Nd).
bool IsLetter(char32_t c);
bool IsDecimalDigit(char32_t c);
bool IsLetterOrDigit(char32_t c);

// The code point that starts at byte offset `pos` of UTF-8 text, and the one
// that ends right before it; U+FFFD for a malformed sequence. `pos` must lie
// inside the text (Before: 0 < pos <= size, At: pos < size).
char32_t CodePointAt(std::string_view text, std::size_t pos);
char32_t CodePointBefore(std::string_view text, std::size_t pos);

} // namespace ferro

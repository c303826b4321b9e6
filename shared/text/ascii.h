#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

// ASCII letter case and digit tests for char and char16_t text; bytes and
// code units outside ASCII are left as they are.

namespace ferro {

template <class Char>
constexpr bool IsAsciiDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

template <class Char>
constexpr bool IsAsciiUpper(Char c) {
    return c >= Char('A') && c <= Char('Z');
}

template <class Char>
constexpr bool IsAsciiLower(Char c) {
    return c >= Char('a') && c <= Char('z');
}

template <class Char>
constexpr bool IsAsciiLetter(Char c) {
    return IsAsciiUpper(c) || IsAsciiLower(c);
}

template <class Char>
constexpr Char AsciiToUpper(Char c) {
    return IsAsciiLower(c) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <class Char>
constexpr Char AsciiToLower(Char c) {
    return IsAsciiUpper(c) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// The value of a hexadecimal digit, -1 for any other character.
template <class Char>
constexpr int AsciiHexValue(Char c) {
    if (IsAsciiDigit(c))
        return static_cast<int>(c - Char('0'));
    if (c >= Char('a') && c <= Char('f'))
        return static_cast<int>(c - Char('a')) + 10;
    if (c >= Char('A') && c <= Char('F'))
        return static_cast<int>(c - Char('A')) + 10;
    return -1;
}

// Whether two texts are equal when ASCII letters are compared without
// regard to case; other characters must be the same (of two different
// character types, only ASCII counts as the same).
template <class CharA, class CharB>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<CharA> a,
                                       std::basic_string_view<CharB> b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<std::make_unsigned_t<CharA>>(a[i]);
        const auto y = static_cast<std::make_unsigned_t<CharB>>(b[i]);
        if (x < 0x80 && y < 0x80) {
            if (AsciiToUpper(static_cast<char>(x)) != AsciiToUpper(static_cast<char>(y)))
                return false;
        } else if (!std::is_same_v<CharA, CharB> || x != y) {
            return false;
        }
    }
    return true;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return EqualsIgnoringAsciiCase<char, char>(a, b);
}

inline bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    return EqualsIgnoringAsciiCase<char16_t, char16_t>(a, b);
}

inline bool EqualsIgnoringAsciiCase(std::u16string_view a, std::string_view b) {
    return EqualsIgnoringAsciiCase<char16_t, char>(a, b);
}

} // namespace ferro

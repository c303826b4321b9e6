#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace ferro {

// The three escapings of reply texts:
//   Plain    only a double quote gets a backslash
//   String2  CR, LF, backslash, double quote and slash escaped
//   String3  as String2, and vertical tab, tab and U+0001 as "\t"
// Every other byte is written as it is.
enum class JsonTextKind { Plain, String2, String3 };

// The letter after the backslash for each byte a kind escapes; 0 for a byte
// written as it is.
struct JsonEscapeTable {
    std::array<std::array<char, 256>, 3> letter{};
    constexpr JsonEscapeTable() {
        for (auto& kind : letter)
            kind[static_cast<unsigned char>('"')] = '"';
        for (const auto& [c, l] : {std::pair{'\r', 'r'}, std::pair{'\n', 'n'},
                                   std::pair{'\\', '\\'}, std::pair{'/', '/'}}) {
            letter[1][static_cast<unsigned char>(c)] = l;
            letter[2][static_cast<unsigned char>(c)] = l;
        }
        for (const char c : {'\v', '\t', '\x01'})
            letter[2][static_cast<unsigned char>(c)] = 't';
    }
    const std::array<char, 256>& Of(JsonTextKind kind) const {
        return letter[static_cast<std::size_t>(kind)];
    }
};
inline constexpr JsonEscapeTable kJsonEscapes;

// The first byte in [at, end) that may need more than a copy: a double
// quote, backslash or slash, a control character (below 0x20) and, when
// `highBytes`, a byte of 0x80 or more; `end` when there is none. Every
// byte a kind escapes is among them, so the bytes before the one found are
// written as they are. Scans many bytes at a time.
const char* FindJsonAttention(const char* at, const char* end, bool highBytes);

// Appends `text` in the escaping of `kind`, without quotes. The runs
// between escapes are copied whole.
void AppendJsonEscaped(std::string& out, std::string_view text, JsonTextKind kind);

} // namespace ferro

/*
 * Checks the escaping functions against direct references: Stops restates the scan's stop rule
 * byte by byte, and EscapedByteByByte escapes one byte at a time through kJsonEscapes, so that
 * AppendJsonEscaped's run copying must give the same result.
 */
#include "server/http/json_escape.h"

#include <gtest/gtest.h>
#include <random>

namespace ferro {
namespace {

bool Stops(unsigned char b, bool highBytes) {
    return b < 0x20 || b == '"' || b == '\\' || b == '/' || (highBytes && b >= 0x80);
}

// Every byte value at every place of blocks scanned many bytes at a time and
// of the bytes after them.
TEST(JsonEscape, FindsEachByteThatMayNeedMoreThanACopy) {
    for (const bool highBytes : {false, true}) {
        for (int b = 0; b < 256; ++b) {
            // Forty places cover two whole blocks of 16 for the SSE2 path, places 0 to 31, and
            // eight bytes after them, places 32 to 39, for the table.
            for (std::size_t at = 0; at < 40; ++at) {
                std::string text(40, 'a');
                text[at] = static_cast<char>(b);
                const char* found =
                    FindJsonAttention(text.data(), text.data() + text.size(), highBytes);
                const bool stops = Stops(static_cast<unsigned char>(b), highBytes);
                // The filler 'a' never stops the scan, so a byte that does not stop it must give
                // the end, offset 40.
                ASSERT_EQ(found - text.data(), static_cast<std::ptrdiff_t>(stops ? at : 40))
                    << "byte " << b << " at " << at << (highBytes ? " with high bytes" : "");
            }
        }
    }
}

std::string EscapedByteByByte(std::string_view text, JsonTextKind kind) {
    std::string out;
    for (const char c : text) {
        if (const char letter = kJsonEscapes.Of(kind)[static_cast<unsigned char>(c)]) {
            out += '\\';
            out += letter;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(JsonEscape, LongTextsAsByteByByte) {
    // A fixed seed gives every run of the test the same texts.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 300, 'x');
        for (char& c : text)
            if (random() % 8 == 0)
                c = static_cast<char>(random() % 256);
        for (const JsonTextKind kind :
             {JsonTextKind::Plain, JsonTextKind::String2, JsonTextKind::String3}) {
            // The leading '<' checks that the call appends to out instead of replacing it.
            std::string out = "<";
            AppendJsonEscaped(out, text, kind);
            ASSERT_EQ(out, "<" + EscapedByteByByte(text, kind)) << "round " << round;
        }
    }
}

} // namespace
} // namespace ferro

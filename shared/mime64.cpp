/*
 * Converts bytes to and from Base64 text with the usual 64-character alphabet, and offers a copy
 * format that passes text through unchanged. AppendBase64 does the encoding both for the plain
 * encoder and for EncodeBase64Lines, which cuts the data into lines. Decode uses a table built at
 * compile time from the same alphabet, so both directions agree on every character.
 */
#include "shared/mime64.h"

#include <array>
#include <cstdint>

namespace ferro {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kNotInAlphabet = -1;

// Every byte maps to kNotInAlphabet except the 64 alphabet characters, which map to their
// position: 'A' to 0, '/' to 63.
constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (int& v : table)
        v = kNotInAlphabet;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

// Appends the Base64 text of data, the last group filled with "=".
void AppendBase64(std::string& out, std::string_view data) {
    std::size_t i = 0;
    // Each 3 bytes form a 24-bit number, cut into four 6-bit indexes, high bits first.
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = static_cast<unsigned char>(data[i]) << 16 |
                                static_cast<unsigned char>(data[i + 1]) << 8 |
                                static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    // A last group of 1 or 2 bytes still gives 4 characters. "Ma" is 0x4D6100, with indexes 19, 22
    // and 4, giving "TWE="; a single byte gives two characters and "==".
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
}

} // namespace

std::string TFormat_Copy::Encode(std::string_view data) const {
    return std::string(data);
}

std::string TFormat_Copy::Decode(std::string_view text) const {
    return std::string(text);
}

std::string TFormat_MIME64::Encode(std::string_view data) const {
    std::string out;
    // (n + 2) / 3 * 4 is the exact output length: 4 bytes need 2 groups, which is 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    AppendBase64(out, data);
    return out;
}

std::string EncodeBase64Lines(std::string_view data) {
    // 57 bytes give one line of 76 characters.
    constexpr std::size_t kBytesPerLine = 57;
    // The last line may be short. Every line, the last included, ends in CR LF, and empty data
    // gives empty text.
    const std::size_t lines = (data.size() + kBytesPerLine - 1) / kBytesPerLine;
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4 + lines * 2);
    for (std::size_t at = 0; at < data.size(); at += kBytesPerLine) {
        AppendBase64(out, data.substr(at, kBytesPerLine));
        out += "\r\n";
    }
    return out;
}

std::string TFormat_MIME64::Decode(std::string_view text) const {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0; // the sextets of the current group
    int count = 0;           // alphabet characters in the current group
    // Decoding ends at the first "=", the padding. Characters outside the alphabet, such as the CR
    // LF that EncodeBase64Lines adds, are skipped.
    for (const char ch : text) {
        if (ch == '=')
            break;
        const int value = kDecodeTable[static_cast<unsigned char>(ch)];
        if (value == kNotInAlphabet)
            continue;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    // A short last group: 2 characters carry one byte, 3 carry two.
    if (count == 2) {
        out += static_cast<char>(group >> 4 & 0xFF);
    } else if (count == 3) {
        // "TWE" leaves group 79236: shifting by 10 gives 77 ('M'), and shifting by 2 and masking
        // gives 97 ('a'). A single leftover character carries less than one byte and is dropped.
        out += static_cast<char>(group >> 10 & 0xFF);
        out += static_cast<char>(group >> 2 & 0xFF);
    }
    return out;
}

} // namespace ferro

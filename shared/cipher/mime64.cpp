/*
 * Converts bytes to Base64 text and back, either on one line or in 76-character lines written
 * piece by piece. WriteBase64 is the one routine that produces encoded characters, and Base64Size
 * gives the exact length it needs, so each encoder sizes its output first and then writes into it.
 * Mime64LineEncoder holds bytes until a full line has built up between Encode calls. Mime64Decoder
 * carries a partly read group across Decode calls, and Finish must end the input so that a short
 * last group still yields its bytes.
 */
#include "shared/cipher/mime64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ferro {

namespace {

// The position of each character is the 6-bit value it stands for, so encoding indexes this text
// and decoding reverses it through kDecodeTable.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kNotInAlphabet = -1;

// Builds the reverse of kAlphabet at compile time: the 64 alphabet characters map to their index
// and every other byte, "=" included, maps to kNotInAlphabet, so Decode has to test for "=" on its
// own.
constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (int& v : table)
        v = kNotInAlphabet;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

// Writes the Base64 text of data at `to`, the last group filled with "=";
// returns the end of what it wrote.
char* WriteBase64(char* to, std::string_view data) {
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t i = 0;
    // Each full run of 3 bytes becomes a 24-bit value, which is cut into four 6-bit indexes,
    // highest first.
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        to[0] = kAlphabet[v >> 18 & 63];
        to[1] = kAlphabet[v >> 12 & 63];
        to[2] = kAlphabet[v >> 6 & 63];
        to[3] = kAlphabet[v & 63];
        to += 4;
    }
    // One or two bytes are left over, and the tests trace both: "f" gives "Zg==" and "fo" gives
    // "Zm8=". The missing low bits are zero.
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t v = in[i] << 16;
        if (rest == 2)
            v |= in[i + 1] << 8;
        to[0] = kAlphabet[v >> 18 & 63];
        to[1] = kAlphabet[v >> 12 & 63];
        to[2] = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        to[3] = '=';
        to += 4;
    }
    return to;
}

std::size_t Base64Size(std::size_t bytes) {
    // This is the exact encoded length with padding, for example 4 bytes give (4+2)/3*4 = 8
    // characters.
    return (bytes + 2) / 3 * 4;
}

} // namespace

std::string TFormat_Copy::Encode(std::string_view data) const {
    return std::string(data);
}

std::string TFormat_Copy::Decode(std::string_view text) const {
    return std::string(text);
}

std::string TFormat_MIME64::Encode(std::string_view data) const {
    std::string out(Base64Size(data.size()), '\0');
    WriteBase64(out.data(), data);
    return out;
}

std::string EncodeBase64Lines(std::string_view data) {
    std::string out;
    AppendBase64Lines(out, data);
    return out;
}

void AppendBase64Lines(std::string& out, std::string_view data) {
    // 57 bytes give one line of 76 characters.
    constexpr std::size_t kBytesPerLine = 57;
    // 57 bytes make 19 whole groups, that is 76 characters, and 57 is a multiple of 3. So only the
    // last chunk can be padded, and joining the lines gives the one-line text.
    const std::size_t lines = (data.size() + kBytesPerLine - 1) / kBytesPerLine;
    const std::size_t start = out.size();
    // The output is sized exactly before writing: 58 bytes give 80 characters plus 2 lines times
    // CR LF, 84 in all.
    out.resize(start + Base64Size(data.size()) + lines * 2);
    char* to = out.data() + start;
    for (std::size_t at = 0; at < data.size(); at += kBytesPerLine) {
        to = WriteBase64(to, data.substr(at, kBytesPerLine));
        to[0] = '\r';
        to[1] = '\n';
        to += 2;
    }
}

void Mime64LineEncoder::AppendLines(std::string_view whole, std::string& out) const {
    constexpr std::size_t kBytesPerLine = 57;
    const std::size_t lines = (whole.size() + kBytesPerLine - 1) / kBytesPerLine;
    const std::size_t start = out.size();
    out.resize(start + Base64Size(whole.size()) + lines * lineBreak_.size());
    char* to = out.data() + start;
    for (std::size_t at = 0; at < whole.size(); at += kBytesPerLine) {
        to = WriteBase64(to, whole.substr(at, kBytesPerLine));
        to = std::copy(lineBreak_.begin(), lineBreak_.end(), to);
    }
}

void Mime64LineEncoder::Encode(std::string_view data, std::string& out) {
    constexpr std::size_t kBytesPerLine = 57;
    // This first tops up a waiting partial line. For example, 50 waiting bytes plus 100 new ones
    // take 7 and emit one line, then the remaining 93 emit one more line and leave 36 waiting.
    if (!pending_.empty()) {
        const std::size_t take = std::min(kBytesPerLine - pending_.size(), data.size());
        pending_.append(data.substr(0, take));
        data.remove_prefix(take);
        if (pending_.size() < kBytesPerLine)
            return;
        AppendLines(pending_, out);
        pending_.clear();
    }
    // Only whole 57-byte lines are encoded now, so no padding can appear in the middle of the
    // text. The remainder, always fewer than 57 bytes, waits in pending_.
    const std::size_t whole = data.size() - data.size() % kBytesPerLine;
    AppendLines(data.substr(0, whole), out);
    pending_.assign(data.substr(whole));
}

void Mime64LineEncoder::Finish(std::string& out) {
    AppendLines(pending_, out);
    pending_.clear();
}

std::size_t Mime64LineEncoder::EncodedSize(std::uint64_t bytes) const {
    const auto n = static_cast<std::size_t>(bytes);
    // (n + 56) / 57 is the number of lines, each ending with one lineBreak_.
    return Base64Size(n) + (n + 56) / 57 * lineBreak_.size();
}

void Mime64Decoder::Decode(std::string_view text, std::string& out) {
    if (finished_)
        return;
    const std::size_t start = out.size();
    // With at most 3 characters carried over from the previous piece, k new characters complete at
    // most (k+3)/4 groups. The output is shrunk back to what was written at the end.
    out.resize(start + (text.size() + 3) / 4 * 3 + 3);
    char* to = out.data() + start;
    std::uint32_t group = group_;
    int count = count_;
    for (const char ch : text) {
        const int value = kDecodeTable[static_cast<unsigned char>(ch)];
        // Line breaks, blanks and any other bytes outside the alphabet are skipped. The first "="
        // stops this call and every later one, leaving a partial group for Finish.
        if (value == kNotInAlphabet) {
            if (ch == '=') {
                finished_ = true;
                break;
            }
            continue;
        }
        // Sextets are shifted in from the right, and after four of them the 24 bits hold three
        // bytes, highest first.
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            to[0] = static_cast<char>(group >> 16 & 0xFF);
            to[1] = static_cast<char>(group >> 8 & 0xFF);
            to[2] = static_cast<char>(group & 0xFF);
            to += 3;
            group = 0;
            count = 0;
        }
    }
    group_ = group;
    count_ = count;
    out.resize(static_cast<std::size_t>(to - out.data()));
}

void Mime64Decoder::Finish(std::string& out) {
    // A short last group: 2 characters carry one byte, 3 carry two.
    if (count_ == 2) {
        out += static_cast<char>(group_ >> 4 & 0xFF);
    } else if (count_ == 3) {
        out += static_cast<char>(group_ >> 10 & 0xFF);
        out += static_cast<char>(group_ >> 2 & 0xFF);
    }
    group_ = 0;
    count_ = 0;
    // After Finish, any later Decode call appends nothing.
    finished_ = true;
}

std::string TFormat_MIME64::Decode(std::string_view text) const {
    std::string out;
    Mime64Decoder decoder;
    decoder.Decode(text, out);
    decoder.Finish(out);
    return out;
}

} // namespace ferro

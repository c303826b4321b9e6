#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ferro {

// The byte order mark at the start of a text file.
enum class TextBom { None, Utf8, Utf16LE, Utf16BE };

// UTF-8: EF BB BF; UTF-16 little-endian: FF FE; UTF-16 big-endian: FE FF.
TextBom DetectBom(std::string_view bytes);
// The length of the mark in bytes (0 for None).
std::size_t BomLength(TextBom bom);

// The position of the first byte of 0x80 or more at or after `from`, or
// std::string_view::npos when there is none.
std::size_t FindNonAscii(std::string_view bytes, std::size_t from = 0);

// UTF-8 text with a byte order mark in front; text that already starts with
// one is returned as it is.
std::string EncodeUtf8WithBom(std::string_view text);

// The system's ANSI code page: a single-byte code page that stands in for the
// one the terminals and the design tool use. Conversions go through ICU. For
// a single-byte code page the object also keeps what ICU gives for each of
// the 256 bytes, made once when it is created, and decodes by that table;
// text of ASCII characters only passes unchanged both ways when the code
// page maps them to themselves. Nothing changes after construction, so one
// object may be used by any number of threads at once, and copies share the
// table; the default code page's table is made once for the whole program.
class CodePage {
public:
    static constexpr std::string_view kDefaultName = "windows-1250";

    // Throws std::invalid_argument for a name that ICU does not know.
    explicit CodePage(std::string_view name = kDefaultName);

    // The name as given.
    const std::string& Name() const { return name_; }

    // UTF-8 text to bytes of the code page; characters that the code page
    // lacks (and malformed UTF-8) become "?".
    std::string ToAnsi(std::string_view utf8) const;
    // Bytes of the code page to UTF-8. Bytes without a character of their own
    // (0x81 of windows-1250, for one) become the C1 control of the same value,
    // so that every byte comes back unchanged through ToAnsi.
    std::string FromAnsi(std::string_view ansi) const;

    // Text file bytes to UTF-8: by the byte order mark (which is removed),
    // else as bytes of this code page.
    std::string DecodeText(std::string_view bytes) const;
    // Text bytes without their byte order mark to UTF-8, in the encoding that
    // `bom` names (None: this code page). DecodeText(bytes) equals
    // DecodeBody(DetectBom(bytes), bytes without the mark).
    std::string DecodeBody(TextBom bom, std::string_view body) const;
    // The same, taking over `body` where it is already the UTF-8 text.
    std::string DecodeBody(TextBom bom, std::string&& body) const;

    // Whether bytes below 0x80 and the ASCII characters map to each other
    // unchanged in both directions.
    bool AsciiCompatible() const { return asciiCompatible_; }
    // Whether each byte stands for one character of its own (as FromAnsi
    // decodes it), and that character's UTF-8 form; empty when this is not
    // a single-byte code page.
    bool SingleByte() const { return table_ != nullptr; }
    std::string_view CharOf(unsigned char byte) const {
        if (!table_)
            return {};
        const ByteChar& entry = (*table_)[byte];
        return std::string_view(entry.utf8.data(), entry.size);
    }

private:
    struct Build {};
    // Makes the table of the code page.
    CodePage(std::string_view name, Build);

    // The UTF-8 form of each byte of a single-byte code page.
    struct ByteChar {
        std::array<char, 4> utf8{};
        std::uint8_t size = 0;
    };
    using ByteTable = std::array<ByteChar, 256>;

    std::string name_;
    std::shared_ptr<const ByteTable> table_; // null: not a single-byte code page
    bool asciiCompatible_ = false;
};

} // namespace ferro

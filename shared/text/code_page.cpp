/*
 * Converts between UTF-8 and a named ICU code page, and decodes text files by their byte order
 * mark. Each conversion opens its own ICU converter through OpenConverter, and ConverterCloser
 * closes it when the unique_ptr leaves scope. For code pages that IsSingleByte accepts, the
 * building constructor asks ICU once for each of the 256 bytes and stores the UTF-8 results in a
 * shared table, which FromAnsi then reads instead of calling ICU. ToAnsi always goes through ICU,
 * except for empty text and pure ASCII on an ASCII-compatible page. DecodeText cuts off a mark
 * found by DetectBom and hands the rest to DecodeBody, which picks UTF-8, UTF-16 or FromAnsi.
 */
#include "shared/text/code_page.h"

#include "shared/text/unicode_text.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <unicode/ucnv.h>

namespace ferro {

namespace {

// Deleter for Converter, so an opened converter is closed on every way out of a function, throws
// included.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU converters keep conversion state, so every conversion opens its own;
// ICU shares the mapping tables between them.
Converter OpenConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    // A failure status and a null pointer both count as an unknown name; if ICU returned a
    // converter together with a failure, the unique_ptr still closes it when the exception leaves.
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter)
        throw std::invalid_argument("Unknown code page \"" + name + "\"");
    return converter;
}

// Turns an ICU failure into std::runtime_error naming the step and ICU's error name; warning
// statuses pass, since U_FAILURE is false for them.
void Check(UErrorCode status, const char* what) {
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// Pairs bytes into UTF-16 code units in the given byte order and converts them to UTF-8; e.g.
// bytes 0D 01 little-endian give unit 0x010D, and big-endian 01 0D give the same unit.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    // The condition stops before a lone last byte, which is handled after the loop.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
    }
    if (bytes.size() % 2 != 0)
        units += u'\uFFFD'; // a lone last byte
    return Utf16ToUtf8(units);
}

bool IsSingleByte(UConverter* converter) {
    // Table converters (SBCS, or MBCS with one byte per character at most)
    // keep no state; the stateful and algorithmic ones are left to ICU.
    if (ucnv_getMaxCharSize(converter) != 1)
        return false;
    // Only these converter types are taken to be plain byte-to-character tables; any other type,
    // even with one byte per character at most, goes through ICU on every call.
    switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
        return true;
    default:
        return false;
    }
}

} // namespace

// Skips ASCII eight bytes at a time by testing each byte's top bit in one 64-bit word; the first
// word with such a bit ends the fast loop, and the byte loop finds the exact byte. E.g.
// "01234567\xFF": the first word is clean, i becomes 8, and the byte loop returns 8. A `from` at
// or past the end gives npos.
std::size_t FindNonAscii(std::string_view bytes, std::size_t from) {
    const char* const data = bytes.data();
    std::size_t i = from;
    // Eight bytes at a time while none has its top bit set.
    constexpr std::uint64_t kTopBits = 0x8080808080808080ull;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        // memcpy reads the unaligned bytes without aliasing trouble; byte order does not matter,
        // because the mask has the top bit set in every byte.
        std::memcpy(&word, data + i, 8);
        if ((word & kTopBits) != 0)
            break;
    }
    for (; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return i;
    return std::string_view::npos;
}

TextBom DetectBom(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return TextBom::Utf8;
    if (bytes.starts_with("\xFF\xFE"))
        return TextBom::Utf16LE;
    if (bytes.starts_with("\xFE\xFF"))
        return TextBom::Utf16BE;
    return TextBom::None;
}

std::size_t BomLength(TextBom bom) {
    switch (bom) {
    case TextBom::Utf8:
        return 3;
    case TextBom::Utf16LE:
    case TextBom::Utf16BE:
        return 2;
    case TextBom::None:
        break;
    }
    return 0;
}

// Only a UTF-8 mark counts as already present; empty text gives just the three mark bytes.
std::string EncodeUtf8WithBom(std::string_view text) {
    if (DetectBom(text) == TextBom::Utf8)
        return std::string(text);
    return "\xEF\xBB\xBF" + std::string(text);
}

// Other names go to the building constructor through the private Build tag.
CodePage::CodePage(std::string_view name) {
    // The default code page is made once and shared by every object of it:
    // objects of it are made for every request.
    if (name == kDefaultName) {
        // A function-local static is initialised once, even when several threads get here at the
        // same time; each copy shares its table through the shared_ptr, so only the name string is
        // copied per object.
        static const CodePage defaultPage(kDefaultName, Build{});
        *this = defaultPage;
        return;
    }
    *this = CodePage(name, Build{});
}

// Throws for an empty name before ICU is asked. Returns early with table_ null and
// asciiCompatible_ false when the page is not single-byte or any byte cannot be tabled, so that
// FromAnsi then uses ICU for every text.
CodePage::CodePage(std::string_view name, Build) : name_(name) {
    if (name_.empty())
        throw std::invalid_argument("Unknown code page \"\"");
    const Converter converter = OpenConverter(name_);
    if (!IsSingleByte(converter.get()))
        return;

    // Each byte as ICU decodes it on its own: a single-byte code page keeps
    // no state between bytes, so a text decodes as its bytes one by one.
    auto table = std::make_shared<ByteTable>();
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        char16_t units[4] = {};
        UErrorCode status = U_ZERO_ERROR;
        // Clears any state left by the previous byte, so that each byte decodes as if it stood
        // alone.
        ucnv_resetToUnicode(converter.get());
        const int32_t written = ucnv_toUChars(converter.get(), units, 4, &byte, 1, &status);
        // One byte may decode to at most two UTF-16 units (a surrogate pair); any more, or an ICU
        // error, abandons the whole table.
        if (U_FAILURE(status) || written < 0 || written > 2)
            return;
        const std::string utf8 =
            Utf16ToUtf8(std::u16string_view(units, static_cast<std::size_t>(written)));
        // Four bytes is all the room that ByteChar::utf8 has.
        if (utf8.size() > 4)
            return;
        ByteChar& entry = (*table)[static_cast<std::size_t>(b)];
        std::memcpy(entry.utf8.data(), utf8.data(), utf8.size());
        entry.size = static_cast<std::uint8_t>(utf8.size());
    }
    table_ = std::move(table);

    // Builds the 128 ASCII bytes while checking that each one decodes to itself as a single byte.
    std::string ascii(128, '\0');
    bool same = true;
    for (int b = 0; b < 128; ++b) {
        ascii[static_cast<std::size_t>(b)] = static_cast<char>(b);
        const ByteChar& entry = (*table_)[static_cast<std::size_t>(b)];
        same = same && entry.size == 1 && entry.utf8[0] == static_cast<char>(b);
    }
    // asciiCompatible_ is still false here, so this ToAnsi goes through ICU and checks the other
    // direction: the 128 ASCII characters must encode to the same bytes.
    asciiCompatible_ = same && ToAnsi(ascii) == ascii;
}

// A fresh converter per call leaves the object itself unchanged, so several threads can call at
// once. The buffer is ICU's worst case for this many UTF-16 units at the converter's maximum bytes
// per character, and it is trimmed to what was written.
std::string CodePage::ToAnsi(std::string_view utf8) const {
    if (utf8.empty())
        return {};
    if (asciiCompatible_ && FindNonAscii(utf8) == std::string_view::npos)
        return std::string(utf8);
    const std::u16string text = Utf8ToUtf16(utf8);
    const Converter converter = OpenConverter(name_);
    UErrorCode status = U_ZERO_ERROR;
    // Set on the fresh converter before converting, so unmappable characters come out as a
    // one-byte "?".
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
    Check(status, "Cannot set the substitution character");
    const auto length = static_cast<int32_t>(text.size());
    std::string out(static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(
                        length, ucnv_getMaxCharSize(converter.get()))),
                    '\0');
    const int32_t written =
        ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                        length, &status);
    Check(status, "Cannot convert text to the ANSI code page");
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string CodePage::FromAnsi(std::string_view ansi) const {
    if (ansi.empty())
        return {};
    // Table path: each byte is looked up, and on an ASCII-compatible page the ASCII runs are
    // copied in bulk. The quarter extra in the reserve leaves room for bytes that become more than
    // one UTF-8 byte.
    if (table_) {
        const ByteTable& table = *table_;
        std::string out;
        std::size_t at = 0;
        if (asciiCompatible_) {
            // ASCII runs are copied as they are.
            at = FindNonAscii(ansi);
            if (at == std::string_view::npos)
                return std::string(ansi);
            out.reserve(ansi.size() + ansi.size() / 4);
            out.append(ansi.substr(0, at));
        } else {
            out.reserve(ansi.size() + ansi.size() / 4);
        }
        while (at < ansi.size()) {
            const ByteChar& entry = table[static_cast<unsigned char>(ansi[at])];
            out.append(entry.utf8.data(), entry.size);
            ++at;
            // E.g. "x\xE8ab": "x" is copied first, byte 1 is looked up, then FindNonAscii from 2
            // finds nothing, so "ab" is appended and `at` reaches 4.
            if (asciiCompatible_ && at < ansi.size() &&
                static_cast<unsigned char>(ansi[at]) < 0x80) {
                std::size_t next = FindNonAscii(ansi, at);
                if (next == std::string_view::npos)
                    next = ansi.size();
                out.append(ansi.substr(at, next - at));
                at = next;
            }
        }
        return out;
    }
    // ICU path for pages without a table. It starts with two units per byte plus two; on overflow,
    // `written` holds the length ICU needs, so the converter is reset and the conversion runs
    // again, with one unit more for ICU's terminating NUL.
    const Converter converter = OpenConverter(name_);
    const auto length = static_cast<int32_t>(ansi.size());
    std::u16string text(ansi.size() * 2 + 2, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = ucnv_toUChars(converter.get(), text.data(), static_cast<int32_t>(text.size()),
                                    ansi.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(static_cast<std::size_t>(written) + 1);
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter.get());
        written = ucnv_toUChars(converter.get(), text.data(), static_cast<int32_t>(text.size()),
                                ansi.data(), length, &status);
    }
    Check(status, "Cannot convert text from the ANSI code page");
    text.resize(static_cast<std::size_t>(written));
    return Utf16ToUtf8(text);
}

// With no mark, BomLength is 0 and the whole text is decoded as this code page.
std::string CodePage::DecodeText(std::string_view bytes) const {
    const TextBom bom = DetectBom(bytes);
    return DecodeBody(bom, bytes.substr(BomLength(bom)));
}

std::string CodePage::DecodeBody(TextBom bom, std::string_view body) const {
    switch (bom) {
    case TextBom::Utf8:
        return std::string(body);
    case TextBom::Utf16LE:
        return Utf16BytesToUtf8(body, false);
    case TextBom::Utf16BE:
        return Utf16BytesToUtf8(body, true);
    case TextBom::None:
        break;
    }
    return FromAnsi(body);
}

// Only UTF-8 after a mark, or unmarked pure ASCII on an ASCII-compatible page, is returned as the
// moved string; every other case decodes into a new string through the string_view overload.
std::string CodePage::DecodeBody(TextBom bom, std::string&& body) const {
    // Text that decodes to itself is handed on rather than copied.
    if (bom == TextBom::Utf8 ||
        (bom == TextBom::None && asciiCompatible_ && FindNonAscii(body) == std::string::npos))
        return std::move(body);
    return DecodeBody(bom, std::string_view(body));
}

} // namespace ferro

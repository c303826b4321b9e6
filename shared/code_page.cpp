/*
 * Turns text between UTF-8 and a code page named for ICU, and decodes the bytes of a text file by
 * its byte-order mark. Files marked UTF-8 pass through unchanged, UTF-16 ones are assembled from
 * byte pairs, and unmarked bytes go through the code page. The constructor checks the name once by
 * opening a converter, and each later conversion opens a fresh one so that no ICU state is shared
 * between calls.
 */
#include "shared/code_page.h"

#include "shared/unicode_text.h"

#include <memory>
#include <stdexcept>
#include <unicode/ucnv.h>

namespace ferro {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU converters keep conversion state, so every conversion opens its own;
// ICU shares the mapping tables between them.
Converter OpenConverter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter)
        throw std::invalid_argument("Unknown code page \"" + name + "\"");
    return converter;
}

void Check(UErrorCode status, const char* what) {
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// Builds code units from byte pairs in the given order; for example, the little-endian bytes 41 00
// give "A".
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
    }
    // An odd final byte cannot form a unit and becomes U+FFFD.
    if (bytes.size() % 2 != 0)
        units += u'\uFFFD'; // a lone last byte
    return Utf16ToUtf8(units);
}

} // namespace

TextBom DetectBom(std::string_view bytes) {
    // The UTF-8 mark is tested first; FF FE means little-endian and FE FF means big-endian.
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

std::string EncodeUtf8WithBom(std::string_view text) {
    // A text that already starts with the UTF-8 mark does not get a second one.
    if (DetectBom(text) == TextBom::Utf8)
        return std::string(text);
    return "\xEF\xBB\xBF" + std::string(text);
}

CodePage::CodePage(std::string_view name) : name_(name) {
    if (name_.empty())
        throw std::invalid_argument("Unknown code page \"\"");
    // The converter is opened only so that an unknown name throws here rather than at the first
    // conversion.
    OpenConverter(name_);
}

std::string CodePage::ToAnsi(std::string_view utf8) const {
    if (utf8.empty())
        return {};
    const std::u16string text = Utf8ToUtf16(utf8);
    const Converter converter = OpenConverter(name_);
    UErrorCode status = U_ZERO_ERROR;
    // Characters the code page cannot represent are written as "?".
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
    Check(status, "Cannot set the substitution character");
    const auto length = static_cast<int32_t>(text.size());
    // ICU's worst-case byte count for this many UTF-16 units in this code page lets the conversion
    // run in a single pass.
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
    const Converter converter = OpenConverter(name_);
    const auto length = static_cast<int32_t>(ansi.size());
    // The first try allows two units per byte. On overflow ICU reports the length it needs, so the
    // buffer grows to that plus one and the converter is reset before the second run.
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

std::string CodePage::DecodeText(std::string_view bytes) const {
    const TextBom bom = DetectBom(bytes);
    // The mark is removed before decoding, so it never reaches the result.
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
    // Bytes without a mark are read as the code page.
    return FromAnsi(body);
}

} // namespace ferro

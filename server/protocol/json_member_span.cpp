/*
 * Finds, in a JSON object body held in a spooled file, the byte spans of the top-level members
 * with one name, so the large string values can be streamed out without parsing the whole body.
 * `JsonMemberSpanScanner` is fed the body in pieces and keeps its state and running offset between
 * them. `FindSpooledMemberSpans` drives it over a body, and `ReadSpanText` streams one span back
 * as unescaped text through a code-page step, `BodyTextNormaliser` and `JsonStringUnescaper`, in
 * that order. `BodyDecoder` turns UTF-16 or multi-byte code-page bodies into UTF-8 first.
 * `SplitSpooledData` uses all of these, then checks the scanner's findings against the full JSON
 * reader run on the body with the strings cut out.
 */
#include "server/protocol/json_member_span.h"

#include "server/http/json_reader.h"
#include "server/protocol/request_body.h"
#include "shared/text/unicode_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <unicode/ucnv.h>

namespace ferro {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Tests eight bytes at a time: memcpy avoids an unaligned load, and the mask holds the top bit of
// each byte. For n = 11, one word covers bytes 0 to 7 and the tail loop checks bytes 8 to 10.
bool HasHighBit(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ull) != 0)
            return true;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return true;
    return false;
}

// The escapes of one character and the characters they stand for.
constexpr char kSimpleEscapes[] = "\"\\/bfnrt";
// Parallel to kSimpleEscapes: the index of an escape letter in one gives its character in the
// other, so 'n' at index 5 gives '\n'.
constexpr char kSimpleEscaped[] = "\"\\/\b\f\n\r\t";

bool IsSimpleEscape(char c) {
    // strchr also matches the terminating NUL, so '\0' must be excluded by hand.
    return std::strchr(kSimpleEscapes, c) != nullptr && c != '\0';
}

// Callers check std::isxdigit first. OR-ing 0x20 folds capitals to small letters, so 'F' becomes
// 'f' and gives 15.
unsigned HexDigit(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

} // namespace

// The member's characters are most of a large body: whole runs between
// escapes are checked at once.
std::size_t JsonMemberSpanScanner::ScanTarget(std::string_view bytes, std::size_t at) {
    const char* base = bytes.data();
    const std::size_t size = bytes.size();
    while (at < size) {
        // The next backslash first, then a quote only before it: each byte
        // is looked at about once.
        const void* slash = std::memchr(base + at, '\\', size - at);
        const std::size_t slashAt =
            slash != nullptr ? static_cast<std::size_t>(static_cast<const char*>(slash) - base)
                             : size;
        // The quote search stops at the backslash, because a quote after it may be escaped.
        const void* quote = std::memchr(base + at, '"', slashAt - at);
        const std::size_t stop =
            quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - base)
                             : slashAt;
        if (span_.ascii && HasHighBit(base + at, stop - at))
            span_.ascii = false;
        at = stop;
        // The string runs past this piece. The state stays Target, so the next Feed resumes the
        // scan at its first byte.
        if (at == size)
            return at;
        if (base[at] == '\\') {
            state_ = State::TargetEscape;
            return at + 1;
        }
        // The span is half-open, from the byte after the opening quote to the closing quote. With
        // the value's quote at offset 8 and "ab" after it, the span is [9, 11).
        span_.end = offset_ + at;
        found_.strings.push_back(span_);
        state_ = State::AfterValue;
        return at + 1;
    }
    return at;
}

// The body may be split anywhere across calls, because every state, the key being read and the
// offset carry over. Once Failed, the remaining bytes are skipped, but offset_ still counts them.
void JsonMemberSpanScanner::Feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && state_ != State::Failed) {
        // A target string is scanned in runs by ScanTarget rather than a byte per loop.
        if (state_ == State::Target) {
            at = ScanTarget(bytes, at);
            continue;
        }
        const char c = bytes[at++];
        switch (state_) {
        case State::Start:
            if (c == '{')
                state_ = State::KeyOrEnd;
            else if (!IsSpace(c))
                state_ = State::Failed;
            break;
        case State::KeyOrEnd:
        // Only KeyOrEnd accepts '}', so `{}` ends, but a comma before '}' as in `{"a":1,}` fails.
        case State::ExpectKey:
            if (c == '"') {
                key_.clear();
                state_ = State::Key;
            } else if (c == '}' && state_ == State::KeyOrEnd) {
                state_ = State::End;
            } else if (!IsSpace(c)) {
                state_ = State::Failed;
            }
            break;
        case State::Key:
            if (c == '\\')
                state_ = State::KeyEscape;
            else if (c == '"')
                state_ = State::AfterKey;
            else
                AddKeyCharacter(static_cast<unsigned char>(c));
            break;
        // The key is decoded, so that an escaped spelling of the name still matches it.
        case State::KeyEscape:
            state_ = State::Key;
            if (c == 'u') {
                hexLeft_ = 4;
                hexValue_ = 0;
                state_ = State::KeyHex;
            } else if (const char* simple = std::strchr(kSimpleEscapes, c); simple && c != '\0') {
                AddKeyCharacter(static_cast<unsigned char>(
                    kSimpleEscaped[static_cast<std::size_t>(simple - kSimpleEscapes)]));
            } else {
                state_ = State::Failed;
            }
            break;
        case State::KeyHex:
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                state_ = State::Failed;
            } else {
                hexValue_ = hexValue_ * 16 + HexDigit(c);
                if (--hexLeft_ == 0) {
                    // Only ASCII matters for the comparison: anything else
                    // (a surrogate of a pair included) differs from it.
                    AddKeyCharacter(hexValue_ < 0x80 ? hexValue_ : 0x80);
                    state_ = State::Key;
                }
            }
            break;
        case State::AfterKey:
            if (c == ':')
                state_ = State::BeforeValue;
            else if (!IsSpace(c))
                state_ = State::Failed;
            break;
        // A member is counted at the first non-space byte of its value, once its key is complete.
        case State::BeforeValue: {
            if (IsSpace(c))
                break;
            const bool target = key_ == name_;
            // Only the first member with the name sets firstIsString; duplicates are counted and
            // their string spans collected too.
            if (target && found_.members++ == 0)
                found_.firstIsString = c == '"';
            if (c == '"' && target) {
                span_ = JsonMemberSpan{offset_ + at, 0, true};
                state_ = State::Target;
            } else if (c == '"') {
                state_ = State::String;
            } else if (c == '{' || c == '[') {
                depth_ = 1;
                state_ = State::Nested;
            } else if (c == ',' || c == '}' || c == ']' || c == ':') {
                state_ = State::Failed;
            } else {
                // Scalars are not checked here: they end at a comma, '}' or a space, and the full
                // reader judges them later.
                state_ = State::Scalar;
            }
            break;
        }
        // Unlike in a key, the escape is only checked, not decoded: the span keeps the raw escaped
        // text for ReadSpanText to unescape.
        case State::TargetEscape:
            if (c == 'u') {
                hexLeft_ = 4;
                state_ = State::TargetHex;
            } else {
                state_ = IsSimpleEscape(c) ? State::Target : State::Failed;
            }
            break;
        case State::TargetHex:
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                state_ = State::Failed;
            else if (--hexLeft_ == 0)
                state_ = State::Target;
            break;
        case State::String:
            if (c == '\\')
                state_ = State::StringEscape;
            else if (c == '"')
                state_ = State::AfterValue;
            break;
        // The byte after a backslash is taken whatever it is, so an escaped quote does not end the
        // string.
        case State::StringEscape:
            state_ = State::String;
            break;
        // Both kinds of bracket share one depth count. Brackets inside quoted strings are passed
        // over through NestedString.
        case State::Nested:
            if (c == '"') {
                state_ = State::NestedString;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '}' || c == ']') {
                if (--depth_ == 0)
                    state_ = State::AfterValue;
            }
            break;
        case State::NestedString:
            if (c == '\\')
                state_ = State::NestedEscape;
            else if (c == '"')
                state_ = State::Nested;
            break;
        case State::NestedEscape:
            state_ = State::NestedString;
            break;
        case State::Scalar:
            if (c == ',')
                state_ = State::ExpectKey;
            else if (c == '}')
                state_ = State::End;
            else if (IsSpace(c))
                state_ = State::AfterValue;
            break;
        case State::AfterValue:
            if (c == ',')
                state_ = State::ExpectKey;
            else if (c == '}')
                state_ = State::End;
            else if (!IsSpace(c))
                state_ = State::Failed;
            break;
        case State::End:
            if (!IsSpace(c))
                state_ = State::Failed;
            break;
        case State::Target:
        case State::Failed:
            break;
        }
    }
    // Offsets inside a piece are offset_ plus the index, so this advances by the whole piece after
    // it is consumed.
    offset_ += bytes.size();
}

// At most name_.size() + 1 characters are kept: enough to tell that a longer key differs, without
// storing it whole. With the name "data", the key "database" is kept as "datab".
void JsonMemberSpanScanner::AddKeyCharacter(unsigned value) {
    if (key_.size() <= name_.size())
        key_ += static_cast<char>(value);
}

// The object must have closed with only whitespace after it, and the name must have appeared at
// least once.
std::optional<JsonMemberSpans> JsonMemberSpanScanner::Finish() const {
    if (state_ != State::End || found_.members == 0)
        return std::nullopt;
    return found_;
}

std::optional<JsonMemberSpans> FindSpooledMemberSpans(const SpooledBody& body,
                                                      std::string_view name, std::uint64_t from) {
    // Pieces of 1 MiB. An empty read ends the loop early, and the scanner then fails unless the
    // object had already closed.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    JsonMemberSpanScanner scanner(name);
    std::string piece;
    std::uint64_t at = from;
    while (at < body.size()) {
        piece = body.Read(at, kPiece);
        if (piece.empty())
            break;
        scanner.Feed(piece);
        at += piece.size();
    }
    // The scanner counts from `from`.
    std::optional<JsonMemberSpans> spans = scanner.Finish();
    if (spans) {
        for (JsonMemberSpan& span : spans->strings) {
            span.start += from;
            span.end += from;
        }
    }
    return spans;
}

namespace {

unsigned HexValue(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits)
        value = value * 16 + HexDigit(c);
    return value;
}

// How much of `raw` the JSON reader reads alike whatever follows: all but
// an escape that is not complete yet, or a high surrogate's escape whose
// next six characters (a low surrogate's escape, perhaps) have not come.
std::size_t UnescapableLength(std::string_view raw) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = raw.find('\\', at);
        if (slash == std::string_view::npos)
            return raw.size();
        // A backslash as the last character waits: for `ab\`, the first 2 characters are given.
        if (slash + 2 > raw.size())
            return slash;
        if (raw[slash + 1] != 'u') {
            at = slash + 2;
            continue;
        }
        if (slash + 6 > raw.size())
            return slash;
        const unsigned value = HexValue(raw.substr(slash + 2, 4));
        if (value >= 0xD800 && value <= 0xDBFF && slash + 12 > raw.size())
            return slash;
        at = slash + 6;
    }
}

} // namespace

// The first count characters are moved off pending_, wrapped in quotes and decoded by the JSON
// reader as one string literal.
void JsonStringUnescaper::Unescape(std::size_t count, std::string& out) {
    if (count == 0)
        return;
    std::string quoted;
    quoted.reserve(count + 2);
    quoted += '"';
    quoted.append(pending_, 0, count);
    quoted += '"';
    pending_.erase(0, count);
    out.append(ParseJson(quoted).text());
}

// Only the part whose reading cannot change with later input is decoded; the rest stays in
// pending_.
void JsonStringUnescaper::Feed(std::string_view raw, std::string& out) {
    pending_.append(raw);
    Unescape(UnescapableLength(pending_), out);
}

// Everything still held, an incomplete escape included, goes to the reader as it is.
void JsonStringUnescaper::Finish(std::string& out) {
    Unescape(pending_.size(), out);
}

// Each piece passes, in order, through the code page, the normaliser and the unescaper, and the
// sink is called once per piece, possibly with empty text. FromAnsi may convert any cut of the
// bytes only because it maps one byte to one character. It is skipped when the span's raw bytes
// are all ASCII.
void ReadSpanText(const SpooledBody& body, const JsonMemberSpan& span, bool decodeFromCodePage,
                  const CodePage& codePage, const std::function<void(std::string_view)>& sink,
                  std::size_t piece) {
    BodyTextNormaliser normaliser;
    JsonStringUnescaper unescaper;
    std::string raw;
    std::string normalised;
    std::string text;
    for (std::uint64_t at = span.start; at < span.end; at += piece) {
        raw =
            body.Read(at, static_cast<std::size_t>(std::min<std::uint64_t>(piece, span.end - at)));
        if (decodeFromCodePage && !span.ascii)
            raw = codePage.FromAnsi(raw);
        normalised.clear();
        normaliser.Feed(raw, normalised);
        text.clear();
        unescaper.Feed(normalised, text);
        sink(text);
    }
    // The normaliser's tail must reach the unescaper before the unescaper finishes, or characters
    // it held back would be lost.
    normalised.clear();
    normaliser.Finish(normalised);
    text.clear();
    unescaper.Feed(normalised, text);
    unescaper.Finish(text);
    sink(text);
}

struct BodyDecoder::Converter {
    explicit Converter(const std::string& name) {
        UErrorCode status = U_ZERO_ERROR;
        handle = ucnv_open(name.c_str(), &status);
        if (U_FAILURE(status) || handle == nullptr)
            throw std::invalid_argument("Unknown code page \"" + name + "\"");
    }
    ~Converter() { ucnv_close(handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The characters of `bytes` (all of them when `last`) in UTF-8; bytes
    // of a character that is not complete yet wait in the converter.
    void Decode(std::string_view bytes, bool last, std::string& out) {
        // At most two UTF-16 units per byte, plus slack. On overflow ICU has already advanced
        // source and target, so the buffer is doubled and the call resumes, with count keeping the
        // units written so far.
        std::u16string units(bytes.size() * 2 + 16, u'\0');
        std::size_t count = 0;
        const char* source = bytes.data();
        const char* const sourceEnd = bytes.data() + bytes.size();
        for (;;) {
            UChar* const begin = reinterpret_cast<UChar*>(units.data());
            UChar* target = begin + count;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(handle, &target, begin + units.size(), &source, sourceEnd, nullptr, last,
                           &status);
            count = static_cast<std::size_t>(target - begin);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                units.resize(units.size() * 2);
                continue;
            }
            if (U_FAILURE(status))
                throw std::runtime_error(
                    std::string("Cannot convert text from the ANSI code page: ") +
                    u_errorName(status));
            break;
        }
        // Whole code points only: a pair's surrogates always come together.
        out += Utf16ToUtf8(std::u16string_view(units.data(), count));
    }

    UConverter* handle = nullptr;
};

BodyDecoder::BodyDecoder(TextBom bom, const CodePage& codePage) : bom_(bom), codePage_(codePage) {
    // A single-byte page is converted a byte at a time by FromAnsi, and a body with a mark needs
    // no code page, so only the other bodies get an ICU converter.
    if (bom == TextBom::None && !codePage.SingleByte())
        converter_ = std::make_unique<Converter>(codePage.Name());
}

BodyDecoder::~BodyDecoder() = default;

// For five held bytes, whole is 4. If the unit at bytes 2 and 3 is a high surrogate, whole becomes
// 2, and bytes 2 to 4 are kept for the next call.
void BodyDecoder::Utf16(std::string_view bytes, bool last, std::string& out) {
    held_.append(bytes);
    const bool bigEndian = bom_ == TextBom::Utf16BE;
    const auto unitAt = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(held_[i]);
        const auto b = static_cast<unsigned char>(held_[i + 1]);
        return static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
    };
    std::size_t whole = held_.size() / 2 * 2;
    // A high surrogate waits for the unit after it.
    if (!last && whole >= 2 && unitAt(whole - 2) >= 0xD800 && unitAt(whole - 2) <= 0xDBFF)
        whole -= 2;
    std::u16string units;
    units.reserve(whole / 2 + 1);
    for (std::size_t i = 0; i < whole; i += 2)
        units += unitAt(i);
    if (last && held_.size() % 2 != 0)
        units += u'\uFFFD'; // a lone last byte
    // When not last, an odd byte and a held surrogate stay in held_.
    held_.erase(0, last ? held_.size() : whole);
    out += Utf16ToUtf8(units);
}

// UTF-8 passes through unchanged; only UTF-16 and the ICU converter hold bytes between calls.
void BodyDecoder::Feed(std::string_view bytes, std::string& out) {
    switch (bom_) {
    case TextBom::Utf8:
        out.append(bytes);
        return;
    case TextBom::Utf16LE:
    case TextBom::Utf16BE:
        Utf16(bytes, false, out);
        return;
    case TextBom::None:
        break;
    }
    if (converter_)
        converter_->Decode(bytes, false, out);
    else
        out += codePage_.FromAnsi(bytes); // one character a byte
}

void BodyDecoder::Finish(std::string& out) {
    // A UTF-8 or single-byte body holds nothing, so it has nothing to flush.
    if (bom_ == TextBom::Utf16LE || bom_ == TextBom::Utf16BE)
        Utf16({}, true, out);
    else if (converter_)
        converter_->Decode({}, true, out);
}

namespace {

// The body's text in UTF-8 with a byte order mark, decoded in pieces into
// a new unnamed file.
std::shared_ptr<const SpooledBody> DecodeSpooledBody(const SpooledBody& body, TextBom bom,
                                                     const CodePage& codePage,
                                                     const std::string& folder) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    auto text = std::make_shared<SpooledBody>(folder);
    BodyDecoder decoder(bom, codePage);
    std::string piece;
    // The mark is placed first in the buffer so the first Append writes it; a body with nothing
    // after its own mark still gets it.
    std::string decoded = "\xEF\xBB\xBF";
    // Decoding starts after the source's own mark, which is not copied.
    for (std::uint64_t at = BomLength(bom); at < body.size(); at += piece.size()) {
        piece = body.Read(at, kPiece);
        if (piece.empty())
            break;
        decoder.Feed(piece, decoded);
        text->Append(decoded);
        decoded.clear();
    }
    decoder.Finish(decoded);
    text->Append(decoded);
    return text;
}

// Exceptions from reading, decoding or parsing propagate to SplitSpooledData.
std::optional<SpooledDataRequest>
SplitSpooledDataOrThrow(const std::shared_ptr<const SpooledBody>& body, const CodePage& codePage,
                        const std::string& folder,
                        const std::function<bool(const JsonValue&)>& wanted) {
    // The reader's own limit must speak for over-large texts: the line join
    // may double a text at most.
    const std::size_t limit = JsonReaderLimits{}.maxSize / 2;
    if (body->size() > limit)
        return std::nullopt;
    SpooledDataRequest split;
    split.body = body;
    TextBom bom = DetectBom(body->Read(0, 4));
    // An ASCII-compatible single-byte page keeps the original file: its quotes and backslashes are
    // the ASCII bytes, and spans are converted only when read.
    if (bom == TextBom::None && codePage.AsciiCompatible() && codePage.SingleByte()) {
        split.decodeFromCodePage = true;
    } else if (bom != TextBom::Utf8) {
        // Quotes and backslashes are found in UTF-8 only, or in a code
        // page where each byte is a character of its own.
        split.body = DecodeSpooledBody(*body, bom, codePage, folder);
        bom = TextBom::Utf8;
        if (split.body->size() > limit)
            return std::nullopt;
    }
    const SpooledBody& text = *split.body;
    // Scanning starts after any mark, and the spans come back as offsets into the whole file.
    const std::optional<JsonMemberSpans> spans =
        FindSpooledMemberSpans(text, "data", BomLength(bom));
    if (!spans)
        return std::nullopt;

    // Everything but the characters of the string members.
    std::string rest;
    std::uint64_t at = 0;
    for (const JsonMemberSpan& span : spans->strings) {
        rest += text.Read(at, static_cast<std::size_t>(span.start - at));
        at = span.end;
    }
    rest += text.Read(at, static_cast<std::size_t>(text.size() - at));
    std::string storage;
    split.request = ParseRequestJson(RequestBodyText(rest, codePage, storage));
    if (!wanted(split.request))
        return std::nullopt;

    // The reader must see the members the scanner saw.
    std::size_t members = 0;
    std::size_t strings = 0;
    bool firstIsString = false;
    for (const JsonMember member : split.request.members()) {
        if (member.name != "data")
            continue;
        if (members++ == 0)
            firstIsString = member.value.IsString();
        if (member.value.IsString()) {
            // A string left non-empty in the cut-down text means the span did not cover the whole
            // value.
            if (!member.value.text().empty())
                return std::nullopt;
            ++strings;
        }
    }
    if (members != spans->members || strings != spans->strings.size() ||
        firstIsString != spans->firstIsString)
        return std::nullopt;
    // Only the first member's span becomes the data, and only when that member is a string.
    if (spans->firstIsString)
        split.data = spans->strings.front();
    return split;
}

} // namespace

std::optional<SpooledDataRequest>
SplitSpooledData(const std::shared_ptr<const SpooledBody>& body, const CodePage& codePage,
                 const std::string& folder, const std::function<bool(const JsonValue&)>& wanted) {
    try {
        // Any std::exception from splitting becomes nullopt.
        return SplitSpooledDataOrThrow(body, codePage, folder, wanted);
    } catch (const std::exception&) {
        return std::nullopt; // the whole body gives the error
    }
}

} // namespace ferro

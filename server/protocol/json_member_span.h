#pragma once

#include "server/http/json_reader.h"
#include "server/http/spooled_body.h"
#include "shared/text/code_page.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// Where the characters of a string member lie in the text of a JSON object:
// from just after its opening quote to its closing quote.
struct JsonMemberSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool ascii = true; // no byte of 0x80 or more among them
};

// Every top-level member `name` of a JSON object text: the strings among
// them and whether the first (the one the JSON reader's Find gives) is one.
struct JsonMemberSpans {
    std::vector<JsonMemberSpan> strings; // in the order of the text
    std::size_t members = 0;             // of that name, strings or not
    bool firstIsString = false;
};

// Finds the top-level members `name` of a JSON object text fed in pieces,
// without holding the text. Member names are compared as the JSON reader
// gives them, escapes resolved. It answers only when it is sure: the text
// is one object that names the member at least once, and the characters of
// each string member hold valid escapes only. Anything else (other text, a
// truncated text, a bad escape in a name or such a member) gives nullopt;
// the text is not otherwise checked. The text is UTF-8 or in a single-byte
// code page that keeps ASCII: no byte of 0x80 or more is part of a quote or
// a backslash.
class JsonMemberSpanScanner {
public:
    explicit JsonMemberSpanScanner(std::string_view name) : name_(name) {}

    void Feed(std::string_view bytes);
    std::optional<JsonMemberSpans> Finish() const;

private:
    enum class State {
        Start,
        KeyOrEnd,
        Key,
        KeyEscape,
        KeyHex,
        AfterKey,
        BeforeValue,
        Target,
        TargetEscape,
        TargetHex,
        String,
        StringEscape,
        Nested,
        NestedString,
        NestedEscape,
        Scalar,
        AfterValue,
        ExpectKey,
        End,
        Failed,
    };

    std::size_t ScanTarget(std::string_view bytes, std::size_t at);
    void AddKeyCharacter(unsigned value);

    std::string name_;
    State state_ = State::Start;
    std::uint64_t offset_ = 0; // of the first byte of the current piece
    std::string key_;          // as the reader gives it, up to one character past name_
    int depth_ = 0;
    int hexLeft_ = 0;
    unsigned hexValue_ = 0;
    JsonMemberSpan span_; // of the member being read
    JsonMemberSpans found_;
};

// A spooled body's members found by JsonMemberSpanScanner, read from
// `from` on (past a byte order mark).
std::optional<JsonMemberSpans> FindSpooledMemberSpans(const SpooledBody& body,
                                                      std::string_view name, std::uint64_t from);

// Resolves the escapes of a JSON string's characters (without its quotes)
// fed in any pieces, exactly as the JSON reader does for the whole string:
// each piece is read by the reader itself, up to the last place where no
// escape (nor a surrogate pair of two) is cut in two. The characters must
// be those of a span that JsonMemberSpanScanner accepted.
class JsonStringUnescaper {
public:
    void Feed(std::string_view raw, std::string& out);
    void Finish(std::string& out);

private:
    void Unescape(std::size_t count, std::string& out);

    std::string pending_;
};

// The text of a string member of a spooled body, found by
// JsonMemberSpanScanner, as the JSON reader gives it from the body's text
// (RequestBodyText): the bytes decoded from `codePage` when the body has
// no byte order mark (which takes a single-byte code page when the span is
// not ASCII), line breaks and characters normalised, escapes resolved.
// `sink` gets it in pieces, read `piece` bytes of the body at a time.
void ReadSpanText(const SpooledBody& body, const JsonMemberSpan& span, bool decodeFromCodePage,
                  const CodePage& codePage, const std::function<void(std::string_view)>& sink,
                  std::size_t piece = std::size_t{1} << 20);

// Text bytes without their byte order mark to UTF-8, fed in pieces cut
// anywhere: the same text as CodePage::DecodeBody of the whole.
class BodyDecoder {
public:
    BodyDecoder(TextBom bom, const CodePage& codePage);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    void Feed(std::string_view bytes, std::string& out);
    void Finish(std::string& out);

private:
    struct Converter;

    void Utf16(std::string_view bytes, bool last, std::string& out);

    TextBom bom_;
    const CodePage& codePage_;
    std::unique_ptr<Converter> converter_; // a code page of more than one byte a character
    std::string held_;                     // UTF-16 bytes of an unfinished character
};

// A spooled request body as the handler reads it, with the characters of
// its "data" members left in a body file: the body itself when it is UTF-8
// or in a single-byte code page that keeps ASCII, else its text in UTF-8
// (with a byte order mark), decoded in pieces into an unnamed temporary
// file of `folder`.
struct SpooledDataRequest {
    JsonValue request; // the body's object, every string "data" member empty
    std::shared_ptr<const SpooledBody> body;
    std::optional<JsonMemberSpan> data; // the first "data" member, when a string
    bool decodeFromCodePage = false;    // `body` is in the code page
};

// Parses a spooled body without the characters of its "data" members, for
// a request that `wanted` accepts, so that the first one can be read from
// the file in pieces (ReadSpanText) exactly as the JSON reader would give
// it from the whole body. nullopt when that is not sure to give what the
// whole body would (no "data" member, a text over the reader's limit, a
// text that is no JSON object): the whole body then speaks for itself.
std::optional<SpooledDataRequest>
SplitSpooledData(const std::shared_ptr<const SpooledBody>& body, const CodePage& codePage,
                 const std::string& folder, const std::function<bool(const JsonValue&)>& wanted);

} // namespace ferro

#pragma once

#include "server/http/spooled_body.h"
#include "shared/text/code_page.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferro {

// Where the characters of a string member lie in the text of a JSON object:
// from just after its opening quote to its closing quote.
struct JsonMemberSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool ascii = true; // no byte of 0x80 or more among them
};

// Finds the one top-level string member `name` of a JSON object text fed
// in pieces, without holding the text. It answers only when it is sure:
// the text is one object whose top level names the member exactly once,
// with no escape in any top-level name, and the member's characters are
// ASCII with valid escapes only, so that reading them through any
// ASCII-keeping decoding and the JSON reader gives the same ASCII
// characters as unescaping them here. Anything else (other text, a
// truncated text, a member that is no string, a second member of that
// name) gives nullopt; the text is not otherwise checked. With
// `allowNonAscii` the member's characters may hold bytes of 0x80 and more,
// for texts in UTF-8 or a single-byte code page that keeps ASCII, where no
// such byte is part of a quote or a backslash.
class JsonMemberSpanScanner {
public:
    explicit JsonMemberSpanScanner(std::string_view name, bool allowNonAscii = false)
        : name_(name), allowNonAscii_(allowNonAscii) {}

    void Feed(std::string_view bytes);
    std::optional<JsonMemberSpan> Finish() const;

private:
    enum class State {
        Start,
        KeyOrEnd,
        Key,
        KeyEscape,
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

    std::string name_;
    bool allowNonAscii_ = false;
    State state_ = State::Start;
    std::uint64_t offset_ = 0; // of the first byte of the current piece
    std::string key_;
    bool keyEscaped_ = false;
    int depth_ = 0;
    int hexLeft_ = 0;
    int found_ = 0;
    JsonMemberSpan span_;
};

// A spooled body's member found by JsonMemberSpanScanner, read from
// `from` on (past a byte order mark).
std::optional<JsonMemberSpan> FindSpooledMemberSpan(const SpooledBody& body, std::string_view name,
                                                    std::uint64_t from, bool allowNonAscii = false);

// Unescapes the characters of a span that JsonMemberSpanScanner accepted,
// fed in any pieces. A \u escape of an ASCII character gives that
// character; every other \u escape (whose UTF-8 holds no ASCII byte) gives
// the one byte 0x80 in its place, for readers that look at ASCII only.
class SpanUnescaper {
public:
    void Feed(std::string_view raw, std::string& out);

private:
    int state_ = 0; // 0: text, 1: after a backslash, 2..5: hex digits to come
    unsigned value_ = 0;
};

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

// The characters of a span as SpanUnescaper gives them, read in bounded
// pieces: `sink` is called with each piece.
template <class Sink>
void ReadSpanUnescaped(const SpooledBody& body, const JsonMemberSpan& span, Sink&& sink);

template <class Sink>
void ReadSpanUnescaped(const SpooledBody& body, const JsonMemberSpan& span, Sink&& sink) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string raw;
    std::string text;
    SpanUnescaper unescaper;
    for (std::uint64_t at = span.start; at < span.end; at += kPiece) {
        raw =
            body.Read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, span.end - at)));
        text.clear();
        unescaper.Feed(raw, text);
        sink(std::string_view(text));
    }
}

} // namespace ferro

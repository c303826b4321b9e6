#include "server/protocol/json_member_span.h"

#include "server/http/json_reader.h"
#include "server/protocol/request_body.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ferro {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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

bool IsSimpleEscape(char c) {
    return std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0';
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
        const void* quote = std::memchr(base + at, '"', slashAt - at);
        const std::size_t stop =
            quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - base)
                             : slashAt;
        if (HasHighBit(base + at, stop - at)) {
            if (!allowNonAscii_) {
                state_ = State::Failed;
                return size;
            }
            span_.ascii = false;
        }
        at = stop;
        if (at == size)
            return at;
        if (base[at] == '\\') {
            state_ = State::TargetEscape;
            return at + 1;
        }
        span_.end = offset_ + at;
        state_ = State::AfterValue;
        return at + 1;
    }
    return at;
}

void JsonMemberSpanScanner::Feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && state_ != State::Failed) {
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
        case State::ExpectKey:
            if (c == '"') {
                key_.clear();
                keyEscaped_ = false;
                state_ = State::Key;
            } else if (c == '}' && state_ == State::KeyOrEnd) {
                state_ = State::End;
            } else if (!IsSpace(c)) {
                state_ = State::Failed;
            }
            break;
        case State::Key:
            if (c == '\\') {
                keyEscaped_ = true;
                state_ = State::KeyEscape;
            } else if (c == '"') {
                state_ = keyEscaped_ ? State::Failed : State::AfterKey;
            } else if (key_.size() <= name_.size()) {
                key_ += c;
            }
            break;
        case State::KeyEscape:
            state_ = State::Key;
            break;
        case State::AfterKey:
            if (c == ':')
                state_ = State::BeforeValue;
            else if (!IsSpace(c))
                state_ = State::Failed;
            break;
        case State::BeforeValue: {
            if (IsSpace(c))
                break;
            const bool target = key_ == name_;
            if (target && (c != '"' || ++found_ > 1)) {
                state_ = State::Failed;
                break;
            }
            if (c == '"' && target) {
                span_.start = offset_ + at;
                state_ = State::Target;
            } else if (c == '"') {
                state_ = State::String;
            } else if (c == '{' || c == '[') {
                depth_ = 1;
                state_ = State::Nested;
            } else if (c == ',' || c == '}' || c == ']' || c == ':') {
                state_ = State::Failed;
            } else {
                state_ = State::Scalar;
            }
            break;
        }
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
        case State::StringEscape:
            state_ = State::String;
            break;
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
    offset_ += bytes.size();
}

std::optional<JsonMemberSpan> JsonMemberSpanScanner::Finish() const {
    if (state_ != State::End || found_ != 1)
        return std::nullopt;
    return span_;
}

std::optional<JsonMemberSpan> FindSpooledMemberSpan(const SpooledBody& body, std::string_view name,
                                                    std::uint64_t from, bool allowNonAscii) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    JsonMemberSpanScanner scanner(name, allowNonAscii);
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
    std::optional<JsonMemberSpan> span = scanner.Finish();
    if (span) {
        span->start += from;
        span->end += from;
    }
    return span;
}

void SpanUnescaper::Feed(std::string_view raw, std::string& out) {
    out.reserve(out.size() + raw.size());
    std::size_t at = 0;
    while (at < raw.size()) {
        if (state_ == 0) {
            const std::size_t slash = raw.find('\\', at);
            out.append(raw.substr(at, slash == std::string_view::npos ? slash : slash - at));
            if (slash == std::string_view::npos)
                return;
            at = slash + 1;
            state_ = 1;
            continue;
        }
        const char c = raw[at++];
        if (state_ == 1) {
            state_ = 0;
            switch (c) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                state_ = 2;
                value_ = 0;
                break;
            default: // " \\ /
                out += c;
                break;
            }
            continue;
        }
        const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0')
                                        : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        value_ = value_ * 16 + digit;
        if (++state_ == 6) {
            state_ = 0;
            out += value_ < 0x80 ? static_cast<char>(value_) : '\x80';
        }
    }
}

namespace {

unsigned HexValue(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits)
        value = value * 16 + (c <= '9' ? static_cast<unsigned>(c - '0')
                                       : static_cast<unsigned>((c | 0x20) - 'a' + 10));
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

void JsonStringUnescaper::Feed(std::string_view raw, std::string& out) {
    pending_.append(raw);
    Unescape(UnescapableLength(pending_), out);
}

void JsonStringUnescaper::Finish(std::string& out) {
    Unescape(pending_.size(), out);
}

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
    normalised.clear();
    normaliser.Finish(normalised);
    text.clear();
    unescaper.Feed(normalised, text);
    unescaper.Finish(text);
    sink(text);
}

} // namespace ferro

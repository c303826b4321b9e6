/*
 * Parses JSON text into a JsonValue tree under size and depth limits, and writes such a tree back
 * out as JSON. ParseJson runs the private Parser, a recursive-descent reader keeping one offset
 * pos_ into the text; each ParseX method starts at its first character and leaves pos_ just past
 * what it read, with SkipSpace between tokens. Errors throw EJsonParseError or EJsonLimitError
 * carrying the offset. Numbers keep their source text, strings are unescaped into UTF-8, and
 * objects keep members in order for FindMemberText and MemberText to look up by name.
 */
#include "server/http/json_reader.h"

#include "shared/text/ascii.h"
#include "shared/text/unicode_text.h"

#include <algorithm>
#include <cstdint>

namespace ferro {

namespace {

void AppendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Only the four whitespace characters JSON allows between tokens.
bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
class Parser {
public:
    Parser(std::string_view text, const JsonReaderLimits& limits) : s_(text), limits_(limits) {}

    JsonValue ParseDocument() {
        // Checked before any parsing, so an oversized text is rejected at offset 0 without being
        // read.
        if (s_.size() > limits_.maxSize)
            throw EJsonLimitError("JSON text of " + std::to_string(s_.size()) +
                                      " bytes is over the limit of " +
                                      std::to_string(limits_.maxSize) + " bytes",
                                  0);
        SkipSpace();
        if (pos_ == s_.size())
            Fail("empty JSON text");
        JsonValue v = ParseValue(0);
        SkipSpace();
        // Anything after the first value other than whitespace, a second value included, is
        // rejected.
        if (pos_ != s_.size())
            Fail("unexpected text after the JSON value");
        return v;
    }

private:
    // Reports the current pos_, so callers move pos_ onto the offending byte first, as ParseHex4
    // and ParseString do.
    [[noreturn]] void Fail(const std::string& what) const {
        throw EJsonParseError("Invalid JSON at offset " + std::to_string(pos_) + ": " + what, pos_);
    }

    void SkipSpace() {
        while (pos_ < s_.size() && IsJsonSpace(s_[pos_]))
            ++pos_;
    }

    bool AtEnd() const { return pos_ >= s_.size(); }

    void Expect(char c) {
        if (AtEnd() || s_[pos_] != c)
            Fail(std::string("expected '") + c + "'");
        ++pos_;
    }

    // substr stops at the end of the text, so a word cut short there compares unequal and fails.
    void ExpectWord(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            Fail("unknown word");
        pos_ += word.size();
    }

    // depth counts the containers around the value; each container adds one for itself before
    // CheckDepth, so a top-level array is depth 1 and scalars are never checked.
    JsonValue ParseValue(int depth) {
        if (AtEnd())
            Fail("unexpected end of text");
        switch (s_[pos_]) {
        case '{':
            return ParseObject(depth + 1);
        case '[':
            return ParseArray(depth + 1);
        case '"':
            return JsonValue(JsonValue::Kind::String, ParseString());
        case 't':
            ExpectWord("true");
            return JsonValue(JsonValue::Kind::True);
        case 'f':
            ExpectWord("false");
            return JsonValue(JsonValue::Kind::False);
        case 'n':
            ExpectWord("null");
            return JsonValue(JsonValue::Kind::Null);
        default:
            if (s_[pos_] == '-' || IsAsciiDigit(s_[pos_]))
                return JsonValue(JsonValue::Kind::Number, ParseNumber());
            Fail("unexpected character");
        }
    }

    // With maxDepth 2, [[1]] passes and [[[1]]] throws with pos_ still on the third '['.
    void CheckDepth(int depth) {
        if (depth > limits_.maxDepth)
            throw EJsonLimitError("JSON nested deeper than " + std::to_string(limits_.maxDepth) +
                                      " levels at offset " + std::to_string(pos_),
                                  pos_);
    }

    JsonValue ParseObject(int depth) {
        CheckDepth(depth);
        ++pos_; // '{'
        JsonValue obj(JsonValue::Kind::Object);
        SkipSpace();
        // An empty object is accepted only right after '{'; a '}' after a comma fails as a missing
        // member name, so a trailing comma is rejected.
        if (!AtEnd() && s_[pos_] == '}') {
            ++pos_;
            return obj;
        }
        for (;;) {
            SkipSpace();
            if (AtEnd() || s_[pos_] != '"')
                Fail("expected a member name");
            std::string name = ParseString();
            SkipSpace();
            Expect(':');
            SkipSpace();
            JsonValue value = ParseValue(depth);
            // Duplicate names are all kept in order; Find returns the first.
            obj.AddMember(std::move(name), std::move(value));
            SkipSpace();
            if (AtEnd())
                Fail("unexpected end of text in an object");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            Expect('}');
            return obj;
        }
    }

    JsonValue ParseArray(int depth) {
        CheckDepth(depth);
        ++pos_; // '['
        JsonValue arr(JsonValue::Kind::Array);
        SkipSpace();
        if (!AtEnd() && s_[pos_] == ']') {
            ++pos_;
            return arr;
        }
        for (;;) {
            SkipSpace();
            // A ']' right after a comma reaches ParseValue and fails as an unexpected character.
            arr.AddElement(ParseValue(depth));
            SkipSpace();
            if (AtEnd())
                Fail("unexpected end of text in an array");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            Expect(']');
            return arr;
        }
    }

    // Checks the number grammar without converting: optional minus, either 0 or digits, then an
    // optional fraction and exponent that each need a digit. For 012 it reads only 0 and leaves 12
    // for the caller to reject.
    std::string ParseNumber() {
        std::size_t start = pos_;
        if (s_[pos_] == '-')
            ++pos_;
        if (AtEnd() || !IsAsciiDigit(s_[pos_]))
            Fail("malformed number");
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (!AtEnd() && IsAsciiDigit(s_[pos_]))
                ++pos_;
        }
        if (!AtEnd() && s_[pos_] == '.') {
            ++pos_;
            if (AtEnd() || !IsAsciiDigit(s_[pos_]))
                Fail("malformed number");
            while (!AtEnd() && IsAsciiDigit(s_[pos_]))
                ++pos_;
        }
        if (!AtEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (!AtEnd() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            if (AtEnd() || !IsAsciiDigit(s_[pos_]))
                Fail("malformed number");
            while (!AtEnd() && IsAsciiDigit(s_[pos_]))
                ++pos_;
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    // Reads four hex digits, shifting four bits per digit: 0041 gives 0x41. On a bad digit pos_
    // steps back so the error names that digit.
    unsigned ParseHex4() {
        if (s_.size() - pos_ < 4)
            Fail("incomplete \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            const int digit = AsciiHexValue(c);
            if (digit >= 0)
                v |= static_cast<unsigned>(digit);
            else {
                --pos_;
                Fail("bad hexadecimal digit in \\u escape");
            }
        }
        return v;
    }

    // At the opening quote; leaves pos_ after the closing one.
    std::string ParseString() {
        ++pos_;
        std::string out;
        // Room for the whole string at once: a large one (a file in Base64)
        // is neither copied again nor grown in steps.
        out.reserve(EscapedLength());
        for (;;) {
            // Copy the run up to the next quote or backslash in one go; raw
            // control characters are part of the run.
            std::size_t stop = pos_;
            while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\')
                ++stop;
            // pos_ moves to the end so the error reports the end of the text.
            if (stop == s_.size()) {
                pos_ = s_.size();
                Fail("unterminated string");
            }
            out.append(s_.data() + pos_, stop - pos_);
            pos_ = stop;
            if (s_[pos_] == '"') {
                ++pos_;
                return out;
            }
            ++pos_; // backslash
            if (AtEnd())
                Fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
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
                // The code point is appended as UTF-8; a lone surrogate arrives here as U+FFFD.
                AppendUtf8(out, ParseUnicodeEscape());
                break;
            default:
                // Back onto the escape letter so the offset names it.
                --pos_;
                Fail("unknown escape sequence");
            }
        }
    }

    // The bytes from pos_ to the closing quote, escapes counted whole; at
    // least as many as the string's characters take.
    std::size_t EscapedLength() const {
        std::size_t at = pos_;
        while (at < s_.size() && s_[at] != '"')
            at += s_[at] == '\\' ? 2 : 1;
        // min clamps the case where a backslash as the last byte steps at one past the end.
        return std::min(at, s_.size()) - pos_;
    }

    // After "\u"; joins a surrogate pair written as two escapes.
    char32_t ParseUnicodeEscape() {
        unsigned u = ParseHex4();
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (s_.substr(pos_, 2) == "\\u") {
                std::size_t save = pos_;
                pos_ += 2;
                unsigned low = ParseHex4();
                if (low >= 0xDC00 && low <= 0xDFFF)
                    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                pos_ = save; // not a pair: the second escape stands on its own
            }
            // A high surrogate without a low one after it, and below a lone low surrogate, both
            // become U+FFFD.
            return 0xFFFD;
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            return 0xFFFD;
        return u;
    }

    std::string_view s_;
    // A reference: the limits must outlive the Parser, which ParseJson keeps to a single call.
    const JsonReaderLimits& limits_;
    // Offset of the next unread byte, and the offset every error reports.
    std::size_t pos_ = 0;
};

} // namespace

// Out of line: the members' type is complete only here.
JsonValue::JsonValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

// Linear search in insertion order, so with duplicate names the first wins.
const JsonValue* JsonValue::Find(std::string_view name) const {
    for (const auto& m : members_)
        if (m.name == name)
            return &m.value;
    return nullptr;
}

// Only a string yields its raw unescaped text; any other kind yields its JSON form, so the number
// 5 gives "5" and true gives "true".
std::string JsonValue::AsText() const {
    if (kind_ == Kind::String)
        return text_;
    return ToJson();
}

std::string JsonValue::ToJson() const {
    std::string out;
    AppendJson(out);
    return out;
}

// Writes compact JSON with no spaces; a number writes its stored text, so 1.50e+2 stays as read,
// and members come out in the order they were added.
void JsonValue::AppendJson(std::string& out) const {
    switch (kind_) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::False:
        out += "false";
        break;
    case Kind::True:
        out += "true";
        break;
    case Kind::Number:
        out += text_;
        break;
    case Kind::String:
        AppendJsonString(out, text_);
        break;
    case Kind::Array:
        out += '[';
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            if (i > 0)
                out += ',';
            elements_[i].AppendJson(out);
        }
        out += ']';
        break;
    case Kind::Object:
        out += '{';
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (i > 0)
                out += ',';
            AppendJsonString(out, members_[i].name);
            out += ':';
            members_[i].value.AppendJson(out);
        }
        out += '}';
        break;
    }
}

void JsonValue::AddElement(JsonValue value) {
    elements_.push_back(std::move(value));
}

void JsonValue::AddMember(std::string name, JsonValue value) {
    members_.push_back(JsonMember{std::move(name), std::move(value)});
}

EJsonMissingMember::EJsonMissingMember(std::string_view name)
    : std::runtime_error("The request has no member \"" + std::string(name) + "\""), name_(name) {}

// The Parser is a temporary, so it never outlives text or limits.
JsonValue ParseJson(std::string_view text, const JsonReaderLimits& limits) {
    return Parser(text, limits).ParseDocument();
}

// Leaves text unchanged when the member is absent.
bool FindMemberText(const JsonValue& object, std::string_view name, std::string& text) {
    const JsonValue* v = object.Find(name);
    if (v == nullptr)
        return false;
    text = v->AsText();
    return true;
}

// Unlike FindMemberText, an absent member throws, naming it in the message.
std::string MemberText(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.Find(name);
    if (v == nullptr)
        throw EJsonMissingMember(name);
    return v->AsText();
}

} // namespace ferro

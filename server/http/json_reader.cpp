#include "server/http/json_reader.h"

#include "shared/text/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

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

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// UTF-8 of one code point.
std::size_t EncodeUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// At most the number of values and names of a text: every one but the first
// follows a '[', '{', ',' or ':' outside strings.
std::size_t NodeBound(std::string_view s) {
    std::size_t count = 1;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i++];
        if (c == '"') {
            while (i < n && s[i] != '"')
                i += s[i] == '\\' ? 2 : 1;
            ++i;
        } else if (c == '[' || c == '{' || c == ',' || c == ':') {
            ++count;
        }
    }
    return count;
}

} // namespace

struct JsonValue::Document {
    std::unique_ptr<char[]> chars;
    std::size_t charsUsed = 0;
    std::size_t charsCapacity = 0;
    std::unique_ptr<JsonValue[]> nodes;
    std::size_t nodeCount = 0;
    std::size_t nodeCapacity = 0;

    Document(std::size_t charCount, std::size_t nodeBound)
        : chars(std::make_unique<char[]>(std::max<std::size_t>(charCount, 1))),
          charsCapacity(charCount), nodes(std::make_unique<JsonValue[]>(nodeBound)),
          nodeCapacity(nodeBound) {}
};

// Builds the compact form of a text: the nodes in text order, a container's
// size_ set when its end is reached.
class JsonTapeBuilder {
public:
    JsonTapeBuilder(std::string_view text, const JsonReaderLimits& limits)
        : s_(text), limits_(limits) {}

    JsonValue Build() {
        if (s_.size() > limits_.maxSize || s_.size() > UINT32_MAX)
            throw EJsonLimitError("JSON text of " + std::to_string(s_.size()) +
                                      " bytes is over the limit of " +
                                      std::to_string(limits_.maxSize) + " bytes",
                                  0);
        SkipSpace();
        if (pos_ == s_.size())
            Fail("empty JSON text");
        auto doc = std::make_unique<JsonValue::Document>(s_.size(), NodeBound(s_));
        doc_ = doc.get();
        ParseValue(0);
        SkipSpace();
        if (pos_ != s_.size())
            Fail("unexpected text after the JSON value");
        JsonValue root;
        root.owner_ = true;
        root.kind_ = doc->nodes[0].kind_;
        root.data_ = doc.release();
        return root;
    }

private:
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

    void ExpectWord(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            Fail("unknown word");
        pos_ += word.size();
    }

    std::size_t NewNode(JsonValue::Kind kind) {
        if (doc_->nodeCount == doc_->nodeCapacity)
            Fail("too many values"); // cannot happen: NodeBound counts every one
        const std::size_t index = doc_->nodeCount++;
        doc_->nodes[index].kind_ = kind;
        return index;
    }

    // A node whose text is the characters written since `start`.
    void SetText(std::size_t index, std::size_t start) {
        JsonValue& node = doc_->nodes[index];
        node.data_ = doc_->chars.get() + start;
        node.size_ = static_cast<std::uint32_t>(doc_->charsUsed - start);
    }

    void ParseValue(int depth) {
        if (AtEnd())
            Fail("unexpected end of text");
        switch (s_[pos_]) {
        case '{':
            ParseObject(depth + 1);
            return;
        case '[':
            ParseArray(depth + 1);
            return;
        case '"': {
            const std::size_t index = NewNode(JsonValue::Kind::String);
            const std::size_t start = doc_->charsUsed;
            ParseString();
            SetText(index, start);
            return;
        }
        case 't':
            ExpectWord("true");
            NewNode(JsonValue::Kind::True);
            return;
        case 'f':
            ExpectWord("false");
            NewNode(JsonValue::Kind::False);
            return;
        case 'n':
            ExpectWord("null");
            NewNode(JsonValue::Kind::Null);
            return;
        default:
            if (s_[pos_] == '-' || IsAsciiDigit(s_[pos_])) {
                const std::size_t index = NewNode(JsonValue::Kind::Number);
                const std::size_t start = doc_->charsUsed;
                ParseNumber();
                SetText(index, start);
                return;
            }
            Fail("unexpected character");
        }
    }

    void CheckDepth(int depth) {
        if (depth > limits_.maxDepth)
            throw EJsonLimitError("JSON nested deeper than " + std::to_string(limits_.maxDepth) +
                                      " levels at offset " + std::to_string(pos_),
                                  pos_);
    }

    void CloseContainer(std::size_t index) {
        doc_->nodes[index].size_ = static_cast<std::uint32_t>(doc_->nodeCount - index - 1);
    }

    void ParseObject(int depth) {
        CheckDepth(depth);
        ++pos_; // '{'
        const std::size_t index = NewNode(JsonValue::Kind::Object);
        SkipSpace();
        if (!AtEnd() && s_[pos_] == '}') {
            ++pos_;
            CloseContainer(index);
            return;
        }
        for (;;) {
            SkipSpace();
            if (AtEnd() || s_[pos_] != '"')
                Fail("expected a member name");
            const std::size_t name = NewNode(JsonValue::Kind::String);
            doc_->nodes[name].name_ = true;
            const std::size_t start = doc_->charsUsed;
            ParseString();
            SetText(name, start);
            SkipSpace();
            Expect(':');
            SkipSpace();
            ParseValue(depth);
            SkipSpace();
            if (AtEnd())
                Fail("unexpected end of text in an object");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            Expect('}');
            CloseContainer(index);
            return;
        }
    }

    void ParseArray(int depth) {
        CheckDepth(depth);
        ++pos_; // '['
        const std::size_t index = NewNode(JsonValue::Kind::Array);
        SkipSpace();
        if (!AtEnd() && s_[pos_] == ']') {
            ++pos_;
            CloseContainer(index);
            return;
        }
        for (;;) {
            SkipSpace();
            ParseValue(depth);
            SkipSpace();
            if (AtEnd())
                Fail("unexpected end of text in an array");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            Expect(']');
            CloseContainer(index);
            return;
        }
    }

    // Characters of a token go to the document; a token's characters never
    // outnumber its bytes in the text, so they always fit.
    void Put(const char* from, std::size_t count) {
        std::memcpy(doc_->chars.get() + doc_->charsUsed, from, count);
        doc_->charsUsed += count;
    }
    void Put(char c) { doc_->chars[doc_->charsUsed++] = c; }

    void ParseNumber() {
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
        Put(s_.data() + start, pos_ - start);
    }

    unsigned ParseHex4() {
        if (s_.size() - pos_ < 4)
            Fail("incomplete \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else {
                --pos_;
                Fail("bad hexadecimal digit in \\u escape");
            }
        }
        return v;
    }

    // At the opening quote; leaves pos_ after the closing one.
    void ParseString() {
        ++pos_;
        for (;;) {
            // Copy the run up to the next quote or backslash in one go; raw
            // control characters are part of the run.
            std::size_t stop = pos_;
            while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\')
                ++stop;
            if (stop == s_.size()) {
                pos_ = s_.size();
                Fail("unterminated string");
            }
            Put(s_.data() + pos_, stop - pos_);
            pos_ = stop;
            if (s_[pos_] == '"') {
                ++pos_;
                return;
            }
            ++pos_; // backslash
            if (AtEnd())
                Fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                Put(e);
                break;
            case 'b':
                Put('\b');
                break;
            case 'f':
                Put('\f');
                break;
            case 'n':
                Put('\n');
                break;
            case 'r':
                Put('\r');
                break;
            case 't':
                Put('\t');
                break;
            case 'u': {
                char utf8[4];
                const std::size_t n = EncodeUtf8(ParseUnicodeEscape(), utf8);
                Put(utf8, n);
                break;
            }
            default:
                --pos_;
                Fail("unknown escape sequence");
            }
        }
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
            return 0xFFFD;
        }
        if (u >= 0xDC00 && u <= 0xDFFF)
            return 0xFFFD;
        return u;
    }

    std::string_view s_;
    const JsonReaderLimits& limits_;
    std::size_t pos_ = 0;
    JsonValue::Document* doc_ = nullptr;
};

// ---------------------------------------------------------------------------

JsonValue::JsonValue(const JsonValue& other) {
    CopyFrom(other.Self());
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue::JsonValue(JsonValue&& other) noexcept {
    if (other.owner_) {
        data_ = std::exchange(other.data_, nullptr);
        size_ = other.size_;
        kind_ = other.kind_;
        owner_ = true;
        other.owner_ = false;
        other.kind_ = Kind::Null;
    } else {
        CopyFrom(other); // a node of another value stays where it is
    }
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this == &other)
        return *this;
    if (other.owner_) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = other.size_;
        kind_ = other.kind_;
        owner_ = true;
        name_ = false;
        other.owner_ = false;
        other.kind_ = Kind::Null;
    } else {
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue::~JsonValue() {
    Release();
}

void JsonValue::Release() {
    if (owner_)
        delete static_cast<const Document*>(data_);
    owner_ = false;
    data_ = nullptr;
}

const JsonValue* JsonValue::FirstNode() const {
    return static_cast<const Document*>(data_)->nodes.get();
}

void JsonValue::CopyFrom(const JsonValue& node) {
    const std::size_t span = node.Span();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < span; ++i) {
        const JsonValue& n = (&node)[i];
        if (n.kind_ == Kind::String || n.kind_ == Kind::Number)
            chars += n.size_;
    }
    auto doc = std::make_unique<Document>(chars, span);
    for (std::size_t i = 0; i < span; ++i) {
        const JsonValue& from = (&node)[i];
        JsonValue& to = doc->nodes[i];
        to.kind_ = from.kind_;
        to.size_ = from.size_;
        to.name_ = from.name_ && i > 0;
        if (from.kind_ == Kind::String || from.kind_ == Kind::Number) {
            to.data_ = doc->chars.get() + doc->charsUsed;
            if (from.size_ > 0)
                std::memcpy(doc->chars.get() + doc->charsUsed, from.data_, from.size_);
            doc->charsUsed += from.size_;
        }
    }
    doc->nodeCount = span;
    kind_ = node.kind_;
    size_ = 0;
    name_ = false;
    owner_ = true;
    data_ = doc.release();
}

std::string_view JsonValue::text() const {
    const JsonValue& self = Self();
    if (self.kind_ != Kind::String && self.kind_ != Kind::Number)
        return {};
    return {static_cast<const char*>(self.data_), self.size_};
}

JsonValue::ElementRange JsonValue::elements() const {
    const JsonValue& self = Self();
    if (self.kind_ != Kind::Array)
        return ElementRange(nullptr, nullptr);
    return ElementRange(&self + 1, &self + 1 + self.size_);
}

JsonValue::MemberRange JsonValue::members() const {
    const JsonValue& self = Self();
    if (self.kind_ != Kind::Object)
        return MemberRange(nullptr, nullptr);
    return MemberRange(&self + 1, &self + 1 + self.size_);
}

std::size_t JsonValue::ElementRange::size() const {
    std::size_t count = 0;
    for (auto it = begin(); it != end(); ++it)
        ++count;
    return count;
}

const JsonValue& JsonValue::ElementRange::operator[](std::size_t index) const {
    auto it = begin();
    for (std::size_t i = 0; i < index; ++i)
        ++it;
    return *it;
}

const JsonValue& JsonValue::ElementRange::at(std::size_t index) const {
    auto it = begin();
    for (std::size_t i = 0; i < index; ++i, ++it)
        if (it == end())
            throw std::out_of_range("no JSON array element " + std::to_string(index));
    if (it == end())
        throw std::out_of_range("no JSON array element " + std::to_string(index));
    return *it;
}

std::size_t JsonValue::MemberRange::size() const {
    std::size_t count = 0;
    for (auto it = begin(); it != end(); ++it)
        ++count;
    return count;
}

const JsonValue* JsonValue::Find(std::string_view name) const {
    const JsonValue& self = Self();
    if (self.kind_ != Kind::Object)
        return nullptr;
    const JsonValue* at = &self + 1;
    const JsonValue* end = at + self.size_;
    while (at < end) {
        if (at->text() == name)
            return at + 1;
        at += 1 + at[1].Span();
    }
    return nullptr;
}

std::string JsonValue::AsText() const {
    if (kind() == Kind::String)
        return std::string(text());
    return ToJson();
}

std::string JsonValue::ToJson() const {
    std::string out;
    AppendJson(out);
    return out;
}

void JsonValue::AppendJson(std::string& out) const {
    const JsonValue& self = Self();
    switch (self.kind_) {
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
        out += self.text();
        break;
    case Kind::String:
        AppendJsonString(out, self.text());
        break;
    case Kind::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue& element : self.elements()) {
            if (!first)
                out += ',';
            first = false;
            element.AppendJson(out);
        }
        out += ']';
        break;
    }
    case Kind::Object: {
        out += '{';
        const JsonValue* at = &self + 1;
        const JsonValue* end = at + self.size_;
        while (at < end) {
            if (at != &self + 1)
                out += ',';
            AppendJsonString(out, at->text());
            out += ':';
            at[1].AppendJson(out);
            at += 1 + at[1].Span();
        }
        out += '}';
        break;
    }
    }
}

EJsonMissingMember::EJsonMissingMember(std::string_view name)
    : std::runtime_error("The request has no member \"" + std::string(name) + "\""), name_(name) {}

JsonValue ParseJson(std::string_view text, const JsonReaderLimits& limits) {
    return JsonTapeBuilder(text, limits).Build();
}

bool FindMemberText(const JsonValue& object, std::string_view name, std::string& text) {
    const JsonValue* v = object.Find(name);
    if (v == nullptr)
        return false;
    text = v->AsText();
    return true;
}

std::string MemberText(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.Find(name);
    if (v == nullptr)
        throw EJsonMissingMember(name);
    return v->AsText();
}

} // namespace ferro

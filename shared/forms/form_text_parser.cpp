/*
 * Turns form-file text into a tree of object, property, value and item nodes in one
 * recursive-descent pass, raising EParserError with the current line at the first fault. A Parser
 * holds the text, a byte position and a line counter, which all its methods advance. ParseObject,
 * ParseProperty and ParseValue call one another, passing a depth that CheckDepth compares with the
 * caller's limit. Value nodes keep rarely used parts (set names, list elements, items, bytes,
 * decoded text) in a lazily created extra block.
 */
#include "shared/forms/form_text_parser.h"

#include "shared/forms/form_text_errors.h"
#include "shared/text/ascii.h"
#include "shared/text/common_errors.h"
#include "shared/text/string_utils.h"
#include "shared/text/unicode_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ferro::form_text {

// Creates the extra block on first write, so values that never need one carry only an empty
// pointer.
ValueExtra& ValueNode::Extra() {
    if (!extra)
        extra = std::make_unique<ValueExtra>();
    return *extra;
}

const ValueExtra& NoExtra() {
    // One shared empty block lets the read accessors below answer for a value without extra data,
    // and without allocating.
    static const ValueExtra empty;
    return empty;
}

const std::vector<std::string>& ValueNode::names() const {
    return (extra ? *extra : NoExtra()).names;
}
const std::vector<ValueNode>& ValueNode::list() const {
    return (extra ? *extra : NoExtra()).list;
}
const std::vector<ItemNode>& ValueNode::items() const {
    return (extra ? *extra : NoExtra()).items;
}
const std::string& ValueNode::bytes() const {
    return (extra ? *extra : NoExtra()).bytes;
}
const std::u16string& ValueNode::text() const {
    return (extra ? *extra : NoExtra()).text;
}

namespace {

bool IsIdentStart(char c) {
    // Any byte of 0x80 or above counts as a letter, so UTF-8 encoded names pass byte by byte.
    return IsAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentChar(char c) {
    return IsIdentStart(c) || IsAsciiDigit(c);
}

// Three words can open an object; which one was used is not kept in the node.
bool IsObjectKeyword(std::string_view word) {
    return SameAsciiText(word, "object") || SameAsciiText(word, "inherited") ||
           SameAsciiText(word, "inline");
}

// ---- Parser: the whole text into a tree, or EParserError ----

class Parser {
public:
    Parser(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

    ObjectNode ParseRoot() {
        // A fixed three-byte prefix at the very start is skipped before parsing begins.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        ObjectNode root = ParseObject(1);
        SkipBlanks();
        if (!AtEnd())
            Fail("text after the end of the root object");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        // The message names the line reached so far, which is where the fault was found.
        throw EParserError("Line " + std::to_string(line_) + ": " + what);
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    // Every byte up to the space except NUL is a blank, so tabs and carriage returns are skipped.
    // A NUL where a blank may stand is an error. Newlines are counted as they are skipped.
    void SkipBlanks() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
            } else if (c == '\0' || static_cast<unsigned char>(c) > ' ') {
                if (c == '\0')
                    Fail("invalid character #0");
                return;
            }
            ++pos_;
        }
    }

    // Depth grows by one per nested object, per property value, per list element, per item and per
    // item property value. With a limit of 3, a root property may hold a list of plain values, but
    // not a non-empty list inside that list.
    void CheckDepth(int depth) const {
        if (depth > maxDepth_)
            Fail("nesting deeper than " + std::to_string(maxDepth_) + " levels");
    }

    void Expect(char c, const char* what) {
        SkipBlanks();
        if (Peek() != c)
            Fail(std::string(what) + (AtEnd() ? " but end of text found" : ""));
        ++pos_;
    }

    // This does not skip blanks first; callers do that.
    std::string_view ReadIdent(const char* what) {
        if (!IsIdentStart(Peek()))
            Fail(std::string(what) + (AtEnd() ? " but end of text found" : ""));
        std::size_t start = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // Whether the word at the current position is `keyword` used as a
    // keyword (not followed by "=" or "." as a property name would be).
    bool AtKeyword(bool (*match)(std::string_view)) {
        // Looks ahead without moving pos_. A matching word followed, after blanks, by "=" or "."
        // is a property name instead, so "end = 5" sets a property called end.
        if (!IsIdentStart(Peek()))
            return false;
        std::size_t end = pos_;
        while (end < text_.size() && IsIdentChar(text_[end]))
            ++end;
        if (!match(text_.substr(pos_, end - pos_)))
            return false;
        while (end < text_.size() && static_cast<unsigned char>(text_[end]) <= ' ' &&
               text_[end] != '\0')
            ++end;
        return end >= text_.size() || (text_[end] != '=' && text_[end] != '.');
    }

    static bool IsEnd(std::string_view w) { return SameAsciiText(w, "end"); }
    static bool IsItem(std::string_view w) { return SameAsciiText(w, "item"); }

    // Handles an optional "[n]" after a class name or "item". The digits are checked and skipped,
    // and their value is not kept.
    void SkipOrderIndex() {
        SkipBlanks();
        if (Peek() != '[')
            return;
        ++pos_;
        SkipBlanks();
        if (!IsAsciiDigit(Peek()))
            Fail("index expected");
        while (IsAsciiDigit(Peek()))
            ++pos_;
        Expect(']', "']' expected");
    }

    ObjectNode ParseObject(int depth) {
        CheckDepth(depth);
        SkipBlanks();
        ObjectNode node;
        node.line = line_;
        if (!AtKeyword(IsObjectKeyword))
            Fail(std::string("'object' expected") + (AtEnd() ? " but end of text found" : ""));
        ReadIdent("'object' expected");
        SkipBlanks();
        std::string_view first = ReadIdent("component name or class name expected");
        SkipBlanks();
        // With a colon, the first word is the component name and the second is the class. Without
        // one, the object has only a class name.
        if (Peek() == ':') {
            ++pos_;
            SkipBlanks();
            node.name = first;
            node.className = ReadIdent("class name expected");
        } else {
            node.className = first;
        }
        SkipOrderIndex();
        bool childSeen = false;
        for (;;) {
            SkipBlanks();
            // The error cites the line where the unclosed object began.
            if (AtEnd())
                Fail("'end' of the object on line " + std::to_string(node.line) +
                     " expected but end of text found");
            if (AtKeyword(IsEnd)) {
                ReadIdent("'end' expected");
                return node;
            }
            if (AtKeyword(IsObjectKeyword)) {
                node.children.push_back(ParseObject(depth + 1));
                childSeen = true;
                continue;
            }
            // Once a nested object has appeared, any further property is refused.
            if (childSeen)
                Fail("'end' expected: properties come before nested objects");
            node.properties.push_back(ParseProperty(depth));
        }
    }

    // A dotted name such as "Font.Size" is kept as one slice of the text. Blanks around the dots
    // are not allowed, because ReadIdent does not skip them.
    PropertyNode ParseProperty(int depth) {
        PropertyNode node;
        node.line = line_;
        std::size_t start = pos_;
        ReadIdent("property name expected");
        while (Peek() == '.') {
            ++pos_;
            ReadIdent("property name expected after '.'");
        }
        node.name = text_.substr(start, pos_ - start);
        Expect('=', "'=' expected");
        node.value = ParseValue(depth + 1);
        return node;
    }

    ValueNode ParseValue(int depth) {
        CheckDepth(depth);
        SkipBlanks();
        ValueNode v;
        v.line = line_;
        char c = Peek();
        if (AtEnd())
            Fail("value expected but end of text found");
        if (c == '\'' || c == '#') {
            v.kind = ValueNode::Kind::String;
            // Tries the fast form first; only text that needs decoding or joining goes on to
            // ParseString.
            if (!ParsePlainString(v))
                ParseString(v.Extra().text);
        } else if (IsAsciiDigit(c) || c == '-' || c == '+' || c == '$') {
            ParseNumber(v);
        } else if (IsIdentStart(c)) {
            v.kind = ValueNode::Kind::Ident;
            std::size_t start = pos_;
            ReadIdent("identifier expected");
            while (Peek() == '.') {
                ++pos_;
                ReadIdent("identifier expected after '.'");
            }
            v.ident = text_.substr(start, pos_ - start);
        } else if (c == '[') {
            ParseSet(v);
        } else if (c == '(') {
            ParseList(v, depth);
        } else if (c == '<') {
            ParseCollection(v, depth);
        } else if (c == '{') {
            ParseBinary(v);
        } else {
            Fail("invalid property value");
        }
        return v;
    }

    // The common text of one quoted run of printable ASCII, with nothing
    // joined to it: taken as it stands in the text.
    bool ParsePlainString(ValueNode& v) {
        // Accepts only one quoted run of bytes 32 to 126. Its closing quote must not be followed
        // by another quote, by "#" or, after blanks, by "+". The raw slice is then stored with
        // plain set and nothing decoded. So 'abc' qualifies, while 'a''b', 'a'#13 and 'a' + 'b' go
        // to ParseString.
        if (Peek() != '\'')
            return false;
        std::size_t end = pos_ + 1;
        while (end < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[end]);
            if (c == '\'' || c < 32 || c >= 127)
                break;
            ++end;
        }
        if (end >= text_.size() || text_[end] != '\'')
            return false;
        std::size_t after = end + 1;
        if (after < text_.size() && (text_[after] == '\'' || text_[after] == '#'))
            return false;
        while (after < text_.size() && static_cast<unsigned char>(text_[after]) <= ' ' &&
               text_[after] != '\0')
            ++after;
        if (after < text_.size() && text_[after] == '+')
            return false;
        v.ident = text_.substr(pos_ + 1, end - pos_ - 1);
        v.plain = true;
        pos_ = end + 1;
        return true;
    }

    // Builds UTF-16 text from quoted runs and #codes. Parts that touch are joined directly, and
    // parts separated by blanks are joined only through a "+".
    void ParseString(std::u16string& out) {
        for (;;) {
            for (;;) {
                char c = Peek();
                if (c == '\'') {
                    ++pos_;
                    std::size_t start = pos_;
                    bool ascii = true;
                    std::string run;
                    for (;;) {
                        // Quoted text may not span lines.
                        if (AtEnd() || text_[pos_] == '\n')
                            Fail("unterminated string");
                        char d = text_[pos_];
                        if (d == '\'') {
                            // A doubled quote closes one part and starts the next at the second
                            // quote, so 'it''s' yields "it" followed by "'s".
                            run.append(text_.substr(start, pos_ - start));
                            ++pos_;
                            if (Peek() != '\'')
                                break;
                            start = pos_; // the second quote starts the next part
                            ++pos_;
                            continue;
                        }
                        if (static_cast<unsigned char>(d) >= 0x80)
                            ascii = false;
                        ++pos_;
                    }
                    // Pure ASCII is widened byte by byte; anything else goes through UTF-8
                    // decoding.
                    if (ascii)
                        out.append(run.begin(), run.end());
                    else
                        out += Utf8ToUtf16(run);
                } else if (c == '#') {
                    ++pos_;
                    std::uint64_t code = 0;
                    std::size_t digits = 0;
                    if (Peek() == '$') {
                        ++pos_;
                        // Digits are still consumed once the code passes 0xFFFF but no longer
                        // added, so a long number cannot overflow. #65 and #$41 both give code 65,
                        // while #70000 fails as out of range.
                        for (; AsciiHexValue(Peek()) >= 0; ++pos_, ++digits)
                            if (code <= 0xFFFF)
                                code = code * 16 + static_cast<unsigned>(AsciiHexValue(Peek()));
                    } else {
                        for (; IsAsciiDigit(Peek()); ++pos_, ++digits)
                            if (code <= 0xFFFF)
                                code = code * 10 + static_cast<unsigned>(Peek() - '0');
                    }
                    if (digits == 0)
                        Fail("character code expected after '#'");
                    if (code > 0xFFFF)
                        Fail("character code out of range");
                    // Each code is one UTF-16 unit, so a character above 0xFFFF needs two codes.
                    out += static_cast<char16_t>(code);
                } else {
                    break;
                }
            }
            SkipBlanks();
            if (Peek() != '+')
                return;
            ++pos_;
            SkipBlanks();
            if (Peek() != '\'' && Peek() != '#')
                Fail("text expected after '+'");
        }
    }

    void ParseNumber(ValueNode& v) {
        std::size_t start = pos_;
        bool negative = false;
        if (Peek() == '-' || Peek() == '+') {
            negative = Peek() == '-';
            ++pos_;
        }
        // Reads up to 16 hex digits into 64 bits, then reinterprets them as signed:
        // $FFFFFFFFFFFFFFFF is -1. A minus sign negates in unsigned arithmetic before the cast, so
        // -$1 is also -1.
        if (Peek() == '$') {
            ++pos_;
            std::size_t digitsStart = pos_;
            std::uint64_t value = 0;
            while (AsciiHexValue(Peek()) >= 0) {
                value = value * 16 + static_cast<unsigned>(AsciiHexValue(Peek()));
                ++pos_;
            }
            std::size_t digits = pos_ - digitsStart;
            // Refuses no digits, more than 16 digits, or a letter straight after them, as in
            // "$1G".
            if (digits == 0 || digits > 16 || IsIdentChar(Peek()))
                Fail("invalid number");
            v.kind = ValueNode::Kind::Integer;
            v.hex = true;
            v.integer = static_cast<std::int64_t>(negative ? 0 - value : value);
            return;
        }
        // Only a minus sign may precede a word, and that word must be INF in any case. "+INF"
        // reaches the digit check below and fails.
        if (negative && IsIdentStart(Peek())) {
            std::string_view word = ReadIdent("number expected");
            if (!SameAsciiText(word, "INF"))
                Fail("invalid number");
            v.kind = ValueNode::Kind::Float;
            v.real = -std::numeric_limits<double>::infinity();
            return;
        }
        std::size_t digitsStart = pos_;
        while (IsAsciiDigit(Peek()))
            ++pos_;
        if (pos_ == digitsStart)
            Fail("invalid number");
        bool isFloat = false;
        // A dot makes the number a float whether or not digits follow it.
        if (Peek() == '.') {
            isFloat = true;
            ++pos_;
            while (IsAsciiDigit(Peek()))
                ++pos_;
        }
        // An "e" counts as an exponent only when digits follow, optionally after a sign. Otherwise
        // pos_ returns to the "e", which the final check refuses, so "1e" fails.
        if (Peek() == 'e' || Peek() == 'E') {
            std::size_t save = pos_;
            ++pos_;
            if (Peek() == '-' || Peek() == '+')
                ++pos_;
            if (IsAsciiDigit(Peek())) {
                isFloat = true;
                while (IsAsciiDigit(Peek()))
                    ++pos_;
            } else {
                pos_ = save;
            }
        }
        // from_chars takes no leading "+".
        std::size_t numberStart = text_[start] == '+' ? start + 1 : start;
        const char* first = text_.data() + numberStart;
        const char* last = text_.data() + pos_;
        if (isFloat) {
            v.kind = ValueNode::Kind::Float;
            auto [end, ec] = std::from_chars(first, last, v.real);
            // Out-of-range floats such as 1e999 also fail here.
            if (ec != std::errc() || end != last)
                Fail("number out of range");
            // The platform marks single, currency and date values by a letter.
            char s = Peek();
            // One marker letter is consumed only when no identifier character follows it. So
            // "1.5s" is accepted, "1.5sx" fails below, and integers take no marker ("5s" fails).
            if ((s == 's' || s == 'S' || s == 'c' || s == 'C' || s == 'd' || s == 'D') &&
                !IsIdentChar(pos_ + 1 < text_.size() ? text_[pos_ + 1] : ' '))
                ++pos_;
        } else {
            v.kind = ValueNode::Kind::Integer;
            auto [end, ec] = std::from_chars(first, last, v.integer);
            if (ec != std::errc() || end != last)
                Fail("number out of range");
        }
        // Anything attached to the number, as in "12abc" or "1.2.3", is refused.
        if (IsIdentChar(Peek()) || Peek() == '.')
            Fail("invalid number");
    }

    // Reads "[]" or a comma-separated list of single identifiers. Dotted names and a trailing
    // comma are refused.
    void ParseSet(ValueNode& v) {
        v.kind = ValueNode::Kind::Set;
        ++pos_;
        SkipBlanks();
        if (Peek() == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            SkipBlanks();
            v.Extra().names.emplace_back(ReadIdent("set element expected"));
            SkipBlanks();
            if (Peek() == ']') {
                ++pos_;
                return;
            }
            Expect(',', "',' or ']' expected");
        }
    }

    // Elements are separated only by blanks, and each is a full value one level deeper, as in "(1
    // 'a' [x])".
    void ParseList(ValueNode& v, int depth) {
        v.kind = ValueNode::Kind::List;
        ++pos_;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                Fail("')' expected but end of text found");
            if (Peek() == ')') {
                ++pos_;
                return;
            }
            v.Extra().list.push_back(ParseValue(depth + 1));
        }
    }

    // Each item is "item", an optional "[n]", properties and then "end". Items hold only
    // properties, whose values sit two levels below the collection.
    void ParseCollection(ValueNode& v, int depth) {
        v.kind = ValueNode::Kind::Collection;
        ++pos_;
        for (;;) {
            SkipBlanks();
            if (Peek() == '>') {
                ++pos_;
                return;
            }
            // A ">" missing at the end of the text is reported here.
            if (!AtKeyword(IsItem))
                Fail(std::string("'item' or '>' expected") +
                     (AtEnd() ? " but end of text found" : ""));
            ReadIdent("'item' expected");
            CheckDepth(depth + 1);
            ItemNode item;
            item.line = line_;
            SkipOrderIndex();
            for (;;) {
                SkipBlanks();
                if (AtEnd())
                    Fail("'end' of the item on line " + std::to_string(item.line) +
                         " expected but end of text found");
                if (AtKeyword(IsEnd)) {
                    ReadIdent("'end' expected");
                    break;
                }
                item.properties.push_back(ParseProperty(depth + 1));
            }
            v.Extra().items.push_back(std::move(item));
        }
    }

    // Pairs of hex digits become bytes, high nibble first. Blanks and newlines may fall anywhere,
    // even between the two digits of one byte, so "{0A F F}" gives the bytes 0x0A and 0xFF.
    void ParseBinary(ValueNode& v) {
        v.kind = ValueNode::Kind::Binary;
        ++pos_;
        int high = -1;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                Fail("'}' expected but end of text found");
            char c = Peek();
            if (c == '}') {
                ++pos_;
                break;
            }
            int digit = AsciiHexValue(c);
            if (digit < 0)
                Fail("invalid binary data");
            ++pos_;
            if (high < 0) {
                high = digit;
            } else {
                v.Extra().bytes += static_cast<char>((high << 4) | digit);
                high = -1;
            }
        }
        if (high >= 0)
            Fail("odd number of hexadecimal digits in binary data");
    }

    std::string_view text_;
    // The byte offset into text_, shared and advanced by every method.
    std::size_t pos_ = 0;
    int line_ = 1;
    int maxDepth_;
};

} // namespace

// Each call uses a fresh Parser, so no position or line count carries over between texts.
ObjectNode ParseFormText(std::string_view text, int maxDepth) {
    return Parser(text, maxDepth).ParseRoot();
}

} // namespace ferro::form_text

#include "shared/forms/form_text_reader.h"

#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"
#include "shared/text/unicode_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace ferro {

namespace {

// ---- The parsed text ----

struct ItemNode;

struct ValueExtra;

// One value of the tree. The node is kept small, as a large text has one per
// property: names and identifiers point into the text (which outlives the
// tree), and the parts of the rarer kinds live in `extra`.
struct ValueNode {
    enum class Kind { Integer, Float, String, Ident, Set, List, Collection, Binary };
    Kind kind = Kind::Integer;
    int line = 0;
    bool hex = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view ident; // Ident (dotted); String when plain
    bool plain = false;     // a String held in `ident`: one quoted run of ASCII
    std::unique_ptr<ValueExtra> extra;

    ValueExtra& Extra();
    const std::vector<std::string>& names() const; // Set
    const std::vector<ValueNode>& list() const;    // List
    const std::vector<ItemNode>& items() const;    // Collection
    const std::string& bytes() const;              // Binary
    const std::u16string& text() const;            // a String that is not plain
};

struct PropertyNode {
    std::string_view name; // dotted path
    ValueNode value;
    int line = 0;
};

struct ItemNode {
    std::vector<PropertyNode> properties;
    int line = 0;
};

struct ValueExtra {
    std::u16string text;
    std::string bytes;
    std::vector<std::string> names;
    std::vector<ValueNode> list;
    std::vector<ItemNode> items;
};

ValueExtra& ValueNode::Extra() {
    if (!extra)
        extra = std::make_unique<ValueExtra>();
    return *extra;
}

const ValueExtra& NoExtra() {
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

struct ObjectNode {
    std::string_view name;
    std::string_view className;
    int line = 0;
    std::vector<PropertyNode> properties;
    std::vector<ObjectNode> children;
};

bool IsIdentStart(char c) {
    return IsAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsIdentChar(char c) {
    return IsIdentStart(c) || IsAsciiDigit(c);
}

bool IsObjectKeyword(std::string_view word) {
    return SameAsciiText(word, "object") || SameAsciiText(word, "inherited") ||
           SameAsciiText(word, "inline");
}

// ---- Parser: the whole text into a tree, or EParserError ----

class Parser {
public:
    Parser(std::string_view text, int maxDepth) : text_(text), maxDepth_(maxDepth) {}

    ObjectNode ParseRoot() {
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
        throw EParserError("Line " + std::to_string(line_) + ": " + what);
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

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
            if (childSeen)
                Fail("'end' expected: properties come before nested objects");
            node.properties.push_back(ParseProperty(depth));
        }
    }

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
                        if (AtEnd() || text_[pos_] == '\n')
                            Fail("unterminated string");
                        char d = text_[pos_];
                        if (d == '\'') {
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
        if (Peek() == '$') {
            ++pos_;
            std::size_t digitsStart = pos_;
            std::uint64_t value = 0;
            while (AsciiHexValue(Peek()) >= 0) {
                value = value * 16 + static_cast<unsigned>(AsciiHexValue(Peek()));
                ++pos_;
            }
            std::size_t digits = pos_ - digitsStart;
            if (digits == 0 || digits > 16 || IsIdentChar(Peek()))
                Fail("invalid number");
            v.kind = ValueNode::Kind::Integer;
            v.hex = true;
            v.integer = static_cast<std::int64_t>(negative ? 0 - value : value);
            return;
        }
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
        if (Peek() == '.') {
            isFloat = true;
            ++pos_;
            while (IsAsciiDigit(Peek()))
                ++pos_;
        }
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
            if (ec != std::errc() || end != last)
                Fail("number out of range");
            // The platform marks single, currency and date values by a letter.
            char s = Peek();
            if ((s == 's' || s == 'S' || s == 'c' || s == 'C' || s == 'd' || s == 'D') &&
                !IsIdentChar(pos_ + 1 < text_.size() ? text_[pos_ + 1] : ' '))
                ++pos_;
        } else {
            v.kind = ValueNode::Kind::Integer;
            auto [end, ec] = std::from_chars(first, last, v.integer);
            if (ec != std::errc() || end != last)
                Fail("number out of range");
        }
        if (IsIdentChar(Peek()) || Peek() == '.')
            Fail("invalid number");
    }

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

    void ParseCollection(ValueNode& v, int depth) {
        v.kind = ValueNode::Kind::Collection;
        ++pos_;
        for (;;) {
            SkipBlanks();
            if (Peek() == '>') {
                ++pos_;
                return;
            }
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
    std::size_t pos_ = 0;
    int line_ = 1;
    int maxDepth_;
};

// ---- Applying the tree to the objects ----

std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

const char* kInvalidValue = "Invalid property value";

// The UTF-8 text of a String value.
std::string TextOf(const ValueNode& v) {
    return v.plain ? std::string(v.ident) : Utf16ToUtf8(v.text());
}

// The property being read, for messages (built only when one is needed).
struct Where {
    const std::string& owner;
    std::string_view name;
    std::string Path() const { return owner + "." + std::string(name); }
    std::string operator()(const std::string& what) const {
        return "Error reading " + Path() + ": " + what;
    }
};

class Applier {
public:
    Applier(TFormReader& reader, const ClassRegistry& registry)
        : reader_(reader), registry_(registry) {}

    void ApplyRoot(const ObjectNode& node, TComponent& root) {
        std::string path(node.name.empty() ? node.className : node.name);
        if (!node.name.empty() && node.name != root.Name()) {
            try {
                root.SetName(node.name);
            } catch (const EReadError&) {
                throw;
            } catch (const std::exception& e) {
                Report(node.line, "Error reading " + path + ": " + e.what());
            }
        }
        ApplyComponent(node, root, path);
    }

private:
    void Report(int line, const std::string& message) {
        std::string full = "Line " + std::to_string(line) + ": " + message;
        if (!reader_.Error(full))
            throw EReadError(full);
    }

    void ApplyComponent(const ObjectNode& node, TComponent& component, const std::string& path) {
        for (const PropertyNode& p : node.properties)
            ApplyProperty(component, p, path);
        if (node.children.empty())
            return;
        std::unordered_map<std::string, TComponent*> byName;
        component.GetChildren([&](TComponent& c) {
            if (!c.Name().empty())
                byName.emplace(IdentKey(c.Name()), &c);
        });
        for (const ObjectNode& child : node.children) {
            std::string childPath(child.name.empty() ? child.className : child.name);
            std::string where = "Error reading " + childPath + ": ";
            const RegisteredClass* cls = registry_.FindClass(child.className);
            if (cls == nullptr) {
                Report(child.line, where + "Class " + std::string(child.className) + " not found");
                continue;
            }
            TComponent* target = nullptr;
            std::string key = child.name.empty() ? std::string() : IdentKey(child.name);
            if (!key.empty()) {
                auto found = byName.find(key);
                if (found != byName.end())
                    target = found->second;
            }
            if (target != nullptr) {
                if (&target->ClassType() != cls->Info) {
                    Report(child.line, where + "Component " + std::string(child.name) + " is a " +
                                           std::string(target->ClassName()) + ", not a " +
                                           std::string(cls->Name));
                    continue;
                }
            } else {
                try {
                    std::unique_ptr<TComponent> created = cls->Create();
                    created->SetName(child.name);
                    target = component.AdoptChild(std::move(created));
                } catch (const EReadError&) {
                    throw;
                } catch (const std::exception& e) {
                    Report(child.line, where + e.what());
                    continue;
                }
                if (target == nullptr) {
                    Report(child.line, where + "Class " + std::string(cls->Name) +
                                           " cannot be placed in " +
                                           std::string(component.ClassName()));
                    continue;
                }
                if (!key.empty())
                    byName.emplace(std::move(key), target);
            }
            ApplyComponent(child, *target, childPath);
        }
    }

    void ApplyProperty(TPersistent& object, const PropertyNode& node, const std::string& owner) {
        const Where where{owner, node.name};
        std::vector<std::string_view> parts = SplitPath(node.name);
        TPersistent* current = &object;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const PropInfo* p = current->ClassType().FindProperty(parts[i]);
            if (p == nullptr) {
                Report(node.line, where("Property " + std::string(parts[i]) + " does not exist"));
                return;
            }
            if (i + 1 == parts.size()) {
                ApplyValue(*current, *p, node.value, where);
                return;
            }
            if (p->Kind == PropKind::StringList && i + 2 == parts.size() &&
                SameAsciiText(parts[i + 1], "Strings")) {
                ApplyValue(*current, *p, node.value, where);
                return;
            }
            TPersistent* next = p->Kind == PropKind::Object ? p->GetObject(*current) : nullptr;
            if (next == nullptr) {
                Report(node.line,
                       where("Property " + std::string(parts[i + 1]) + " does not exist"));
                return;
            }
            current = next;
        }
    }

    void ApplyValue(TPersistent& object, const PropInfo& p, const ValueNode& v,
                    const Where& where) {
        if (p.Kind == PropKind::Object) {
            Report(v.line, where(kInvalidValue));
            return;
        }
        if (!p.Writable() || (p.Kind == PropKind::Collection && p.GetObject(object) == nullptr)) {
            Report(v.line, where("Property " + p.Name + " is read-only"));
            return;
        }
        try {
            std::string problem = SetValue(object, p, v, where);
            if (!problem.empty())
                Report(v.line, where(problem));
        } catch (const EReadError&) {
            throw;
        } catch (const std::exception& e) {
            Report(v.line, where(e.what()));
        }
    }

    // Sets the value; returns the problem, or "" when it is set.
    std::string SetValue(TPersistent& object, const PropInfo& p, const ValueNode& v,
                         const Where& where) {
        using K = ValueNode::Kind;
        switch (p.Kind) {
        case PropKind::Integer: {
            if (v.kind != K::Integer)
                return kInvalidValue;
            std::int64_t value = v.integer;
            // Eight hexadecimal digits give the 32 bits of a 32-bit property.
            if (v.hex && p.Min == std::numeric_limits<std::int32_t>::min() &&
                p.Max == std::numeric_limits<std::int32_t>::max() && value > p.Max &&
                value <= 0xFFFFFFFFll)
                value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
            if (value < p.Min || value > p.Max)
                return std::to_string(value) + " is not within the range of " + p.Name + " (" +
                       std::to_string(p.Min) + " to " + std::to_string(p.Max) + ")";
            p.SetOrdinal(object, value);
            return {};
        }
        case PropKind::Boolean:
            if (v.kind == K::Ident &&
                (SameAsciiText(v.ident, "True") || SameAsciiText(v.ident, "False"))) {
                p.SetOrdinal(object, SameAsciiText(v.ident, "True") ? 1 : 0);
                return {};
            }
            return kInvalidValue;
        case PropKind::Enumeration:
            if (v.kind == K::Ident)
                for (std::size_t i = 0; i < p.Names.size(); ++i)
                    if (SameAsciiText(p.Names[i], v.ident)) {
                        p.SetOrdinal(object, static_cast<std::int64_t>(i));
                        return {};
                    }
            return kInvalidValue;
        case PropKind::Set: {
            if (v.kind != K::Set)
                return kInvalidValue;
            std::uint32_t bits = 0;
            for (const std::string& name : v.names()) {
                std::size_t i = 0;
                while (i < p.Names.size() && i < 32 && !SameAsciiText(p.Names[i], name))
                    ++i;
                if (i == p.Names.size() || i == 32)
                    return "Invalid set element " + name;
                bits |= 1u << i;
            }
            p.SetOrdinal(object, bits);
            return {};
        }
        case PropKind::Char:
            if (v.kind != K::String)
                return kInvalidValue;
            if (v.plain) {
                if (v.ident.size() != 1)
                    return kInvalidValue;
                p.SetOrdinal(object, static_cast<unsigned char>(v.ident[0]));
                return {};
            }
            if (v.text().size() != 1)
                return kInvalidValue;
            p.SetOrdinal(object, v.text()[0]);
            return {};
        case PropKind::Color:
            if (v.kind == K::Ident) {
                std::optional<TColor> color = IdentToColor(v.ident);
                if (!color)
                    return "Invalid colour " + std::string(v.ident);
                p.SetOrdinal(object, *color);
                return {};
            }
            if (v.kind == K::Integer && v.integer >= std::numeric_limits<std::int32_t>::min() &&
                v.integer <= 0xFFFFFFFFll) {
                p.SetOrdinal(object,
                             static_cast<std::int32_t>(static_cast<std::uint32_t>(v.integer)));
                return {};
            }
            return kInvalidValue;
        case PropKind::Float:
            if (v.kind == K::Float)
                p.SetFloat(object, v.real);
            else if (v.kind == K::Integer)
                p.SetFloat(object, static_cast<double>(v.integer));
            else if (v.kind == K::Ident && SameAsciiText(v.ident, "INF"))
                p.SetFloat(object, std::numeric_limits<double>::infinity());
            else if (v.kind == K::Ident && SameAsciiText(v.ident, "NAN"))
                p.SetFloat(object, std::numeric_limits<double>::quiet_NaN());
            else
                return kInvalidValue;
            return {};
        case PropKind::String:
            if (v.kind != K::String)
                return kInvalidValue;
            p.SetString(object, TextOf(v));
            return {};
        case PropKind::StringList: {
            if (v.kind != K::List)
                return kInvalidValue;
            std::vector<std::string> lines;
            lines.reserve(v.list().size());
            for (const ValueNode& item : v.list()) {
                if (item.kind != K::String)
                    return kInvalidValue;
                lines.push_back(TextOf(item));
            }
            p.SetStrings(object, std::move(lines));
            return {};
        }
        case PropKind::Binary:
            if (v.kind != K::Binary)
                return kInvalidValue;
            p.SetString(object, v.bytes());
            return {};
        case PropKind::Collection: {
            if (v.kind != K::Collection)
                return kInvalidValue;
            auto& collection = static_cast<TCollection&>(*p.GetObject(object));
            collection.Clear();
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                TCollectionItem& item = collection.Add();
                std::string itemPath = where.Path() + "[" + std::to_string(i) + "]";
                for (const PropertyNode& property : v.items()[i].properties)
                    ApplyProperty(item, property, itemPath);
            }
            return {};
        }
        case PropKind::Object:
            break;
        }
        return kInvalidValue;
    }

    TFormReader& reader_;
    const ClassRegistry& registry_;
};

} // namespace

TFormReader::TFormReader(const ClassRegistry& Registry, ReadErrorHandler OnError,
                         FormTextLimits Limits)
    : registry_(Registry), onError_(std::move(OnError)), limits_(Limits) {}

bool TFormReader::Error(const std::string& Message) {
    return onError_ ? onError_(Message) : true;
}

void TFormReader::ReadRootComponent(TComponent& Root, const std::vector<std::string>& Lines) {
    std::size_t total = 0;
    for (const std::string& line : Lines) {
        total += line.size() + 1;
        if (total > limits_.MaxTextBytes)
            throw EParserError("The text is larger than " + std::to_string(limits_.MaxTextBytes) +
                               " bytes");
    }
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += Lines[i];
    }
    ObjectNode root = Parser(text, limits_.MaxDepth).ParseRoot();
    Applier(*this, registry_).ApplyRoot(root, Root);
}

bool StringsToComponent(TComponent& Root, const std::vector<std::string>& Strings,
                        const ClassRegistry& Registry, const ReadErrorHandler& OnError) {
    TFormReader(Registry, OnError).ReadRootComponent(Root, Strings);
    return true;
}

} // namespace ferro

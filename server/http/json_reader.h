#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class JsonValue;

// One member of an object, as its members() range gives it.
struct JsonMember {
    std::string name;
    const JsonValue& value;
};

// One value of a parsed JSON text. Objects keep their members in the order
// received, duplicates included; numbers keep their source text, so that
// reading them as text gives back exactly what the sender wrote.
//
// A parsed text is held compactly: its values lie in one array in the order
// of the text (16 bytes each, a container followed by everything inside
// it), and the characters of strings, numbers and names in one block no
// larger than the text. The value that ParseJson returns owns both; the
// values that Find, elements() and members() give belong to it and live as
// long as it does. Copying any value makes an independent one.
class JsonValue {
public:
    enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

    JsonValue() = default; // null
    JsonValue(const JsonValue& other);
    JsonValue& operator=(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    Kind kind() const { return Self().kind_; }
    bool IsObject() const { return kind() == Kind::Object; }
    bool IsArray() const { return kind() == Kind::Array; }
    bool IsString() const { return kind() == Kind::String; }

    // The characters of a string, the source text of a number; empty for the
    // other kinds.
    std::string_view text() const;

    // The elements of an array and the members of an object (empty ranges
    // for other kinds), in order.
    class ElementRange;
    class MemberRange;
    ElementRange elements() const;
    MemberRange members() const;

    // The first member of that exact (case-sensitive) name, or nullptr; also
    // nullptr when this value is not an object.
    const JsonValue* Find(std::string_view name) const;

    // The value read as text: a string gives its characters, every other
    // value its compact JSON text ("12", "true", "null", "[1,2]", ...).
    std::string AsText() const;

    // Compact JSON text of the value (strings with the standard escapes).
    std::string ToJson() const;
    void AppendJson(std::string& out) const;

private:
    friend class JsonTapeBuilder;
    struct Document;

    // The node itself: for an owning value, the first node of its document.
    const JsonValue& Self() const { return owner_ ? *FirstNode() : *this; }
    const JsonValue* FirstNode() const;
    // How many nodes this one spans, itself included.
    std::size_t Span() const {
        return 1 + ((kind_ == Kind::Array || kind_ == Kind::Object) ? size_ : 0);
    }
    void CopyFrom(const JsonValue& node);
    void Release();

    // In a node: the text of a scalar or name (into the document's
    // characters). In an owning value: its Document.
    const void* data_ = nullptr;
    // A scalar's or name's text length; a container's count of nodes inside.
    std::uint32_t size_ = 0;
    Kind kind_ = Kind::Null;
    bool name_ = false;  // a member name (inside an object, before its value)
    bool owner_ = false; // owns a document
};

class JsonValue::ElementRange {
public:
    class iterator {
    public:
        using value_type = JsonValue;
        using difference_type = std::ptrdiff_t;
        using reference = const JsonValue&;
        using pointer = const JsonValue*;
        using iterator_category = std::forward_iterator_tag;
        iterator() = default;
        explicit iterator(const JsonValue* at) : at_(at) {}
        reference operator*() const { return *at_; }
        pointer operator->() const { return at_; }
        iterator& operator++() {
            at_ += at_->Span();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const JsonValue* at_ = nullptr;
    };
    ElementRange(const JsonValue* first, const JsonValue* end) : first_(first), end_(end) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(end_); }
    bool empty() const { return first_ == end_; }
    std::size_t size() const;
    // The element at `index` (found by walking); at() throws
    // std::out_of_range past the end.
    const JsonValue& operator[](std::size_t index) const;
    const JsonValue& at(std::size_t index) const;

private:
    const JsonValue* first_;
    const JsonValue* end_;
};

class JsonValue::MemberRange {
public:
    class iterator {
    public:
        using value_type = JsonMember;
        using difference_type = std::ptrdiff_t;
        using reference = JsonMember;
        using pointer = void;
        using iterator_category = std::input_iterator_tag;
        iterator() = default;
        explicit iterator(const JsonValue* at) : at_(at) {}
        JsonMember operator*() const { return JsonMember{std::string(at_->text()), at_[1]}; }
        iterator& operator++() {
            at_ += 1 + at_[1].Span();
            return *this;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const JsonValue* at_ = nullptr; // at a name
    };
    MemberRange(const JsonValue* first, const JsonValue* end) : first_(first), end_(end) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(end_); }
    bool empty() const { return first_ == end_; }
    std::size_t size() const;

private:
    const JsonValue* first_;
    const JsonValue* end_;
};

// A text that is not JSON. offset() is the byte position where reading
// stopped.
class EJsonParseError : public std::runtime_error {
public:
    EJsonParseError(const std::string& message, std::size_t offset)
        : std::runtime_error(message), offset_(offset) {}
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// A text over the size limit or nested deeper than the depth limit.
class EJsonLimitError : public EJsonParseError {
public:
    using EJsonParseError::EJsonParseError;
};

// A request member that a command needs is missing.
class EJsonMissingMember : public std::runtime_error {
public:
    explicit EJsonMissingMember(std::string_view name);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

struct JsonReaderLimits {
    std::size_t maxSize = 512u * 1024 * 1024; // bytes of the whole text
    int maxDepth = 64;                        // nested arrays and objects
};

// Parses one JSON value surrounded by optional white space. Tolerant where
// the terminals need it: raw control characters (CR, LF, tab, ...) inside
// strings are taken as they are. Everything else follows RFC 8259: \uXXXX
// escapes with surrogate pairs (a lone surrogate becomes U+FFFD), no
// trailing commas, no text after the value. Bytes are passed through as
// they are; the text is expected in UTF-8. Throws EJsonParseError (or
// EJsonLimitError) with the position.
JsonValue ParseJson(std::string_view text, const JsonReaderLimits& limits = {});

// Reads the member `name` of an object as text into `text`; false (and
// `text` untouched) when the object has no such member.
bool FindMemberText(const JsonValue& object, std::string_view name, std::string& text);

// The member `name` of an object read as text; throws EJsonMissingMember
// when the object has no such member.
std::string MemberText(const JsonValue& object, std::string_view name);

} // namespace ferro

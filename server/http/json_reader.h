#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

struct JsonMember;

// One value of a parsed JSON text. Objects keep their members in the order
// received, duplicates included; numbers keep their source text, so that
// reading them as text gives back exactly what the sender wrote.
class JsonValue {
public:
    enum class Kind { Null, False, True, Number, String, Array, Object };

    JsonValue() = default;
    explicit JsonValue(Kind kind, std::string text = {});

    Kind kind() const { return kind_; }
    bool IsObject() const { return kind_ == Kind::Object; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsString() const { return kind_ == Kind::String; }

    // The characters of a string, the source text of a number; empty for the
    // other kinds.
    const std::string& text() const { return text_; }
    const std::vector<JsonValue>& elements() const { return elements_; }
    const std::vector<JsonMember>& members() const { return members_; }

    // The first member of that exact (case-sensitive) name, or nullptr; also
    // nullptr when this value is not an object.
    const JsonValue* Find(std::string_view name) const;

    // The value read as text: a string gives its characters, every other
    // value its compact JSON text ("12", "true", "null", "[1,2]", ...).
    std::string AsText() const;

    // Compact JSON text of the value (strings with the standard escapes).
    std::string ToJson() const;
    void AppendJson(std::string& out) const;

    // Building, used by the parser and by tests.
    void AddElement(JsonValue value);
    void AddMember(std::string name, JsonValue value);

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    std::vector<JsonValue> elements_;
    std::vector<JsonMember> members_;
};

struct JsonMember {
    std::string name;
    JsonValue value;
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

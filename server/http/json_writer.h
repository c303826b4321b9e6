#pragma once

#include "server/http/body_segment.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The reply object of the device server: an ordered list of members whose
// names may repeat, serialised without any white space. Text values come in
// three kinds with their own escaping:
//   plain text     only a double quote gets a backslash; nothing else is
//                  escaped (callers such as EscapeLineBreaksForIOS rely on
//                  backslash sequences passing through unchanged)
//   TJSONString2   CR, LF, backslash, double quote and slash escaped
//   TJSONString3   as TJSONString2, and vertical tab, tab and U+0001 as "\t"
// Every other character, other control characters included, is written as
// it is.
//
// A value may also be ready JSON text (ReplyValue::Json), written as it is:
// an answer that stays the same between requests is serialised once and
// shared by every reply that carries it, without a copy per reply.

struct TJSONString2 {
    std::string value;
};

struct TJSONString3 {
    std::string value;
};

struct ReplyMember;
class ReplyObject;

class ReplyValue {
public:
    enum class Kind { Text, String2, String3, Number, Array, Object, Json, StreamedText };

    // Defined where ReplyMember is complete (members_ needs it).
    ReplyValue(TJSONString2 s);
    ReplyValue(TJSONString3 s);
    ReplyValue(ReplyObject object);
    ReplyValue(const ReplyValue&);
    ReplyValue(ReplyValue&&) noexcept;
    ReplyValue& operator=(const ReplyValue&);
    ReplyValue& operator=(ReplyValue&&) noexcept;
    ~ReplyValue();

    static ReplyValue Text(std::string text) { return ReplyValue(Kind::Text, std::move(text)); }
    static ReplyValue Number(std::int64_t n) { return ReplyValue(Kind::Number, std::to_string(n)); }
    static ReplyValue Array(std::vector<ReplyValue> elements);
    // Ready JSON text of one value (as AppendTo of some value wrote it),
    // appended verbatim; shared, never copied with the value. Throws
    // std::invalid_argument for a null pointer.
    static ReplyValue Json(std::shared_ptr<const std::string> text);
    // A plain text value whose characters the producer makes while the
    // reply is sent (see ReplyObject::ToSegments); they must need no
    // escaping (no double quote). Written once: writing the value uses the
    // producer up.
    static ReplyValue StreamedText(std::shared_ptr<HttpBodyProducer> producer);

    Kind kind() const { return kind_; }
    // The unescaped characters of a text value, the digits of a number.
    const std::string& text() const { return text_; }
    // The ready text of a Json value; null for the other kinds.
    const std::shared_ptr<const std::string>& json() const { return json_; }

    void AppendTo(std::string& out) const;

private:
    friend class ReplyObject;
    ReplyValue(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::vector<ReplyValue> elements_;
    std::vector<ReplyMember> members_;
    std::shared_ptr<const std::string> json_;
    std::shared_ptr<HttpBodyProducer> producer_;
};

struct ReplyMember {
    std::string name;
    ReplyValue value;
};

class ReplyObject {
public:
    // add-text: appends a plain text member only when neither the name nor
    // the text is empty.
    void AddText(std::string_view name, std::string_view text);
    // add-value: appends the value whenever the name is not empty, also when
    // the value is an empty text.
    void AddValue(std::string_view name, ReplyValue value);

    const std::vector<ReplyMember>& members() const { return members_; }
    bool empty() const { return members_.empty(); }

    // {"name":value,...} with no white space.
    std::string ToString() const;
    void AppendTo(std::string& out) const;
    // The same text as reply body segments: ready text, at each streamed
    // text member of this object its producer between the quotes (streamed
    // values deeper inside are written out), and each large ready JSON
    // member value of this object shared, not copied.
    std::vector<HttpBodySegment> ToSegments() const;

private:
    friend class ReplyValue;
    std::vector<ReplyMember> members_;
};

// The JSON text forms of the three text kinds, quotes included.
std::string PlainJsonText(std::string_view text);
std::string JSONString2Text(std::string_view text);
std::string JSONString3Text(std::string_view text);

// CR becomes "\r", LF "\n", vertical tab, tab and U+0001 each "\t" (a
// backslash and a letter), in one pass; then the characters with a code of
// 32 or less are trimmed from both ends.
std::string EscapeLineBreaksForIOS(std::string_view text);

} // namespace ferro

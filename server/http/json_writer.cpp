#include "server/http/json_writer.h"

#include "server/http/json_escape.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ferro {

ReplyValue::ReplyValue(TJSONString2 s) : kind_(Kind::String2), text_(std::move(s.value)) {}
ReplyValue::ReplyValue(TJSONString3 s) : kind_(Kind::String3), text_(std::move(s.value)) {}
ReplyValue::ReplyValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
ReplyValue::ReplyValue(const ReplyValue&) = default;
ReplyValue::ReplyValue(ReplyValue&&) noexcept = default;
ReplyValue& ReplyValue::operator=(const ReplyValue&) = default;
ReplyValue& ReplyValue::operator=(ReplyValue&&) noexcept = default;
ReplyValue::~ReplyValue() = default;

namespace {

// In quotes, with its escapes. The room for the text and a few escapes is
// made at once (replies carry texts of several megabytes).
void AppendEscaped(std::string& out, std::string_view text, JsonTextKind kind) {
    out.reserve(out.size() + text.size() + text.size() / 32 + 2);
    out += '"';
    AppendJsonEscaped(out, text, kind);
    out += '"';
}

// Room for the serialised text: every member name and text once, and a
// little for quotes, separators and escapes (more is made when needed).
// Ready JSON texts of `apart` bytes or more are left out (sent apart).
std::size_t SizeHint(const std::vector<ReplyMember>& members, std::size_t apart = SIZE_MAX) {
    std::size_t size = 2;
    for (const ReplyMember& member : members) {
        const std::shared_ptr<const std::string>& json = member.value.json();
        size += member.name.size() + member.value.text().size() +
                (json && json->size() < apart ? json->size() : 0) + 12;
    }
    return size;
}

// Member names are written in the plain text form.
void AppendMembers(std::string& out, const std::vector<ReplyMember>& members) {
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        AppendEscaped(out, members[i].name, JsonTextKind::Plain);
        out += ':';
        members[i].value.AppendTo(out);
    }
    out += '}';
}

} // namespace

ReplyValue::ReplyValue(ReplyObject object)
    : kind_(Kind::Object), members_(std::move(object.members_)) {}

ReplyValue ReplyValue::Array(std::vector<ReplyValue> elements) {
    ReplyValue v(Kind::Array, {});
    v.elements_ = std::move(elements);
    return v;
}

ReplyValue ReplyValue::Json(std::shared_ptr<const std::string> text) {
    ReplyValue v(Kind::Json, {});
    if (!text)
        throw std::invalid_argument("a ready JSON value without its text");
    v.json_ = std::move(text);
    return v;
}

ReplyValue ReplyValue::StreamedText(std::shared_ptr<HttpBodyProducer> producer) {
    ReplyValue v(Kind::StreamedText, {});
    v.producer_ = std::move(producer);
    return v;
}

void ReplyValue::AppendTo(std::string& out) const {
    switch (kind_) {
    case Kind::StreamedText: {
        out += '"';
        if (producer_)
            AppendAllProduced(out, *producer_);
        out += '"';
        break;
    }
    case Kind::Text:
        AppendEscaped(out, text_, JsonTextKind::Plain);
        break;
    case Kind::String2:
        AppendEscaped(out, text_, JsonTextKind::String2);
        break;
    case Kind::String3:
        AppendEscaped(out, text_, JsonTextKind::String3);
        break;
    case Kind::Number:
        out += text_;
        break;
    case Kind::Array:
        out += '[';
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            if (i > 0)
                out += ',';
            elements_[i].AppendTo(out);
        }
        out += ']';
        break;
    case Kind::Object:
        AppendMembers(out, members_);
        break;
    case Kind::Json:
        if (json_) // a moved-from value has none
            out += *json_;
        break;
    }
}

void ReplyObject::AddText(std::string_view name, std::string_view text) {
    if (name.empty() || text.empty())
        return;
    members_.push_back(ReplyMember{std::string(name), ReplyValue::Text(std::string(text))});
}

void ReplyObject::AddValue(std::string_view name, ReplyValue value) {
    if (name.empty())
        return;
    members_.push_back(ReplyMember{std::string(name), std::move(value)});
}

void ReplyObject::AppendTo(std::string& out) const {
    AppendMembers(out, members_);
}

std::string ReplyObject::ToString() const {
    std::string out;
    // Arrays and objects inside are left to grow: the hint is for the large
    // texts of the top level.
    out.reserve(SizeHint(members_));
    AppendTo(out);
    return out;
}

std::vector<HttpBodySegment> ReplyObject::ToSegments() const {
    // Ready JSON texts this long are sent from where they are.
    constexpr std::size_t kSharedSegment = 64 * 1024;
    std::vector<HttpBodySegment> segments(1);
    // As in ToString: the large texts of the top level are not copied
    // again as the reply grows.
    segments.back().text.reserve(SizeHint(members_, kSharedSegment));
    segments.back().text += '{';
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0)
            segments.back().text += ',';
        AppendEscaped(segments.back().text, members_[i].name, JsonTextKind::Plain);
        segments.back().text += ':';
        const ReplyValue& value = members_[i].value;
        if (value.kind() == ReplyValue::Kind::Json && value.json_ &&
            value.json_->size() >= kSharedSegment) {
            segments.push_back(HttpBodySegment{{}, nullptr, value.json_});
            segments.emplace_back();
            continue;
        }
        if (value.kind() != ReplyValue::Kind::StreamedText || !value.producer_) {
            value.AppendTo(segments.back().text);
            continue;
        }
        segments.back().text += '"';
        segments.push_back(HttpBodySegment{{}, value.producer_});
        segments.push_back(HttpBodySegment{"\"", nullptr});
    }
    segments.back().text += '}';
    return segments;
}

std::string PlainJsonText(std::string_view text) {
    std::string out;
    AppendEscaped(out, text, JsonTextKind::Plain);
    return out;
}

std::string JSONString2Text(std::string_view text) {
    std::string out;
    AppendEscaped(out, text, JsonTextKind::String2);
    return out;
}

std::string JSONString3Text(std::string_view text) {
    std::string out;
    AppendEscaped(out, text, JsonTextKind::String3);
    return out;
}

std::string EscapeLineBreaksForIOS(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
        case '\t':
        case '\x01':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    auto small = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t b = 0, e = out.size();
    while (b < e && small(out[b]))
        ++b;
    while (e > b && small(out[e - 1]))
        --e;
    out.erase(e);
    out.erase(0, b);
    return out;
}

} // namespace ferro

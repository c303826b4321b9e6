/*
 * Turns property values into coded fields of a sectioned-text line and reads them back from a line
 * that is already split into fields. The writers put the value's text straight after the code.
 * SectionLine then replaces line breaks so that a written line stays one line. Every reader goes
 * through FieldValue, which returns the rest of the first entry that starts with the code. The
 * integer readers then parse that rest with the strict TryStrToInt or StrToInt, and a failure
 * either gives the default or raises EConvertError. GetList and SplitFields cut raw text into
 * entries: GetList handles quoting, SplitFields cuts at every field separator.
 */
#include "appmodel/text/field_codec.h"

#include "appmodel/text/app_routines.h"
#include "shared/text/string_utils.h"

#include <charconv>
#include <cstring>

namespace ferro {

std::string WriteBool(std::string_view Prop, bool Value) {
    std::string out(Prop);
    // Nothing goes between the code and the value, so "$0131" with true gives "$01311".
    out += Value ? '1' : '0';
    return out;
}

std::string WriteInteger(std::string_view Prop, std::int64_t Value) {
    std::string out(Prop);
    // std::to_string writes a leading '-' for a negative value, so "$0003" with -42 gives
    // "$0003-42".
    out += std::to_string(Value);
    return out;
}

std::string WriteColor(std::string_view Prop, TColor Value) {
    // The ARGB value is written as a signed decimal; for clRed the tests expect "-65536".
    return WriteInteger(Prop, ColorToARGB(Value));
}

std::string WriteString(std::string_view Prop, std::string_view Value) {
    std::string out;
    out.reserve(Prop.size() + Value.size());
    out += Prop;
    out += Value;
    return out;
}

std::string WriteActionId(std::string_view ActionId) {
    std::string out(ActionId);
    // The identifier becomes the line's first field, so the separator is what closes it.
    out += kFieldSeparator;
    return out;
}

bool HasLineBreak(std::string_view Text) {
    // Two scans of the C library's memchr are many times faster than one
    // find_first_of, which looks each byte up in the set by itself.
    return !Text.empty() && (std::memchr(Text.data(), '\n', Text.size()) != nullptr ||
                             std::memchr(Text.data(), '\r', Text.size()) != nullptr);
}

std::string SectionLine(std::string Line) {
    // A line with no CR and no LF is returned as the moved argument, so no new string is built.
    if (!HasLineBreak(Line))
        return Line;
    return TextToLine(Line);
}

std::optional<std::string_view> FieldValue(std::string_view Prop,
                                           const std::vector<std::string>& Props) {
    // The scan stops at the first prefix match, so a later entry with the same code is never seen.
    // A shorter code also matches a longer one: "$00" finds "$0001abc" and gives "01abc".
    for (const std::string& entry : Props)
        if (std::string_view(entry).starts_with(Prop))
            return std::string_view(entry).substr(Prop.size());
    return std::nullopt;
}

std::optional<std::int32_t> TryStrToInt(std::string_view Text) {
    std::string_view digits = Text;
    // The sign is skipped only to check that a digit comes next. So "+-1", "-" and " 1" are
    // rejected here.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    else if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    // Parsed with its sign, so that the lowest value fits.
    std::string_view number = Text.front() == '+' ? Text.substr(1) : Text;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end check rejects trailing text: "1 " and "0x10" (the parse stops after "0"). An
    // out-of-range error rejects "2147483648".
    if (ec != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::int32_t StrToInt(std::string_view Text) {
    if (std::optional<std::int32_t> value = TryStrToInt(Text))
        return *value;
    // The message quotes the text as given, for example "'x' is not a valid integer value".
    throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

std::string AsString(std::string_view Prop, const std::vector<std::string>& Props) {
    // A missing code and a code with nothing after it both give "".
    return std::string(FieldValue(Prop, Props).value_or(std::string_view()));
}

bool AsBoolean(std::string_view Prop, const std::vector<std::string>& Props, bool Def) {
    std::optional<std::string_view> value = FieldValue(Prop, Props);
    // Only exactly "1" is true; "01", "true" or "" read as false even when Def is true.
    return value ? *value == "1" : Def;
}

std::int32_t AsInteger(std::string_view Prop, const std::vector<std::string>& Props,
                       std::int32_t Def) {
    std::optional<std::string_view> value = FieldValue(Prop, Props);
    if (!value)
        return Def;
    // With Def -1 a malformed value throws instead of returning -1. With any other Def, "x" or
    // "2147483648" quietly give Def.
    if (Def == -1)
        return StrToInt(*value);
    return TryStrToInt(*value).value_or(Def);
}

std::int32_t AsEnum(std::string_view Prop, const std::vector<std::string>& Props) {
    std::optional<std::string_view> value = FieldValue(Prop, Props);
    if (!value)
        return 0;
    std::int32_t ordinal = StrToInt(*value);
    // "-1" and "255" give 0, "2" gives 2, and values above 255 pass through. A malformed value
    // throws from StrToInt before this check.
    return ordinal < 0 || ordinal == 255 ? 0 : ordinal;
}

TColor AsColor(std::string_view Prop, const std::vector<std::string>& Props) {
    std::optional<std::string_view> value = FieldValue(Prop, Props);
    // A missing code gives clBlack, but a present and malformed one throws.
    if (!value)
        return clBlack;
    return ARGBToColor(StrToInt(*value));
}

std::vector<std::string> GetList(std::string_view S, char Token) {
    if (Token == '\0')
        return SplitLines(S);
    std::vector<std::string> list;
    std::size_t pos = 0;
    while (pos < S.size()) {
        std::string entry;
        // A quote counts only at the start of an entry; in "a\"b;c" it stays an ordinary character
        // of "a\"b".
        if (S[pos] == '"') {
            ++pos;
            while (pos < S.size()) {
                if (S[pos] == '"') {
                    // A doubled quote inside the quoted part adds one quote and does not close the
                    // part.
                    if (pos + 1 < S.size() && S[pos + 1] == '"') {
                        entry += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    // Text after the closing quote, up to the token, is still appended:
                    // "\"q\"rest;n" gives "qrest" and "n".
                    break;
                }
                // An unclosed quote runs to the end of S, tokens included: "\"open;end" gives the
                // one entry "open;end".
                entry += S[pos++];
            }
        }
        // The search starts after the quoted part, so a token inside quotes never splits the
        // entry.
        std::size_t next = S.find(Token, pos);
        if (next == std::string_view::npos)
            next = S.size();
        entry.append(S.substr(pos, next - pos));
        list.push_back(std::move(entry));
        pos = next;
        if (pos < S.size()) {
            ++pos; // the token
            // The loop ends when pos reaches the end, so a trailing token adds its empty entry
            // here: "a;b;" gives "a", "b", "" and ";" gives "", "".
            if (pos == S.size())
                list.emplace_back();
        }
    }
    return list;
}

std::string getListItem(const std::vector<std::string>& Sl, int Item, std::string_view Default) {
    // A negative Item is rejected before the cast, and any index from Count up gives a copy of
    // Default.
    if (Item < 0 || static_cast<std::size_t>(Item) >= Sl.size())
        return std::string(Default);
    return Sl[static_cast<std::size_t>(Item)];
}

std::vector<std::string> SplitFields(std::string_view Line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < Line.size()) {
        std::size_t next = Line.find(kFieldSeparator, pos);
        if (next == std::string_view::npos)
            next = Line.size();
        fields.emplace_back(Line.substr(pos, next - pos));
        // After a separator at the very end, pos equals the size and the loop stops without an
        // empty entry: "a||b|" gives "a", "", "b".
        pos = next + 1;
    }
    return fields;
}

} // namespace ferro

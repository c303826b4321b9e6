#pragma once

// The field codec of the terminals' sectioned text. A field line holds
// fields separated by "|"; a coded field is "$" + four decimal digits + the
// value, with nothing in between ("$0131" and True give "$01311"). Values are
// not escaped.

#include "shared/forms/colors.h"
#include "shared/text/common_errors.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The field separator of sectioned text.
inline constexpr char kFieldSeparator = '|';

// ---- Encoders: each returns Prop followed by the value ----

std::string WriteBool(std::string_view Prop, bool Value);            // "1" / "0"
std::string WriteInteger(std::string_view Prop, std::int64_t Value); // decimal
std::string WriteColor(std::string_view Prop, TColor Value);         // signed ARGB decimal
std::string WriteString(std::string_view Prop, std::string_view Value);
// The action's identifier followed by the field separator.
std::string WriteActionId(std::string_view ActionId);

// Line as the sectioned text holds it: a value never breaks a line, so every
// line break inside (CR LF, a lone CR, a lone LF) becomes one blank, as
// TextToLine turns it. A "|" inside a value stays: the line has no escape
// for it. The section writer passes every line it writes through here;
// a line without a break comes back as it is, without a copy.
std::string SectionLine(std::string Line);
// Whether Text holds a CR or an LF: the one test SectionLine makes.
bool HasLineBreak(std::string_view Text);

// ---- Decoders over the fields of one line ----
//
// The field of a code is the first entry that begins with the code exactly
// (letter case counts; the entry may be longer); its value is the rest of
// that entry.

// The value of the code's field; nothing when no entry has the code.
std::optional<std::string_view> FieldValue(std::string_view Prop,
                                           const std::vector<std::string>& Props);

// The value; empty when no entry has the code.
std::string AsString(std::string_view Prop, const std::vector<std::string>& Props);
// True only for the value "1"; Def when no entry has the code.
bool AsBoolean(std::string_view Prop, const std::vector<std::string>& Props, bool Def);
// The value as a decimal 32-bit integer; Def when no entry has the code. A
// value that is not such an integer gives Def, except when Def is -1: then
// it fails with EConvertError "'<value>' is not a valid integer value".
std::int32_t AsInteger(std::string_view Prop, const std::vector<std::string>& Props,
                       std::int32_t Def);
// The value as a decimal integer; 0 when no entry has the code, when it is
// negative and when it is 255. A value that is not an integer fails with
// EConvertError.
std::int32_t AsEnum(std::string_view Prop, const std::vector<std::string>& Props);
// ARGBToColor of the value as a decimal integer; 0 when no entry has the
// code. A value that is not an integer fails with EConvertError.
TColor AsColor(std::string_view Prop, const std::vector<std::string>& Props);

// A decimal 32-bit integer: an optional "-" or "+" and 1 or more digits,
// nothing else; nothing when the text is not one or does not fit.
std::optional<std::int32_t> TryStrToInt(std::string_view Text);
// The same, failing with EConvertError "'<text>' is not a valid integer
// value".
std::int32_t StrToInt(std::string_view Text);

// ---- List splitters ----

// S split at every Token: an empty S gives no entries, an empty entry between
// two tokens is kept, a token at the very end adds an empty last entry. An
// entry that begins with a double quote runs to the closing double quote
// (the quotes are removed, two double quotes inside stand for one; text after
// the closing quote up to the next token is kept with the entry). With the
// token '\0', S is split into lines at CR LF, LF or CR.
std::vector<std::string> GetList(std::string_view S, char Token);

// Entry Item of Sl, or Default when Item is outside the list (negative
// included).
std::string getListItem(const std::vector<std::string>& Sl, int Item, std::string_view Default);

// One line split at every field separator, each field one entry in line
// order; a separator at the very end adds no entry. An empty line gives no
// entries.
std::vector<std::string> SplitFields(std::string_view Line);

} // namespace ferro

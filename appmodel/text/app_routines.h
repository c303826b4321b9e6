#pragma once

// Small text and colour routines of the app model, used by every class that
// writes or reads a line of the terminals' sectioned text.

#include "shared/forms/colors.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferro {

// Text alignment of controls and styles; the ordinals are stored.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
inline constexpr std::string_view kAlignmentNames[] = {"taLeftJustify", "taRightJustify",
                                                       "taCenter"};
constexpr std::span<const std::string_view> EnumNames(TAlignment) {
    return kAlignmentNames;
}

// The colour's RGB value (system colours resolved) as 0xFFRRGGBB, taken as a
// signed 32-bit number: alpha is always 255, so the result is negative.
std::int32_t ColorToARGB(TColor Color);

// The inverse for reading: 0xAARRGGBB gives the colour 0x00BBGGRR (alpha is
// dropped).
TColor ARGBToColor(std::int32_t Value);

// 0, 1 and 2 give left, right and centre; any other value gives Default.
TAlignment IntToAlignment(int Value, TAlignment Default);

// "1" or "0".
std::string BoolToText(bool Value);

// Whether Value refers to the action Name: Value equals Name, or begins with
// Name followed by "." (one of the action's values). Letter case counts.
bool RefersTo(std::string_view Name, std::string_view Value);

// The letters of a 0-based column number: "A" to "Z", then "AA" to "ZZ"
// (0 to 701), with "AS" written "A_S" and "BY" written "B_Y". Past 701 the
// first character runs on past "Z" ("[", "\", ...), as stored files have it.
std::string ColumnLetter(int Index);

// The number of Separator-delimited fields of S: 0 for an empty S, else 1 +
// the separators among all characters but the last (a separator at the very
// end opens no field).
int GetTokenCount(std::string_view S, char Separator);

// Every line break becomes one blank: a CR LF pair, then a lone CR and a
// lone LF.
std::string TextToLine(std::string_view Text);

// TextToLine, then every " || " becomes " ++ ", so that a script never
// carries the field separator in that form.
std::string ScriptToLine(std::string_view Script);

// The value names that the terminal sets itself and the ones an app may set,
// each in its fixed order.
std::span<const std::string_view> ReadOnlySystemValues();
std::span<const std::string_view> SettableSystemValues();

} // namespace ferro

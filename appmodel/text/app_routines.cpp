/*
 * Implements the text and colour routines declared in app_routines.h and returns the two fixed
 * lists of system value names. The colour pair swaps the byte order between TColor's 0x00BBGGRR
 * and 0xFFRRGGBB.
 */
#include "appmodel/text/app_routines.h"

#include "shared/text/string_utils.h"
#include "shared/text/unicode_text.h"

#include <array>

namespace ferro {

namespace {

constexpr std::array<std::string_view, 9> kReadOnlySystemValues = {
    "AppVersion", "BuildNumber", "ClientName", "ClientId",   "ClientVersion",
    "LastStop",   "Platform",    "SyncInfo",   "SyncRunning"};

constexpr std::array<std::string_view, 10> kSettableSystemValues = {
    "Ferrolink",   "IntegrationServer", "CdsApiServer", "CdsServer", "CdsUserName",
    "CdsPassword", "Language",          "LastError",    "LastScan",  "SyncInterval"};

// UTF-8 of a code point; anything that is not a scalar value gives U+FFFD.
} // namespace

std::int32_t ColorToARGB(TColor Color) {
    // ColorToRGB resolves system colours first, so clBtnFace comes out as an RGB value and not as
    // a system colour code.
    auto rgb = static_cast<std::uint32_t>(ColorToRGB(Color));
    std::uint32_t red = rgb & 0xFF;
    std::uint32_t green = (rgb >> 8) & 0xFF;
    std::uint32_t blue = (rgb >> 16) & 0xFF;
    // For 0x6E007F, red is 0x7F, green 0x00 and blue 0x6E, giving 0xFF7F006E, which is -8454034.
    return static_cast<std::int32_t>(0xFF000000u | (red << 16) | (green << 8) | blue);
}

TColor ARGBToColor(std::int32_t Value) {
    auto argb = static_cast<std::uint32_t>(Value);
    std::uint32_t red = (argb >> 16) & 0xFF;
    std::uint32_t green = (argb >> 8) & 0xFF;
    std::uint32_t blue = argb & 0xFF;
    // Alpha is masked off, so 0x12345678 gives 0x785634.
    return static_cast<TColor>(static_cast<std::int32_t>(red | (green << 8) | (blue << 16)));
}

TAlignment IntToAlignment(int Value, TAlignment Default) {
    switch (Value) {
    case 0:
        return TAlignment::taLeftJustify;
    case 1:
        return TAlignment::taRightJustify;
    case 2:
        return TAlignment::taCenter;
    default:
        return Default;
    }
}

std::string BoolToText(bool Value) {
    return Value ? "1" : "0";
}

bool RefersTo(std::string_view Name, std::string_view Value) {
    if (Value == Name)
        return true;
    // The "." must come right after Name, so "ScanX" does not refer to "Scan" while "Scan." does.
    return Value.size() > Name.size() && Value.starts_with(Name) && Value[Name.size()] == '.';
}

std::string ColumnLetter(int Index) {
    // Integer division and remainder truncate towards zero, so a negative
    // index gives characters below "A" instead of failing.
    std::string result;
    // For 44, high is 1 and 44 % 26 is 18, giving "A" then "S" and so "A_S". For 702, high is 27,
    // and 64 + 27 gives "[" before "A".
    int high = Index / 26;
    if (high >= 1)
        AppendUtf8(result, static_cast<char32_t>(64 + high));
    result += static_cast<char>(65 + Index % 26);
    if (result == "AS")
        return "A_S";
    if (result == "BY")
        return "B_Y";
    return result;
}

int GetTokenCount(std::string_view S, char Separator) {
    if (S.empty())
        return 0;
    int count = 1;
    // The last character is not checked, so a trailing separator opens no field: "a|b|" counts 2
    // and "|" counts 1.
    for (std::size_t i = 0; i + 1 < S.size(); ++i)
        if (S[i] == Separator)
            ++count;
    return count;
}

std::string TextToLine(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // A CR LF pair is checked first and gives one blank, while LF then CR gives two.
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (Text[i] == '\r' || Text[i] == '\n') {
            out += ' ';
        } else {
            out += Text[i];
        }
    }
    return out;
}

std::string ScriptToLine(std::string_view Script) {
    std::string line = TextToLine(Script);
    // Text without " || " is returned as it stands, skipping the replacement.
    if (line.find(" || ") == std::string::npos)
        return line;
    return ReplaceAll(line, {" || "}, {" ++ "}, false);
}

std::span<const std::string_view> ReadOnlySystemValues() {
    return kReadOnlySystemValues;
}

std::span<const std::string_view> SettableSystemValues() {
    return kSettableSystemValues;
}

} // namespace ferro

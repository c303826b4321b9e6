/*
 * Converts colour values to and from the names and number texts of form files, and resolves system
 * colours to fixed RGB values. Names come from one table searched in order. Numbers are read as
 * decimal or "$" hexadecimal. System colours are looked up by their low byte in a second table
 * holding the standard scheme.
 */
#include "shared/forms/colors.h"

#include "shared/text/string_utils.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace ferro {

namespace {

struct ColorName {
    TColor Color;
    std::string_view Name;
};

// Writing takes the first name of a value; reading knows every name.
constexpr ColorName kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clActiveBorder, "clActiveBorder"},
    {clActiveCaption, "clActiveCaption"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clBackground, "clBackground"},
    {clBtnFace, "clBtnFace"},
    {clBtnHighlight, "clBtnHighlight"},
    {clBtnShadow, "clBtnShadow"},
    {clBtnText, "clBtnText"},
    {clCaptionText, "clCaptionText"},
    {clDefault, "clDefault"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clGrayText, "clGrayText"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clHotLight, "clHotLight"},
    {clInactiveBorder, "clInactiveBorder"},
    {clInactiveCaption, "clInactiveCaption"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clInfoBk, "clInfoBk"},
    {clInfoText, "clInfoText"},
    {clMenu, "clMenu"},
    {clMenuBar, "clMenuBar"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuText, "clMenuText"},
    {clNone, "clNone"},
    {clScrollBar, "clScrollBar"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clWindowText, "clWindowText"},
    {clLtGray, "clLtGray"},
    {clDkGray, "clDkGray"},
};

// Packs the channels as 00BBGGRR, so Rgb(0, 120, 215) is 0xD77800.
constexpr std::int32_t Rgb(int r, int g, int b) {
    return r | (g << 8) | (b << 16);
}

// The standard scheme's value of each system colour index (0 to 30).
constexpr std::array<std::int32_t, 31> kSystemRgb = {
    Rgb(200, 200, 200), // scroll bar
    Rgb(0, 0, 0),       // desktop background
    Rgb(153, 180, 209), // active caption
    Rgb(191, 205, 219), // inactive caption
    Rgb(240, 240, 240), // menu
    Rgb(255, 255, 255), // window
    Rgb(100, 100, 100), // window frame
    Rgb(0, 0, 0),       // menu text
    Rgb(0, 0, 0),       // window text
    Rgb(0, 0, 0),       // caption text
    Rgb(180, 180, 180), // active border
    Rgb(244, 247, 252), // inactive border
    Rgb(171, 171, 171), // application workspace
    Rgb(0, 120, 215),   // highlight
    Rgb(255, 255, 255), // highlight text
    Rgb(240, 240, 240), // button face
    Rgb(160, 160, 160), // button shadow
    Rgb(109, 109, 109), // grey text
    Rgb(0, 0, 0),       // button text
    Rgb(0, 0, 0),       // inactive caption text
    Rgb(255, 255, 255), // button highlight
    Rgb(105, 105, 105), // 3D dark shadow
    Rgb(227, 227, 227), // 3D light
    Rgb(0, 0, 0),       // tooltip text
    Rgb(255, 255, 225), // tooltip background
    0,                  // index 25 has no colour
    Rgb(0, 102, 204),   // hot-tracked item
    Rgb(185, 209, 234), // gradient of the active caption
    Rgb(215, 228, 242), // gradient of the inactive caption
    Rgb(51, 153, 255),  // menu highlight
    Rgb(240, 240, 240), // menu bar
};

} // namespace

std::optional<std::string_view> ColorToIdent(TColor Color) {
    // This is a linear search that returns the first hit. clLtGray and clDkGray share values with
    // clSilver and clGray and come after them, so they are never produced.
    for (const ColorName& entry : kColorNames)
        if (entry.Color == Color)
            return entry.Name;
    return std::nullopt;
}

std::optional<TColor> IdentToColor(std::string_view Ident) {
    // SameAsciiText ignores letter case, so "CLLTGRAY" also matches.
    for (const ColorName& entry : kColorNames)
        if (SameAsciiText(entry.Name, Ident))
            return entry.Color;
    return std::nullopt;
}

std::string ColorToString(TColor Color) {
    if (auto name = ColorToIdent(Color))
        return std::string(*name);
    char buffer[16];
    // The bits are printed unsigned, so negative values keep all eight digits: 0xFF000040 gives
    // "$FF000040".
    std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<unsigned>(Color));
    return buffer;
}

std::optional<TColor> StringToColor(std::string_view Text) {
    if (auto named = IdentToColor(Text))
        return named;
    bool negative = false;
    std::string_view digits = Text;
    // The sign may only come before "$": "-$10" reads as -16, while "$-10" is refused below.
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    int base = 10;
    if (!digits.empty() && digits.front() == '$') {
        base = 16;
        digits.remove_prefix(1);
    }
    // This refuses an empty number and a second sign, as in "--1", "-+1" or a lone "$". A leading
    // "+" never counts as a sign, so "+5" is refused here too.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+')
        return std::nullopt;
    std::uint64_t value = 0;
    // from_chars accepts hex digits in either case. Leftover text, as in "12a", "0x10" or " 1",
    // fails, and so does a value too big for 64 bits.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative) {
        // The magnitude may reach 2^31, so "-2147483648" gives INT32_MIN and "-2147483649" is
        // refused.
        if (value > 0x80000000u)
            return std::nullopt;
        return static_cast<TColor>(static_cast<std::int32_t>(-static_cast<std::int64_t>(value)));
    }
    // Values up to 0xFFFFFFFF keep their bits, so "4294967295" becomes -1.
    if (value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<TColor>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

std::int32_t ColorToRGB(TColor Color) {
    std::uint32_t bits = static_cast<std::uint32_t>(Color);
    // Only a top byte of exactly FF marks a system colour. clNone (0x1FFFFFFF) and plain RGB
    // values pass through unchanged.
    if ((bits & 0xFF000000u) != 0xFF000000u)
        return Color;
    std::uint32_t index = bits & 0xFFu;
    // Only the low byte is the index: clHighlight, index 13, gives Rgb(0, 120, 215). Index 25 and
    // any index past 30 give 0.
    return index < kSystemRgb.size() ? kSystemRgb[index] : 0;
}

} // namespace ferro

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferro {

// A colour value of the platform: red in the lowest byte, then green, then
// blue (hexadecimal 00BBGGRR). A value whose top byte is FF names a system
// colour by its index in the low byte; clNone and clDefault are markers.
// Any 32-bit value is a valid TColor.
enum TColor : std::int32_t {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clOlive = 0x008080,
    clNavy = 0x800000,
    clPurple = 0x800080,
    clTeal = 0x808000,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clYellow = 0x00FFFF,
    clBlue = 0xFF0000,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clWhite = 0xFFFFFF,
    clLtGray = clSilver,
    clDkGray = clGray,
    clMoneyGreen = 0xC0DCC0,
    clSkyBlue = 0xF0CAA6,
    clCream = 0xF0FBFF,
    clMedGray = 0xA4A0A0,
    clNone = 0x1FFFFFFF,
    clDefault = 0x20000000,

    clSystemColor = -0x01000000, // 0xFF000000
    clScrollBar = clSystemColor | 0,
    clBackground = clSystemColor | 1,
    clActiveCaption = clSystemColor | 2,
    clInactiveCaption = clSystemColor | 3,
    clMenu = clSystemColor | 4,
    clWindow = clSystemColor | 5,
    clWindowFrame = clSystemColor | 6,
    clMenuText = clSystemColor | 7,
    clWindowText = clSystemColor | 8,
    clCaptionText = clSystemColor | 9,
    clActiveBorder = clSystemColor | 10,
    clInactiveBorder = clSystemColor | 11,
    clAppWorkSpace = clSystemColor | 12,
    clHighlight = clSystemColor | 13,
    clHighlightText = clSystemColor | 14,
    clBtnFace = clSystemColor | 15,
    clBtnShadow = clSystemColor | 16,
    clGrayText = clSystemColor | 17,
    clBtnText = clSystemColor | 18,
    clInactiveCaptionText = clSystemColor | 19,
    clBtnHighlight = clSystemColor | 20,
    cl3DDkShadow = clSystemColor | 21,
    cl3DLight = clSystemColor | 22,
    clInfoText = clSystemColor | 23,
    clInfoBk = clSystemColor | 24,
    clHotLight = clSystemColor | 26,
    clGradientActiveCaption = clSystemColor | 27,
    clGradientInactiveCaption = clSystemColor | 28,
    clMenuHighlight = clSystemColor | 29,
    clMenuBar = clSystemColor | 30,
};

// The colour's name ("clRed", "clBtnFace", ...) when it has one. Of two
// names for one value (clSilver and clLtGray) the first of the table counts.
std::optional<std::string_view> ColorToIdent(TColor Color);

// The colour of a name, ignoring letter case; nothing for an unknown name.
std::optional<TColor> IdentToColor(std::string_view Ident);

// The colour's name, else "$" followed by eight upper-case hexadecimal
// digits of its 32 bits ("$00FF8000").
std::string ColorToString(TColor Color);

// Reads a colour name, a decimal number ("255", "-16777201") or a
// hexadecimal one ("$00FF00FF"); numbers must fit 32 bits (signed, or
// unsigned up to 4294967295, which wraps). Nothing for anything else.
std::optional<TColor> StringToColor(std::string_view Text);

// The RGB value (00BBGGRR) of a colour: a system colour gives the fixed value
// of its index (the platform's standard scheme; 0 for an index without a
// colour), every other value is returned unchanged.
std::int32_t ColorToRGB(TColor Color);

} // namespace ferro

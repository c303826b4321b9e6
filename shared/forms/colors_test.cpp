/*
 * Tests the name table in both directions and the text forms StringToColor accepts and refuses.
 * Also tests the hexadecimal fallback of ColorToString and the fixed values ColorToRGB gives
 * system colours.
 */
#include "shared/forms/colors.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

TEST(Colors, NamesAndValues) {
    struct Case {
        TColor color;
        const char* name;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {clBlack, "clBlack", 0x00000000},
        {clMaroon, "clMaroon", 0x00000080},
        {clRed, "clRed", 0x000000FF},
        {clBlue, "clBlue", 0x00FF0000},
        {clSilver, "clSilver", 0x00C0C0C0},
        {clWhite, "clWhite", 0x00FFFFFF},
        {clCream, "clCream", 0x00F0FBFF},
        {clNone, "clNone", 0x1FFFFFFF},
        {clDefault, "clDefault", 0x20000000},
        {clScrollBar, "clScrollBar", 0xFF000000},
        {clWindowText, "clWindowText", 0xFF000008},
        {clBtnFace, "clBtnFace", 0xFF00000F},
        {clInfoBk, "clInfoBk", 0xFF000018},
        {clHotLight, "clHotLight", 0xFF00001A},
        {clMenuBar, "clMenuBar", 0xFF00001E},
    };
    for (const Case& c : cases) {
        // Pins each enumerator's bit pattern, so a changed value in the header shows up here.
        EXPECT_EQ(static_cast<std::uint32_t>(c.color), c.bits) << c.name;
        EXPECT_EQ(ColorToIdent(c.color), c.name);
        EXPECT_EQ(IdentToColor(c.name), c.color);
        // A named colour is always written as its name, never as a number.
        EXPECT_EQ(ColorToString(c.color), c.name);
    }
    // The second name of a value reads but is never written.
    EXPECT_EQ(IdentToColor("CLLTGRAY"), clSilver);
    EXPECT_EQ(IdentToColor("cldkgray"), clGray);
    EXPECT_EQ(ColorToIdent(clLtGray), "clSilver");
    // An unnamed value has no identifier, so ColorToString falls back to hexadecimal for it.
    EXPECT_EQ(ColorToIdent(static_cast<TColor>(0x6E007F)), std::nullopt);
    EXPECT_EQ(IdentToColor("clPink"), std::nullopt);
}

TEST(Colors, TextForms) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Names may be in any case, and decimal and "$" hex digits in either case. The edge cases
    // check that "4294967295" wraps to -1 and "-2147483648" reaches INT32_MIN, while one step
    // further either way is refused, as is any leftover or leading character.
    const Case cases[] = {
        {"clred", 0xFF},
        {"255", 255},
        {"$00FF00FF", 0xFF00FF},
        {"$ff", 255},
        {"-16777201", -16777201},
        {"$FF00000F", -16777201},
        {"4294967295", -1},
        {"-2147483648", INT32_MIN},
        {"4294967296", {}},
        {"-2147483649", {}},
        {"$100000000", {}},
        {"", {}},
        {"$", {}},
        {"12a", {}},
        {"--1", {}},
        {"+5", {}},
        {"0x10", {}},
        {" 1", {}},
    };
    for (const Case& c : cases) {
        std::optional<TColor> color = StringToColor(c.text);
        if (c.value)
            EXPECT_EQ(color, static_cast<TColor>(*c.value)) << c.text;
        else
            EXPECT_EQ(color, std::nullopt) << c.text;
    }
    EXPECT_EQ(ColorToString(static_cast<TColor>(0x6E007F)), "$006E007F");
    // Index 64 has no name, so even a system-colour value prints in hex with its FF top byte.
    EXPECT_EQ(ColorToString(static_cast<TColor>(0xFF000040)), "$FF000040");
}

TEST(Colors, SystemColoursResolveToFixedValues) {
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
    EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
    EXPECT_EQ(ColorToRGB(clWindowText), 0);
    EXPECT_EQ(ColorToRGB(clHighlight), 0xD77800); // red 0, green 120, blue 215
    EXPECT_EQ(ColorToRGB(clInfoBk), 0xE1FFFF);
    EXPECT_EQ(ColorToRGB(static_cast<TColor>(0xFF000019)), 0); // index without a colour
    EXPECT_EQ(ColorToRGB(static_cast<TColor>(0xFF0000FF)), 0); // beyond the table
    EXPECT_EQ(ColorToRGB(static_cast<TColor>(0x6E007F)), 0x6E007F);
    // clNone's top byte is 0x1F, not FF, so it is returned unchanged rather than looked up.
    EXPECT_EQ(ColorToRGB(clNone), clNone);
}

} // namespace
} // namespace ferro

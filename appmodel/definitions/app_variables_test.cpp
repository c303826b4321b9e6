/*
 * Tests the style, variable and default definitions. A style stores its five common properties
 * plus a set that depends on its StyleType. Styles start with fixed initial values, and
 * StyleByName ignores case and returns the first match. FindVariable compares exactly and returns
 * the first match, and Global is stored only once it is set. The tests also check the default
 * sizes, colours and alignments of new controls and tables.
 */
#include "appmodel/definitions/app_variables.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using Names = std::vector<std::string>;

// Collects the names of the properties that IsStored reports for object, in the order that
// Properties lists them, so tests that compare without sorting also check that order.
Names Stored(const TPersistent& object) {
    Names names;
    for (const PropInfo& p : object.ClassType().Properties())
        if (p.IsStored(object))
            names.push_back(p.Name);
    return names;
}

TEST(Styles, StoredPropertiesFollowTheStyleType) {
    // Every style type stores these five; each case adds the properties stored only for its type.
    const Names common = {"StyleType", "TextColor", "TextSize", "TextBold", "Color"};
    const struct {
        TStyleType type;
        Names extra;
    } cases[] = {
        {TStyleType::stControl, {"Alignment", "Transparent", "RoundCorners"}},
        {TStyleType::stTable, {"Row1", "Row2"}},
        {TStyleType::stTableColumn, {"Alignment", "Transparent"}},
    };
    for (const auto& c : cases) {
        TStyles styles;
        TStyle& style = styles.Add();
        style.StyleType = c.type;
        Names stored = Stored(style);
        Names expected = common;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        // Both lists are sorted so that this comparison ignores the order of the properties.
        std::sort(stored.begin(), stored.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(stored, expected) << static_cast<int>(c.type);
    }
}

TEST(Styles, InitialValuesAndFindingByName) {
    TStyles styles;
    TStyle& header = styles.Add();
    EXPECT_EQ(header.TextColor, clWhite);
    EXPECT_EQ(header.TextSize, 12);
    EXPECT_EQ(header.Color, clBlack);
    EXPECT_EQ(header.Alignment, TAlignment::taLeftJustify);
    // A new style has an empty StyleName, so the empty name finds it.
    EXPECT_EQ(styles.StyleByName(""), &header); // an empty name finds the unnamed style
    header.StyleName = "Header";
    // This second style differs from the first only in case; the lookup below ignores case and
    // still returns the first style added.
    styles.Add().StyleName = "header";
    EXPECT_EQ(styles.StyleByName("HEADER"), &header);
    EXPECT_EQ(styles.StyleByName("Footer"), nullptr);
}

TEST(Variables, FindComparesExactlyAndTakesTheFirst) {
    TVariables variables;
    for (const char* value : {"1", "2"}) {
        TVariable& v = variables.Add();
        v.VariableName = "Count";
        v.Value = value;
    }
    ASSERT_NE(variables.FindVariable("Count"), nullptr);
    // Two variables share the name, and the first added is returned.
    EXPECT_EQ(variables.FindVariable("Count")->Value, "1");
    EXPECT_EQ(variables.FindVariable("COUNT"), nullptr);
    // Global is not stored while it is false; once set to true, it is stored after Value.
    EXPECT_EQ(Stored(variables.Items(0)), (Names{"VariableName", "Value"}));
    variables.Items(1).Global = true;
    EXPECT_EQ(Stored(variables.Items(1)), (Names{"VariableName", "Value", "Global"}));
}

TEST(Defaults, NewControlsAndTables) {
    TDefaults defaults;
    const struct {
        const char* name;
        const TControlDefaults& d;
        int height;
        TAlignment alignment;
        TColor textColor;
        TColor color;
    } controls[] = {
        {"Button", defaults.Button, 40, TAlignment::taCenter, clWhite,
         static_cast<TColor>(0x6E007F)},
        {"Text", defaults.Text, 25, TAlignment::taLeftJustify, clWhite, clBlack},
        {"Input", defaults.Input, 25, TAlignment::taLeftJustify, clBlack, clWhite},
        {"Output", defaults.Output, 25, TAlignment::taLeftJustify, clWhite, clBlack},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.d.Width, 120) << c.name;
        EXPECT_EQ(c.d.Height, c.height) << c.name;
        EXPECT_EQ(c.d.Alignment, c.alignment) << c.name;
        EXPECT_EQ(c.d.TextSize, 12) << c.name;
        EXPECT_TRUE(c.d.TextBold) << c.name;
        EXPECT_EQ(c.d.TextColor, c.textColor) << c.name;
        EXPECT_EQ(c.d.Color, c.color) << c.name;
        EXPECT_FALSE(c.d.Transparent || c.d.RoundCorners) << c.name;
        EXPECT_TRUE(c.d.TextName.empty()) << c.name;
    }
    const TTableDefaults& t = defaults.Table;
    EXPECT_EQ(t.Width, 240);
    EXPECT_EQ(t.Height, 80);
    EXPECT_EQ(t.RowHeight, 20);
    EXPECT_EQ(t.NumOfVisibleRows, 3);
    EXPECT_EQ(t.HeaderColor, static_cast<TColor>(0x6E007F));
    EXPECT_EQ(t.HeaderTextColor, clWhite);
    EXPECT_EQ(t.Row1Color, clWhite);
    EXPECT_EQ(t.Row2Color, static_cast<TColor>(0xF5F5F5));
    // The table's TextSize is 0, while every control above has 12.
    EXPECT_EQ(t.TextSize, 0);
    EXPECT_EQ(t.TextColor, clBlack);
}

} // namespace
} // namespace ferro

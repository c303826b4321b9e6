/*
 * Pins the app text routines on worked inputs. The cases cover column letters around both renamed
 * pairs and past ZZ, field counts, and GetToken beyond the last field. They also cover RefersTo on
 * case and prefixes, ARGB both ways, line flattening of text and scripts, small conversions, and
 * both system value lists in their order.
 */
#include "appmodel/text/app_routines.h"
#include "shared/text/string_utils.h"

#include <gtest/gtest.h>
#include <vector>

namespace ferro {
namespace {

// 44 and 76 hit the renamed pairs, while their neighbours 45 and 77 keep plain letters; 702 is the
// first index past ZZ.
TEST(AppRoutines, ColumnLetter) {
    const struct {
        int index;
        const char* letters;
    } cases[] = {{0, "A"},    {25, "Z"},  {26, "AA"}, {27, "AB"},  {44, "A_S"},
                 {76, "B_Y"}, {45, "AT"}, {77, "BZ"}, {701, "ZZ"}, {702, "[A"}};
    for (const auto& c : cases)
        EXPECT_EQ(ColumnLetter(c.index), c.letters) << c.index;
}

TEST(AppRoutines, TokenCountAndFields) {
    const struct {
        const char* text;
        int count;
    } counts[] = {{"", 0}, {"|", 1}, {"a", 1}, {"a|b", 2}, {"a|b|", 2}, {"||", 2}, {"a||b", 3}};
    for (const auto& c : counts)
        EXPECT_EQ(GetTokenCount(c.text, '|'), c.count) << c.text;
    // Two fields and a separator: field 2 is empty, and so is any past it.
    EXPECT_EQ(GetToken("a|b|", '|', 1), "b");
    EXPECT_EQ(GetToken("a|b|", '|', 2), "");
    EXPECT_EQ(GetToken("a|b|", '|', 7), "");
}

TEST(AppRoutines, RefersTo) {
    const struct {
        const char* value;
        bool refers;
    } cases[] = {{"Scan", true},  {"Scan.Id", true}, {"Scan.", true}, {"ScanX", false},
                 {"scan", false}, {"Sca", false},    {"", false},     {"XScan", false}};
    for (const auto& c : cases)
        EXPECT_EQ(RefersTo("Scan", c.value), c.refers) << c.value;
}

TEST(AppRoutines, ArgbColours) {
    const struct {
        TColor color;
        std::int32_t argb;
    } cases[] = {
        {clRed, -65536},                                     // 0xFFFF0000
        {clBlack, -16777216},                                // 0xFF000000
        {clWhite, -1},                                       // 0xFFFFFFFF
        {static_cast<TColor>(0x6E007F), -8454034},           // 0xFF7F006E
        {clBtnFace, static_cast<std::int32_t>(0xFFF0F0F0u)}, // a system colour, resolved
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorToARGB(c.color), c.argb) << c.color;
        // Reading back gives ColorToRGB of the colour, so a system colour returns resolved and not
        // as itself.
        EXPECT_EQ(ARGBToColor(c.argb), ColorToRGB(c.color)) << c.argb;
    }
    // Alpha is dropped on reading.
    EXPECT_EQ(ARGBToColor(0x12345678), static_cast<TColor>(0x785634));
}

TEST(AppRoutines, LinesOfScripts) {
    const struct {
        const char* text;
        const char* asText;
        const char* asScript;
    } cases[] = {
        {"a\r\nb", "a b", "a b"},
        {"x || y", "x || y", "x ++ y"},
        {"x||y\r\n|| z", "x||y || z", "x||y ++ z"},
        {"a\nb\r", "a b ", "a b "},
        {"\r\n\r\n", "  ", "  "},
        {"\n\r", "  ", "  "}, // LF CR is two line ends
        {"x ||\ny", "x || y", "x ++ y"},
        {"x\r|| y|z", "x || y|z", "x ++ y|z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToLine(c.text), c.asText) << c.text;
        EXPECT_EQ(ScriptToLine(c.text), c.asScript) << c.text;
    }
}

TEST(AppRoutines, SmallConversions) {
    EXPECT_EQ(BoolToText(true), "1");
    EXPECT_EQ(BoolToText(false), "0");
    EXPECT_EQ(IntToAlignment(0, TAlignment::taCenter), TAlignment::taLeftJustify);
    EXPECT_EQ(IntToAlignment(1, TAlignment::taCenter), TAlignment::taRightJustify);
    EXPECT_EQ(IntToAlignment(2, TAlignment::taLeftJustify), TAlignment::taCenter);
    // 3 is out of range, so the given default comes back unchanged.
    EXPECT_EQ(IntToAlignment(3, TAlignment::taRightJustify), TAlignment::taRightJustify);
    EXPECT_EQ(IntToAlignment(-1, TAlignment::taCenter), TAlignment::taCenter);
}

TEST(AppRoutines, SystemValueLists) {
    auto list = [](std::span<const std::string_view> values) {
        return std::vector<std::string_view>(values.begin(), values.end());
    };
    EXPECT_EQ(list(ReadOnlySystemValues()),
              (std::vector<std::string_view>{"AppVersion", "BuildNumber", "ClientName", "ClientId",
                                             "ClientVersion", "LastStop", "Platform", "SyncInfo",
                                             "SyncRunning"}));
    EXPECT_EQ(list(SettableSystemValues()),
              (std::vector<std::string_view>{"Ferrolink", "IntegrationServer", "CdsApiServer",
                                             "CdsServer", "CdsUserName", "CdsPassword", "Language",
                                             "LastError", "LastScan", "SyncInterval"}));
}

} // namespace
} // namespace ferro

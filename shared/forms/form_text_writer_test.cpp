/*
 * Checks the writer's output line by line against the shared test classes. It covers what a new
 * object stores, every value kind with nested objects, collections and children, the quoting and
 * splitting of texts, the float forms, and splitting inside string lists. Each case runs through
 * Write.
 */
#include "form_test_classes.h"
#include "shared/forms/form_text_writer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;
using namespace test;

Lines Write(const TComponent& c) {
    // Starts with a line in the vector so that an exact match also proves the output replaces,
    // rather than appends to, what Strings held.
    Lines lines{"left over"};
    EXPECT_TRUE(ComponentToStrings(c, lines));
    return lines;
}

TEST(FormTextWriter, NewObjectWritesOnlyWhatItsRulesStore) {
    // Stored: integers, Booleans and enumerations without a declared default,
    // the collections; not stored: values at their declared defaults, empty
    // texts and lists, floats at 0, NotStored, Legacy and read-only ones.
    TTestRoot root;
    root.SetName("Root1");
    // The expected lines follow declaration order; empty collections still appear as "<>" while
    // values at their defaults are missing.
    EXPECT_EQ(Write(root), (Lines{
                               "object Root1: TTestRoot",
                               "  Width = 240",
                               "  Shape = shCircle",
                               "  Level = 0",
                               "  Items = <>",
                               "  Extra = <>",
                               "  Checked = False",
                               "end",
                           }));
}

TEST(FormTextWriter, EveryKindOfValueAndChildrenInOrder) {
    TTestRoot root;
    FillRoot(root);

    // Font.Color shows a colour with an identifier, and Color shows the decimal fallback. Data is
    // three bytes on one line closed by '}'. The list, the collection and the last child line show
    // where closing brackets attach.
    EXPECT_EQ(Write(root), (Lines{
                               "object Root1: TTestRoot",
                               "  Tag = -7",
                               "  Title = 'Main'",
                               "  Width = 240",
                               "  Height = 400",
                               "  Visible = False",
                               "  Shape = shSquare",
                               "  Styles = [fsBold, fsUnderline]",
                               "  Color = 7209087",
                               "  Scale = -2.5E-10",
                               "  Started = 0",
                               "  Level = 255",
                               "  Big = -5000000000",
                               "  Lines.Strings = (",
                               "    'a'",
                               "    ''",
                               "    'it''s')",
                               "  Data = {",
                               "    001FFF}",
                               "  Font.Name = 'Arial'",
                               "  Font.Color = clBtnFace",
                               "  Font.Style = [fsItalic]",
                               "  Items = <",
                               "    item",
                               "      Caption = 'one'",
                               "      Enabled = True",
                               "      Count = 2",
                               "      Shape = shTriangle",
                               "      Separator = ';'",
                               "      Ratio = 0.1",
                               "    end",
                               "    item",
                               "      Enabled = False",
                               "      Separator = #9",
                               "    end>",
                               "  Extra = <>",
                               "  Mode = 'm'",
                               "  Checked = False",
                               "  object B: TTestChild",
                               "  end",
                               "  object TTestChild",
                               "    Value = 3",
                               "  end",
                               "  object Box: TTestContainer",
                               "    object Inner: TTestChild",
                               "    end",
                               "  end",
                               "end",
                           }));
}

TEST(FormTextWriter, TextForms) {
    struct Case {
        std::string text;
        Lines value; // the lines of "Caption = ..."
    };
    // Exactly 64 units fit one piece, so x64 stays on the name's line while x64 + "y" needs a
    // second piece.
    const std::string x64(64, 'x');
    const Case cases[] = {
        {"plain", {"  Caption = 'plain'"}},
        {"it's", {"  Caption = 'it''s'"}},
        {"''", {"  Caption = ''''''"}},
        {"a\r\nb", {"  Caption = 'a'#13#10'b'"}},
        {"\t", {"  Caption = #9"}},
        {"tab\t", {"  Caption = 'tab'#9"}},
        {"\x7F", {"  Caption = #127"}},
        {"Größe", {"  Caption = 'Gr'#246#223'e'"}},
        {"\xF0\x9F\x98\x80!", {"  Caption = #55357#56832'!'"}},
        {x64, {"  Caption = '" + x64 + "'"}},
        {x64 + "y", {"  Caption =", "    '" + x64 + "' +", "    'y'"}},
        // A surrogate pair is never cut between two pieces.
        {std::string(63, 'x') + "\xF0\x9F\x98\x80",
         {"  Caption =", "    '" + std::string(63, 'x') + "' +", "    #55357#56832"}},
    };
    for (const Case& c : cases) {
        TTestChild child;
        child.Caption = c.text;
        Lines expected{"object TTestChild"};
        expected.insert(expected.end(), c.value.begin(), c.value.end());
        expected.push_back("end");
        EXPECT_EQ(Write(child), expected) << c.text;
    }
    // Line ends are #10 outside quotes, and an empty text still gives the pair of quotes.
    EXPECT_EQ(FormTextQuote("a'b\n"), "'a''b'#10");
    EXPECT_EQ(FormTextQuote(""), "''");
}

TEST(FormTextWriter, FloatsInTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.5, "1.5"},
        {0.1, "0.1"},
        {-3, "-3"},
        {1e21, "1E+21"},
        {45000.25, "45000.25"},
        {1.0 / 3, "0.3333333333333333"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormTextFloat(c.value), c.text) << c.text;
}

TEST(FormTextWriter, LongStringListItemsAreSplitToo) {
    TTestRoot root;
    // 70 'a' split into 64 and 6; "b" starts its own line with no " +" before it, and the ')'
    // closes on its line.
    root.Lines = {std::string(70, 'a'), "b"};
    Lines lines = Write(root);
    const Lines expected{
        "  Lines.Strings = (",
        "    '" + std::string(64, 'a') + "' +",
        "    'aaaaaa'",
        "    'b')",
    };
    // Finds the list's first line, since the other lines of the root do not matter to this test.
    auto at = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(Lines(at, at + 4), expected);
}

} // namespace
} // namespace ferro

/*
 * Checks that TActionTable turns form text into its line and reads that line back. It then checks
 * how the column lists are read: layout values are joined with kVt, and the edit lists of the
 * columns are split by kSoh. A read that fails adds nothing, and a read that succeeds appends its
 * columns. Assigning a column collection copies every property, and three properties are stored in
 * form text only when a switch is on. Finally it checks the hooks InitNew, Find, GetValues,
 * References and Resize, with each test building its own TKestrumFile.
 */
#include "appmodel/actions/visible/action_line_test_support.h"
#include "appmodel/actions/visible/table_action.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::CheckLineCases;
using test::FormTextOf;
using test::Join;
using test::LineCase;
using test::Lines;
using test::ReadLine;

// Separator between the values inside one list field; the layout list and each column's edit
// values are joined with it.
constexpr char kVt = '\x0B';
// Separator between the edit lists of two columns in the $0174 field, as kTwoColumnEdits shows.
constexpr char kSoh = '\x01';

// Two columns: a right-aligned plain one and a centred button column that
// can be edited in the table.
const Lines kTwoColumns = {
    "Columns = <",
    "  item",
    "    FieldName = 'Qty'",
    "    LocalName = 'qty'",
    "    FriendlyName = 'Qty'",
    "    Caption = 'Quantity'",
    "    Width = 60",
    "    Alignment = taRightJustify",
    "    Color = 16777215",
    "    TextColor = 0",
    "    TextSize = 12",
    "    Transparent = False",
    "    X = 0",
    "    Y = 0",
    "    Height = 20",
    "    Bold = True",
    "  end",
    "  item",
    "    FieldName = 'Name'",
    "    LocalName = 'name'",
    "    FriendlyName = 'Name'",
    "    Caption = 'Name'",
    "    Width = 100",
    "    Alignment = taCenter",
    "    GoToAction = 'Detail'",
    "    ReturnValue = 'Id'",
    "    IsButton = True",
    "    Color = 0",
    "    TextName = 'tn'",
    "    TextColor = 0",
    "    TextSize = 0",
    "    Transparent = True",
    "    X = 60",
    "    Y = 0",
    "    Height = 20",
    "    Prefix = '<'",
    "    Postfix = '>'",
    "    Fixed = 'f'",
    "    Bold = False",
    "    Async = True",
    "    EditInTable = True",
    "    FinishEditing = True",
    "    GoToAfterEdit = 'Saved'",
    "    EditType = etInputNumeric",
    "    IsImage = True",
    "    AlignHeader = True",
    "  end>",
};

// Appends the column block to the table's own lines so one case carries both; head is taken by
// value, so the caller's list is not changed.
Lines TableProperties(Lines head, const Lines& columns) {
    head.insert(head.end(), columns.begin(), columns.end());
    return head;
}

// The $0105 layout field for kTwoColumns: 17 values per column, the first column's then the
// second's, all joined with kVt. Index 1 holds the friendly name and index 12 the alignment word
// ("Right" for the first column, "Center" at 17 + 12 for the second).
const std::string kTwoColumnLayout =
    Join({"60",   "Qty", "0",      "",          "",          "0", "0",   "60", "20",
          "-1",   "12",  "1",      "Right",     "-16777216", "",  "",    "0",  "100",
          "Name", "1",   "Detail", "Id",        "60",        "0", "100", "20", "-16777216",
          "0",    "0",   "Center", "-16777216", "<",         ">", "1"},
         kVt);
// 9 edit values per column, with kSoh between columns. Index 0 is EditInTable and index 3 the edit
// type, as the reading test shows. The first column cannot be edited in the table and writes zeros
// and empties, while the second carries "Saved", "f" and "tn".
const std::string kTwoColumnEdits = Join({"0", "0", "", "0", "0", "0", "", "", "0"}, kVt) + kSoh +
                                    Join({"1", "1", "Saved", "1", "1", "1", "f", "tn", "1"}, kVt);

// Each case pairs form-text lines with the line they must give; CheckLineCases also reads the line
// back.
const LineCase kTableCases[] = {
    {"TwoColumns",
     TableProperties({"ActionName = 'Grid'", "ActionId = 'FileView1'", "Left = 0", "Top = 50",
                      "Width = 240", "Height = 80", "TableName = 'Items'", "RowHeight = 20"},
                     kTwoColumns),
     "Grid|FileView1|Input data|Output data|$00010|$000250|$000380|$0004240|$00570|$00580|"
     "$022750|$0182|$0059-16777216|$0060-16777216|$00610|$00620|$02100|$02540|$0255-16777216|"
     "$00630|$00640|$00650|$00660|$0067Items|$0068Qty;Name|$0069Quantity;Name|$0088qty;name|"
     "$01010|$01020|$010320|$0104-16777216|$0105" +
         kTwoColumnLayout + "|$0174" + kTwoColumnEdits +
         "|$0106Qty;0;;;Name;1;Detail;Id|$013320|$0134<<--|$0135-->>|$01368|$0153|$0173|"
         "$017512|$01761|$0177-16777216|$01790|$02330|$0216|$02380|$01540"},
    // OnEnterGoto goes out without EnableSelect; DrawText and DrawLines
    // never.
    {"NoColumnsEverythingElse",
     {"ActionName = 'T'",
      "ActionId = 'FileView2'",
      "Left = 1",
      "Top = 2",
      "Width = 4",
      "Height = 3",
      "TableName = 'Orders'",
      "RowHeight = 18",
      "StyleName = 'S'",
      "TextName = 'Small'",
      "HeaderColor = clRed",
      "Row1Color = clWhite",
      "Row2Color = clBlue",
      "SelectedColor = clLime",
      "LockedCells = True",
      "EnableDelete = True",
      "Indicator = True",
      "EnableBrowse = True",
      "HeaderVisible = True",
      "NumOfVisibleRows = 5",
      "NumOfRowsToLoad = 100",
      "SortColumn = 'Qty'",
      "SortDesc = True",
      "SortMarks = True",
      "ColorColumn = 'Col'",
      "HeaderTextColor = clWhite",
      "HeaderTextSize = 9",
      "HeaderTextBold = False",
      "UsePager = True",
      "Horizontal = True",
      "OnEnterGoto = 'Pick'",
      "DrawText = True",
      "DrawLines = True",
      "FontSmall = True",
      "FontMedium = True",
      "FontLarge = True",
      "ColNumber = 2",
      "GridView = True"},
     "T|FileView2|Input data|Output data|$00011|$00022|$00033|$00044|$00572|$00585|$0227100|"
     "$0182Small|$0059-65536|$0060-1|$00611|$00621|$02100|$02541|$0255-16711936|$00631|$00641|"
     "$00651|$00661|$0067Orders|$0068|$0069|$0088|$01011|$01021|$010318|$0104-16776961|$0105|"
     "$0174|$0106|$013320|$0134<<--|$0135-->>|$01368|$0153Qty|$0173Col|$01759|$01760|$0177-1|"
     "$01791|$02331|$0216Pick|$02381|$01541",
     // Not in the line: the style and the two drawing settings.
     "T|FileView2|Input data|Output data|$00011|$00022|$00033|$00044|$00572|$00585|$0227100|"
     "$0182Small|$0059-65536|$0060-1|$00611|$00621|$02100|$02541|$0255-16711936|$00631|$00641|"
     "$00651|$00661|$0067Orders|$0068|$0069|$0088|$01011|$01021|$010318|$0104-16776961|$0105|"
     "$0174|$0106|$013320|$0134<<--|$0135-->>|$01368|$0153Qty|$0173Col|$01759|$01760|$0177-1|"
     "$01791|$02331|$0216Pick|$02381|$01541"},
};

// Runs every case of kTableCases under the class name the form text uses.
TEST(TableAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionTable>("TActionTable", kTableCases);
}

TEST(TableAction, ReadingTheColumnLists) {
    TKestrumFile file;
    // 35 layout values still give two columns; the captions and local names
    // may run short (a one-column table with an empty caption writes none).
    Lines values(35, "0");
    // The second column's values start at 17, so index 1 and index 12 are repeated at 18 and 29.
    values[1] = "A";
    values[12] = "right";
    values[17 + 1] = "B";
    values[17 + 12] = "Right";
    // There is only one caption and no $0088 field, so the second column's caption and local name
    // read as empty. The first column's edit list has four of its 9 values, and the second
    // column's has just "1".
    const std::string line = "T|FileView1|$0105" + Join(values, kVt) + "|$0069Cap|$0174" +
                             Join({"1", "0", "", "7"}, kVt) + kSoh + "1";
    auto read = ReadLine<TActionTable>(file, line);
    ASSERT_EQ(read->Columns.Count(), 2);
    const TTableColumn& a = read->Columns.Items(0);
    const TTableColumn& b = read->Columns.Items(1);
    EXPECT_EQ(a.FriendlyName, "A");
    EXPECT_EQ(a.Caption, "Cap");
    EXPECT_EQ(b.Caption, "");
    EXPECT_EQ(b.LocalName, "");
    EXPECT_EQ(a.Alignment, TAlignment::taLeftJustify); // "right" is no word
    EXPECT_EQ(b.Alignment, TAlignment::taRightJustify);
    EXPECT_TRUE(a.EditInTable);
    EXPECT_EQ(a.EditType, TEditType::etInputAlphaNum); // 7 is no edit type
    EXPECT_TRUE(b.EditInTable);
    EXPECT_EQ(b.EditType, TEditType::etInputAlphaNum); // missing: "0"
    EXPECT_NO_THROW(FormTextOf(*read));
    // When their fields are absent, NumOfRowsToLoad and HeaderTextSize keep their declared 50 and
    // 12, whereas HeaderTextBold reads false and RowHeight reads -1.
    EXPECT_EQ(read->NumOfRowsToLoad, 50);
    EXPECT_EQ(read->HeaderTextSize, 12);
    EXPECT_FALSE(read->HeaderTextBold);
    EXPECT_EQ(read->RowHeight, -1);

    // A one-column table without caption and local name reads back.
    TActionTable one;
    // With one column and an empty caption, no caption list is written. Reading must still give
    // one column, and writing again must give the same line.
    one.Columns.Add().FieldName = "Qty";
    auto again = ReadLine<TActionTable>(file, one.Write(file));
    ASSERT_EQ(again->Columns.Count(), 1);
    EXPECT_EQ(again->Columns.Items(0).FieldName, "Qty");
    EXPECT_EQ(again->Write(file), one.Write(file));
}

TEST(TableAction, ReadingAppendsAndFailsWhole) {
    TKestrumFile file;
    Lines values(17, "0");
    values[9] = "x"; // a colour that is no number
    TActionTable table;
    table.Columns.Add().Caption = "Kept";
    // The first 17 values make a valid column; the second column's colour at index 9 is "x", so
    // the whole read throws.
    Lines fields = {"T", "FileView1",
                    "$0105" + Join(Lines(17, "0"), kVt) + kVt + Join(values, kVt)};
    EXPECT_THROW(table.Init(file, fields), EConvertError);
    EXPECT_EQ(table.Columns.Count(), 1); // no column of the failed line
    // This time only the valid column is present; the read succeeds and appends after "Kept"
    // instead of replacing it.
    fields[2] = "$0105" + Join(Lines(17, "0"), kVt);
    table.Init(file, fields);
    ASSERT_EQ(table.Columns.Count(), 2); // appended
    EXPECT_EQ(table.Columns.Items(0).Caption, "Kept");

    // Each field holds a value that is not a number: a letter, nothing at all, a lone minus, or an
    // edit type "x" at index 3. A numeric edit type outside the enumeration, such as 7 above,
    // reads as etInputAlphaNum instead of throwing.
    for (const char* bad : {"$0103x", "$0058", "$0057-", "$0059x",
                            "$0174"
                            "0\x0B"
                            "0\x0B"
                            "\x0B"
                            "x"}) {
        SCOPED_TRACE(bad);
        Lines badFields = {"T", "FileView1", bad, "$0105" + Join(Lines(17, "0"), kVt)};
        EXPECT_THROW(TActionTable().Init(file, badFields), EConvertError);
    }
    // The $0227 and $0175 fields tolerate a value that is not a number and keep the defaults 50
    // and 12.
    auto lenient = ReadLine<TActionTable>(file, "T|FileView1|$0227x|$0175y");
    EXPECT_EQ(lenient->NumOfRowsToLoad, 50);
    EXPECT_EQ(lenient->HeaderTextSize, 12);
}

TEST(TableAction, AssigningColumnsCopiesEveryProperty) {
    TKestrumFile file;
    StringsToComponent(file,
                       test::FormApp({test::ActionBlock(
                           "TActionTable", TableProperties({"StyleName = 'S'"}, kTwoColumns))}),
                       MakeAppClassRegistry());
    // The form text holds one action, declared as TActionTable, so the cast matches the object.
    auto& source = static_cast<TActionTable&>(file.Actions(0));
    // Gives column 0 a StyleName that kTwoColumns lacks, so the comparison also covers StyleName.
    source.Columns.Items(0).StyleName = "Col";
    TActionTable target;
    target.StyleName = "S";
    // The target's own column "old" must be gone after Assign for the two form texts to match;
    // StyleName "S" matches the source table.
    target.Columns.Add().Caption = "old";
    target.Columns.Assign(source.Columns);
    EXPECT_EQ(FormTextOf(target), FormTextOf(source));
    EXPECT_EQ(source.Columns.FindByCaption("Name"), &source.Columns.Items(1));
    // Captions are compared with case, so "name" finds nothing.
    EXPECT_EQ(source.Columns.FindByCaption("name"), nullptr);
    TTableColumns copy;
    copy.Add();
    // SetItem copies into an existing slot; copy has one default column from Add.
    copy.SetItem(0, source.Columns.Items(1));
    EXPECT_EQ(copy.Items(0).GoToAfterEdit, "Saved");
    EXPECT_EQ(copy.Items(0).EditType, TEditType::etInputNumeric);
}

TEST(TableAction, FormTextStoresWhatApplies) {
    TActionTable table;
    TTableColumn& column = table.Columns.Add();
    column.GoToAction = "G";
    column.EditType = TEditType::etCheck;
    table.OnEnterGoto = "Pick";
    // The expected text omits GoToAction, EditType and OnEnterGoto although they are set, because
    // IsButton, EditInTable and EnableSelect are off. Empty strings are omitted as well.
    Lines text = FormTextOf(table);
    const Lines expected = {"object TActionTable",
                            "  Left = 0",
                            "  Top = 0",
                            "  Width = 0",
                            "  Height = 0",
                            "  Transparent = False",
                            "  RowHeight = 0",
                            "  Columns = <",
                            "    item",
                            "      Width = 0",
                            "      Alignment = taLeftJustify",
                            "      Color = 0",
                            "      TextColor = 0",
                            "      TextSize = 0",
                            "      Transparent = False",
                            "      X = 0",
                            "      Y = 0",
                            "      Height = 0",
                            "      Bold = False",
                            "    end>",
                            "  HeaderColor = clBlack",
                            "  Row1Color = clBlack",
                            "  Row2Color = clBlack",
                            "  SelectedColor = clBlack",
                            "  NumOfVisibleRows = 0",
                            "  HeaderTextColor = clBlack",
                            "  HeaderTextSize = 12",
                            "  HeaderTextBold = True",
                            "  ColNumber = 0",
                            "end"};
    EXPECT_EQ(text, expected);
    // Switching on the three conditions makes the three properties appear.
    column.IsButton = true;
    column.EditInTable = true;
    table.EnableSelect = true;
    text = FormTextOf(table);
    for (const char* present :
         {"      GoToAction = 'G'", "      EditType = etCheck", "  OnEnterGoto = 'Pick'"})
        EXPECT_NE(std::find(text.begin(), text.end(), present), text.end()) << present;
}

TEST(TableAction, Hooks) {
    TKestrumFile file;
    TActionTable table;
    table.SetActionName("Grid");
    // For a new table, InitNew sets the size, the row height, three visible rows and the header
    // colours.
    table.InitNew(file);
    EXPECT_EQ(table.Width(), 240);
    EXPECT_EQ(table.Height(), 80);
    EXPECT_EQ(table.RowHeight, 20);
    EXPECT_EQ(table.NumOfVisibleRows, 3);
    EXPECT_EQ(table.HeaderColor, 0x6E007F);
    EXPECT_EQ(table.Row2Color, 0xF5F5F5);
    EXPECT_EQ(table.HeaderTextColor, clWhite);
    EXPECT_TRUE(table.HeaderVisible);

    table.TableName = "Orders";
    TTableColumn& column = table.Columns.Add();
    column.Caption = "Qty";
    column.GoToAfterEdit = "Saved.Row";
    column.X = 3;
    column.Y = 1;
    column.Width = 5;
    column.Height = 7;
    EXPECT_EQ(table.AdditionalInfo(), "Orders");
    // Find matches TableName or the action name regardless of case, but not a column caption.
    EXPECT_TRUE(table.Find("ORD"));
    EXPECT_TRUE(table.Find("gri"));
    EXPECT_FALSE(table.Find("Qty"));
    Lines values;
    table.GetValues(values);
    // Gives the column caption and then SelectedRow, each prefixed with the action name.
    EXPECT_EQ(values, (Lines{"Grid.Qty", "Grid.SelectedRow"}));
    EXPECT_TRUE(table.References("Orders"));
    // "Saved.Row" refers to "Saved", the part before the dot; "Save" is only a prefix, so it does
    // not match.
    EXPECT_TRUE(table.References("Saved"));
    EXPECT_FALSE(table.References("Save"));
    column.IsButton = false;
    // GoToAction counts as a reference even with IsButton off, unlike its form-text rule.
    column.GoToAction = "Detail";
    EXPECT_TRUE(table.References("Detail"));

    // Doubling turns Width 240 into 480, RowHeight 20 into 40 and NumOfVisibleRows 3 into 6. The
    // column becomes X 6, Y 2, Width 10 and Height 14.
    table.Resize(2, 2);
    EXPECT_EQ(table.Width(), 480);
    EXPECT_EQ(table.RowHeight, 40);
    EXPECT_EQ(table.NumOfVisibleRows, 6);
    // Starts from the doubled values, as the comments below trace; NumOfVisibleRows follows FactY,
    // 6 * 1.5 = 9.
    table.Resize(0.5, 1.5);
    EXPECT_EQ(column.X, 3);       // 6 * 0.5
    EXPECT_EQ(column.Y, 3);       // 2 * 1.5
    EXPECT_EQ(column.Width, 5);   // 10 * 0.5
    EXPECT_EQ(column.Height, 21); // 14 * 1.5
    EXPECT_EQ(table.NumOfVisibleRows, 9);

    // Doubling 2000000000 overflows int32, so Resize throws. Because Resize is all or nothing,
    // Width stays 480 * 0.5 = 240 and NumOfVisibleRows stays 9.
    column.Height = 2000000000;
    EXPECT_THROW(table.Resize(1, 2), ERangeError);
    EXPECT_EQ(table.NumOfVisibleRows, 9); // nothing changed
    EXPECT_EQ(table.Width(), 240);
    EXPECT_EQ(table.BaseName(), "FileView");
    EXPECT_EQ(table.GetImageIndex(), 4);
}

} // namespace
} // namespace ferro

/*
 * Checks the operation action against kNewLine, the line of a fresh action named "Calc", and one
 * case per operation that lists only the fields differing from it. The cases cover conversion from
 * form text, reading each line back to its operation and identical line, Init's group priority and
 * fallbacks, the legacy setters applied in text order, the storing rules, Assign and the design
 * hooks. ReadApp builds a file from form text through the class registry and turns every reader
 * message into a test failure.
 */
#include "appmodel/actions/logic_test_support.h"
#include "appmodel/actions/operation_action.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <gtest/gtest.h>
#include <map>

namespace ferro {
namespace {

using namespace logictest;
using Op = TOperationType;

// The line of a new operation action named "Calc".
const std::string kNewLine =
    "Calc|Mathematical 1|Input data|Output data|$02690|$0029|$00300|$0031|$0032Calc|$00330|"
    "$0034+|$00350|$0036Add|$00371|$00380|$00390|$00401|$00411|$01150|$00420|$0043|$0044Calc|"
    "$0093|$00941|$00950|$0096Delete|$00970|$0098Num of rows|$00990|$0100Sum|$0101|$01020|$0103|"
    "$0104Row Number|$0105Calc|$0143|$0005-16777216|$01670|$02680|$0168|$01661|$02350|$0236|"
    "$0237Calc|$0144|$01720|$01690|$0170|$01830|$0184|$01850|$01860|$02400|$02580|$01890|$02430|"
    "$02440|$02520|$02560|$02170|$02531|$0241|";

// kNewLine with the values of some codes changed.
std::string LineWith(const std::map<std::string, std::string>& values) {
    // Each field's first five characters are its code.
    std::vector<std::string> fields = SplitFields(kNewLine);
    for (std::string& field : fields) {
        // Only codes already in kNewLine can change; a code missing from it is never added, so
        // extra fields must be appended to the result. An empty map gives kNewLine back, which the
        // otNone case relies on.
        auto found = values.find(field.substr(0, 5));
        if (found != values.end())
            field = found->first + found->second;
    }
    std::string line;
    for (const std::string& field : fields)
        line += field + "|";
    return line;
}

struct OperationCase {
    Op operation;
    Lines props;
    // Code to replacement value; every code left out keeps its value from kNewLine.
    std::map<std::string, std::string> fields; // what differs from kNewLine
};

// The cases follow the enumeration, so an index equals the ordinal: kOperations[17] is otRegEx and
// [26] is otExport. otMath writes its result target under both "$0029" and "$0105" and clears
// "$0037", since CatchAll is false for it. The table's ActionValue3 appears under both "$0103" and
// "$0237".
const OperationCase kOperations[] = {
    {Op::otNone, {}, {}},
    {Op::otTextSize, {"Operation = otTextSize"}, {{"$0269", "1"}, {"$0037", "0"}, {"$0038", "1"}}},
    {Op::otMath,
     {"Operation = otMath", "Operator1 = '*'", "UseActionValue1 = True", "ActionValue1 = 'Qty'",
      "StaticValue2 = '2'", "SendResultTo = 'Total'"},
     {{"$0269", "2"},
      {"$0029", "Total"},
      {"$0030", "1"},
      {"$0032", "Qty"},
      {"$0033", "1"},
      {"$0034", "*"},
      {"$0037", "0"},
      {"$0043", "2"},
      {"$0105", "Total"}}},
    {Op::otText,
     {"Operation = otText", "Operator1 = 'Delete'", "TextFrom = tfEnd", "TextStart = 2",
      "TextEnd = 3"},
     {{"$0269", "3"},
      {"$0035", "1"},
      {"$0036", "Delete"},
      {"$0037", "0"},
      {"$0040", "2"},
      {"$0041", "3"},
      {"$0115", "1"}}},
    {Op::otTextCopy,
     {"Operation = otTextCopy", "TextStart = 5"},
     {{"$0269", "4"}, {"$0037", "0"}, {"$0039", "1"}, {"$0040", "5"}}},
    {Op::otTable,
     {"Operation = otTable", "Operator1 = 'Export'", "TableName = 'Items'",
      "ExportWithHeader = True", "UseActionValue3 = True", "ActionValue3 = 'Path'"},
     {{"$0269", "5"},
      {"$0037", "0"},
      {"$0093", "Items"},
      {"$0094", "0"},
      {"$0095", "1"},
      {"$0096", "Export"},
      {"$0102", "1"},
      {"$0103", "Path"},
      {"$0235", "1"},
      {"$0237", "Path"},
      {"$0240", "1"}}},
    {Op::otRow,
     {"Operation = otRow", "Operator1 = 'Num of Rows'", "TableName = 'Items'", "StaticValue3 = '3'",
      "SendResultTo = 'N'"},
     {{"$0269", "6"},
      {"$0029", "N"},
      {"$0037", "0"},
      {"$0093", "Items"},
      {"$0094", "0"},
      {"$0097", "1"},
      {"$0098", "Num of Rows"},
      {"$0101", "3"},
      {"$0105", "N"},
      {"$0236", "3"}}},
    {Op::otColumn,
     {"Operation = otColumn", "Operator1 = 'Max'", "TableName = 'Items'", "ColumnName = 'Price'",
      "SendResultTo = 'Top'"},
     {{"$0269", "7"},
      {"$0029", "Top"},
      {"$0037", "0"},
      {"$0093", "Items"},
      {"$0094", "0"},
      {"$0099", "1"},
      {"$0100", "Max"},
      {"$0104", "Price"},
      {"$0105", "Top"}}},
    {Op::otSetting,
     {"Operation = otSetting", "Search = 'Volume'"},
     {{"$0269", "8"}, {"$0185", "1"}, {"$0184", "Volume"}}},
    {Op::otExpression,
     {"Operation = otExpression", "Expression = 'Qty *'#13#10'2'"},
     {{"$0269", "9"}, {"$0167", "1"}, {"$0168", "Qty * 2"}}},
    {Op::otTranslate,
     {"Operation = otTranslate", "Search = 'de'"},
     {{"$0269", "10"}, {"$0183", "1"}, {"$0184", "de"}}},
    {Op::otBarcode, {"Operation = otBarcode"}, {{"$0269", "11"}, {"$0186", "1"}}},
    {Op::otParameter, {"Operation = otParameter"}, {{"$0269", "12"}, {"$0189", "1"}}},
    {Op::otSpeechToText, {"Operation = otSpeechToText"}, {{"$0269", "13"}, {"$0243", "1"}}},
    {Op::otOCR, {"Operation = otOCR"}, {{"$0269", "14"}, {"$0244", "1"}}},
    {Op::otDownload, {"Operation = otDownload"}, {{"$0269", "15"}, {"$0252", "1"}}},
    {Op::otScan, {"Operation = otScan"}, {{"$0269", "16"}, {"$0256", "1"}}},
    {Op::otRegEx,
     {"Operation = otRegEx", "Expression = '^[0-9]+$'"},
     {{"$0269", "17"}, {"$0268", "1"}, {"$0168", "^[0-9]+$"}}},
    {Op::otClearActions,
     {"Operation = otClearActions", "ActionToOperateOn = 'A;B'"},
     {{"$0269", "18"}, {"$0143", "A;B"}, {"$0144", "Clear"}}},
    {Op::otShow, {"Operation = otShow"}, {{"$0269", "19"}, {"$0144", "Show"}}},
    {Op::otHide, {"Operation = otHide"}, {{"$0269", "20"}, {"$0144", "Hide"}}},
    {Op::otEnable, {"Operation = otEnable"}, {{"$0269", "21"}, {"$0144", "Enable"}}},
    {Op::otDisable, {"Operation = otDisable"}, {{"$0269", "22"}, {"$0144", "Disable"}}},
    {Op::otSetColor,
     {"Operation = otSetColor", "Color = clRed"},
     {{"$0269", "23"}, {"$0144", "Color"}, {"$0005", "-65536"}}},
    {Op::otSetTextColor,
     {"Operation = otSetTextColor", "Color = clBlue"},
     {{"$0269", "24"}, {"$0144", "TextColor"}, {"$0005", "-16776961"}}},
    {Op::otSetValues,
     {"Operation = otSetValues", "UseValueForOperate = True"},
     {{"$0269", "25"}, {"$0144", "SetValues"}, {"$0172", "1"}}},
    {Op::otExport,
     {"Operation = otExport", "TableName = 'Items'", "ExportWithHeader = True", "Overwrite = True"},
     {{"$0269", "26"}, {"$0093", "Items"}, {"$0240", "1"}, {"$0258", "1"}}},
};

// Every case shares the same name and id, so the own-name fillers in kNewLine stay "Calc".
Lines OperationProps(const Lines& props) {
    Lines all = {"ActionName = 'Calc'", "ActionId = 'Mathematical 1'"};
    all.insert(all.end(), props.begin(), props.end());
    return all;
}

TEST(OperationAction, NewActionWritesTheFillers) {
    // Form-text conversion and a directly built action must give the same line.
    EXPECT_EQ(ConvertedLine("TActionOperation", OperationProps({})), kNewLine);
    TKestrumFile file;
    TActionOperation op;
    op.SetActionName("Calc");
    op.ActionId = "Mathematical 1";
    EXPECT_EQ(op.Write(file), kNewLine);
    file.Ver3Compatible = false;
    // Without Ver3Compatible the pair after the id is gone: the 26 characters of
    // "Calc|Mathematical 1|$02690" end at the operation number.
    EXPECT_EQ(op.Write(file).substr(0, 26), "Calc|Mathematical 1|$02690");
}

TEST(OperationAction, EachOperationConvertsToItsLine) {
    // The count equals the size of the enumeration, so a new operation without a case fails here.
    ASSERT_EQ(std::size(kOperations), 27u);
    for (const OperationCase& c : kOperations)
        EXPECT_EQ(ConvertedLine("TActionOperation", OperationProps(c.props)), LineWith(c.fields))
            << static_cast<int>(c.operation);
}

TEST(OperationAction, EachLineReadsBackToItsOperation) {
    TKestrumFile file;
    for (const OperationCase& c : kOperations) {
        const std::string line = LineWith(c.fields);
        auto op = ReadLine<TActionOperation>(line, file);
        EXPECT_EQ(op->Operation, c.operation) << line;
        // Write must give back the identical line, so Init has to restore everything that Write
        // derives.
        EXPECT_EQ(op->Write(file), line) << static_cast<int>(c.operation);
    }
}

TEST(OperationAction, InitReadsByGroup) {
    TKestrumFile file;
    // "Num of rows" with a small "r" (the filler) does not read "$0105".
    auto row = ReadLine<TActionOperation>(
        LineWith({{"$0269", "6"}, {"$0097", "1"}, {"$0105", "Out"}}), file);
    EXPECT_EQ(row->Operation, Op::otRow);
    EXPECT_EQ(row->Operator1, "Num of rows");
    EXPECT_EQ(row->SendResultTo, "");

    auto text = ReadLine<TActionOperation>(
        LineWith({{"$0269", "3"}, {"$0035", "1"}, {"$0036", "Left"}, {"$0037", "0"}}), file);
    EXPECT_EQ(text->Operation, Op::otText);
    EXPECT_EQ(text->Operator1, "Left");
    // The text branch reads the start from "$0040", which kNewLine holds as 1.
    EXPECT_EQ(text->TextStart, 1);

    // The flags decide over the number.
    EXPECT_EQ(
        ReadLine<TActionOperation>(LineWith({{"$0269", "2"}, {"$0183", "1"}}), file)->Operation,
        Op::otTranslate);
    // The catch-all flag without an element word gives otNone.
    EXPECT_EQ(ReadLine<TActionOperation>(LineWith({{"$0269", "11"}}), file)->Operation, Op::otNone);
    // "$0234" keeps what was read so far.
    EXPECT_EQ(
        ReadLine<TActionOperation>(LineWith({{"$0269", "2"}, {"$0037", "0"}}) + "$02341", file)
            ->Operation,
        Op::otMath);
    // Numbers outside the list read as otNone; a malformed one as 0.
    EXPECT_EQ(ReadLine<TActionOperation>("C|Mathematical 1|$026999", file)->Operation, Op::otNone);
    EXPECT_EQ(ReadLine<TActionOperation>("C|Mathematical 1|$0269x", file)->Operation, Op::otNone);
    // The copy flag makes Init read the text position, and the malformed start throws.
    EXPECT_THROW(ReadLine<TActionOperation>("C|Mathematical 1|$00391|$0040x|$00410", file),
                 EConvertError);

    // The regular expression and the export keep their operation and values.
    auto regex = ReadLine<TActionOperation>(LineWith(kOperations[17].fields), file);
    EXPECT_EQ(regex->Operation, Op::otRegEx);
    EXPECT_EQ(regex->Expression, "^[0-9]+$");
    auto exported = ReadLine<TActionOperation>(LineWith(kOperations[26].fields), file);
    EXPECT_EQ(exported->Operation, Op::otExport);
    EXPECT_EQ(exported->TableName, "Items");
    EXPECT_TRUE(exported->ExportWithHeader);
    EXPECT_TRUE(exported->Overwrite);
}

// Reads form text through the class registry, and every reader message becomes a test failure.
std::unique_ptr<TKestrumFile> ReadApp(const Lines& props) {
    auto file = std::make_unique<TKestrumFile>();
    StringsToComponent(*file, AppText("TActionOperation", OperationProps(props)),
                       MakeAppClassRegistry(), [](const std::string& m) {
                           ADD_FAILURE() << m;
                           return true;
                       });
    return file;
}

const TActionOperation& OnlyOperation(const TKestrumFile& file) {
    // A first action of any other class throws std::bad_cast.
    return dynamic_cast<const TActionOperation&>(file.Actions(0));
}

TEST(OperationAction, LegacySettersApplyInTextOrder) {
    struct Case {
        Lines props;
        Op operation;
    };
    // SetActionOperation and SetIsExpression overwrite Operation when they run, so their order in
    // the text decides the result. "Nothing" and False leave otMath alone.
    const Case cases[] = {
        {{"Operation = otMath", "ActionOperation = 'Hide'"}, Op::otHide},
        {{"ActionOperation = 'Hide'", "Operation = otMath"}, Op::otMath},
        {{"Operation = otMath", "ActionOperation = 'Nothing'"}, Op::otMath},
        {{"Operation = otMath", "ActionOperation = 'TextColor'"}, Op::otSetTextColor},
        {{"Operation = otMath", "IsExpression = True"}, Op::otExpression},
        {{"IsExpression = True", "Operation = otMath"}, Op::otMath},
        {{"Operation = otMath", "IsExpression = False"}, Op::otMath},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnlyOperation(*ReadApp(c.props)).Operation, c.operation) << c.props[0];
}

TEST(OperationAction, LegacyPropertiesAreNeverWritten) {
    auto file =
        ReadApp({"ActionOperation = 'Color'", "UseRowActionValue = True", "RowActionValue = 'R'",
                 "RowStaticValue = 'S'", "IsExpression = False", "Color = clRed"});
    const TActionOperation& op = OnlyOperation(*file);
    EXPECT_EQ(op.Operation, Op::otSetColor);
    EXPECT_TRUE(op.UseActionValue3);
    EXPECT_EQ(op.ActionValue3, "R");
    EXPECT_EQ(op.StaticValue3, "S");
    Lines text;
    ComponentToStrings(*file, text);
    std::string all;
    for (const std::string& line : text)
        all += line + "\n";
    // No written property may contain "Row", so none of the older names of the third value comes
    // back.
    EXPECT_EQ(all.find("Row"), std::string::npos) << all;
    EXPECT_EQ(all.find("ActionOperation ="), std::string::npos) << all;
    EXPECT_EQ(all.find("IsExpression"), std::string::npos) << all;
    EXPECT_NE(all.find("UseActionValue3 = True\n"), std::string::npos) << all;
    EXPECT_NE(all.find("ActionValue3 = 'R'\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Color = clRed\n"), std::string::npos) << all;
}

TEST(OperationAction, StoringRulesOfFormText) {
    struct Case {
        Lines props;
        const char* property;
        bool stored;
    };
    // Each case checks whether "Name = " appears in the written text. The row cases show that only
    // a capital R in "Num of Rows" stores the result target, and the last case shows Operation is
    // written even at otNone.
    const Case cases[] = {
        {{"Operation = otMath", "SendResultTo = 'X'"}, "SendResultTo", true},
        {{"Operation = otHide", "SendResultTo = 'X'"}, "SendResultTo", false},
        {{"Operation = otTranslate", "SendResultTo = 'X'"}, "SendResultTo", false},
        {{"Operation = otTable", "Operator1 = 'Delete'", "SendResultTo = 'X'"},
         "SendResultTo",
         false},
        {{"Operation = otTable", "Operator1 = 'Export'", "SendResultTo = 'X'"},
         "SendResultTo",
         true},
        {{"Operation = otRow", "Operator1 = 'Num of rows'", "SendResultTo = 'X'"},
         "SendResultTo",
         false},
        {{"Operation = otRow", "Operator1 = 'Num of Rows'", "SendResultTo = 'X'"},
         "SendResultTo",
         true},
        {{"Operation = otText", "Operator1 = 'Add'"}, "TextStart", false},
        {{"Operation = otText", "Operator1 = 'Delete'"}, "TextStart", true},
        {{"Operation = otTextCopy"}, "TextFrom", true},
        {{"Operation = otMath"}, "Color", false},
        {{"Operation = otSetTextColor"}, "Color", true},
        {{"Operation = otExport"}, "Overwrite", true},
        {{"Operation = otTable", "Operator1 = 'Export'"}, "ExportWithHeader", true},
        {{"Operation = otTable"}, "ExportWithHeader", false},
        {{"Operation = otRegEx", "Expression = 'x'"}, "Expression", true},
        {{"Operation = otMath", "Expression = 'x'"}, "Expression", false},
        {{"Operation = otNone"}, "Operation", true},
    };
    for (const Case& c : cases) {
        Lines text;
        ComponentToStrings(*ReadApp(c.props), text);
        bool found = std::any_of(text.begin(), text.end(), [&](const std::string& l) {
            return l.find(std::string(c.property) + " = ") != std::string::npos;
        });
        EXPECT_EQ(found, c.stored) << c.props[0] << " " << c.property;
    }
}

TEST(OperationAction, AssignNeverRerunsTheLegacySetter) {
    // ActionOperation comes first, so the later Operation = otMath overrides the Hide word in the
    // source.
    auto file = ReadApp({"ActionOperation = 'Hide'", "Operation = otMath", "Operator1 = '-'"});
    const TActionOperation& source = OnlyOperation(*file);
    ASSERT_EQ(source.Operation, Op::otMath);
    TActionOperation copy;
    copy.Assign(source);
    // Assign must not run SetActionOperation, or the copy would turn into otHide.
    EXPECT_EQ(copy.Operation, Op::otMath);
    EXPECT_EQ(copy.Operator1, "-");
    EXPECT_EQ(copy.ActionOperation(), "Hide");
    EXPECT_EQ(copy.ActionName(), "Calc");

    // A colour word travels with the copy, and with it the colour rule.
    auto colored = ReadApp({"ActionOperation = 'Color'", "Operation = otNone"});
    copy.Assign(OnlyOperation(*colored));
    EXPECT_EQ(copy.Operation, Op::otNone);
    // Operation stays otNone, but the copied word "Color" alone makes StoresColor true.
    EXPECT_TRUE(copy.StoresColor());
}

TEST(OperationAction, DesignHooks) {
    TActionOperation op;
    op.SetActionName("Calc");
    // The argument is ignored; only the action's own name is taken.
    op.AddedBehind(op);
    EXPECT_EQ(op.SendResultTo, "Calc");
    EXPECT_FALSE(op.References("Calc")); // its own name in SendResultTo
    op.SendResultTo = "Out.Value";
    EXPECT_TRUE(op.References("Out"));
    op.ActionToOperateOn = "Field1;Field2";
    // A list entry matches whatever its case.
    EXPECT_TRUE(op.References("field2")); // a list entry, ignoring case
    op.SetActionOperation("Nothing");
    EXPECT_FALSE(op.References("field2"));
    // Once the list lookup is switched off, only the whole-word search, which respects case, still
    // matches.
    EXPECT_TRUE(op.References("Field2")); // still a whole word
    op.Expression = "Qty * 2";
    EXPECT_TRUE(op.References("Qty"));
    Lines values;
    op.GetValues(values);
    EXPECT_EQ(values, Lines{"Calc"});
    EXPECT_TRUE(op.Next());
}

} // namespace
} // namespace ferro

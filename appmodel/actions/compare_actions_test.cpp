/*
 * Tests the comparison, dialog and hold actions end to end. Form-text properties must convert to
 * the expected terminal lines, and those lines must read back and write out unchanged. Init must
 * apply its defaults and fallbacks, form text must keep only what the storing rules allow, and the
 * design hooks must fill jumps and report references. The kLines table feeds both the conversion
 * test and the round-trip test.
 */
#include "appmodel/actions/compare_actions.h"
#include "appmodel/actions/logic_test_support.h"
#include "appmodel/actions/operation_action.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace logictest;

// One row holds a label for failure messages, the class to create, its form-text property lines
// and the expected terminal line.
struct LineCase {
    const char* what;
    const char* className;
    Lines props;
    std::string line;
};

// Each expected line starts with name and identifier, then "Input data|Output data" under the
// file's default settings, then the coded fields in Write order. Unset booleans still appear, as
// in $00500, and StopOnError shows its default true as $02531.
const LineCase kLines[] = {
    {"numeric comparison",
     "TActionCompare",
     {"ActionName = 'Cmp'", "ActionId = 'Comparison 1'", "UseActionValue1 = True",
      "ActionValue1 = 'Qty'", "StaticValue2 = '10'", "CompareNumeric = True",
      "NumericOperator = '>='", "GoToTrue = 'Big'", "GoToFalse = 'Small'"},
     "Cmp|Comparison 1|Input data|Output data|$02670|$00451|$0046|$0047Qty|$00481|$0049>=|$00500|"
     "$0051=|$00520|$005310|$0054|$01670|$0168|$0055Big|$0056Small|$02170|$02531|$0241|$0266|"},
    // Expression and Cases stay on their line: CR LF becomes a blank.
    {"switch with an expression",
     "TActionCompare",
     {"ActionName = 'Sw'", "ActionId = 'Comparison 2'", "CompareType = ctSwitch",
      "IsExpression = True", "Expression = 'Qty > 1 and'#13#10'Qty < 9'",
      "Cases = '1=One'#13#10'2=Two'", "StopOnError = False", "GoToError = 'E'",
      "IgnoreErrors = True"},
     "Sw|Comparison 2|Input data|Output data|$02671|$00450|$0046|$0047|$00480|$0049=|$00500|"
     "$0051=|$00520|$0053|$0054|$01671|$0168Qty > 1 and Qty < 9|$0055|$0056|$02171|$02530|"
     "$0241E|$02661=One 2=Two|"},
    {"dialog",
     "TActionDialog",
     {"ActionName = 'Ask'", "ActionId = 'Dialog 1'", "StaticValue = 'Sure?'",
      "DialogType = dtYesNo", "GoToTrue = 'Yes'", "GoToFalse = 'No'"},
     "Ask|Dialog 1|Input data|Output data|$00450|$0046Sure?|$0047|$02572|$0055Yes|$0056No|"},
    {"dialog with a value",
     "TActionDialog",
     {"ActionName = 'Ask'", "ActionId = 'Dialog 2'", "UseActionValue = True", "ActionValue = 'Msg'",
      "DialogType = dtOk"},
     "Ask|Dialog 2|Input data|Output data|$00451|$0046|$0047Msg|$02570|$0055|$0056|"},
    {"hold", "TActionHold", {"ActionName = 'Wait'", "ActionId = 'Holde 1'"}, "Wait|Holde 1"},
};

TEST(CompareActions, EachClassConvertsToItsLine) {
    for (const LineCase& c : kLines)
        EXPECT_EQ(ConvertedLine(c.className, c.props), c.line) << c.what;
}

// With Ver3Compatible False the input and output fields drop out of the dialog line; the hold line
// has none in either case.
TEST(CompareActions, LinesWithoutVer3Compatible) {
    EXPECT_EQ(ConvertedLine("TActionDialog", {"ActionName = 'D'", "ActionId = 'Dialog 1'"},
                            {"Ver3Compatible = False"}),
              "D|Dialog 1|$00450|$0046|$0047|$02570|$0055|$0056|");
    EXPECT_EQ(ConvertedLine("TActionHold", {"ActionName = 'H'", "ActionId = 'Holde 1'"},
                            {"Ver3Compatible = True"}),
              "H|Holde 1");
}

// Each expected line is read into its own class and written again, so Init and Write must agree
// field for field; Expression and Cases already hold blanks in place of line breaks, so they come
// back unchanged.
TEST(CompareActions, LinesReadBackToThemselves) {
    TKestrumFile file;
    for (const LineCase& c : kLines) {
        std::string written;
        if (std::string(c.className) == "TActionCompare")
            written = ReadLine<TActionCompare>(c.line, file)->Write(file);
        else if (std::string(c.className) == "TActionDialog")
            written = ReadLine<TActionDialog>(c.line, file)->Write(file);
        else
            written = ReadLine<TActionHold>(c.line, file)->Write(file);
        EXPECT_EQ(written, c.line) << c.what;
    }
}

TEST(CompareActions, CompareInit) {
    TKestrumFile file;
    auto cmp = ReadLine<TActionCompare>(kLines[0].line, file);
    EXPECT_EQ(cmp->CompareType, TCompareType::ctIf);
    EXPECT_TRUE(cmp->CompareNumeric);
    EXPECT_EQ(cmp->NumericOperator, ">=");
    EXPECT_EQ(cmp->ActionValue1, "Qty");
    auto sw = ReadLine<TActionCompare>(kLines[1].line, file);
    EXPECT_EQ(sw->CompareType, TCompareType::ctSwitch);
    EXPECT_EQ(sw->Cases, "1=One 2=Two");
    EXPECT_FALSE(sw->StopOnError);

    // Absent operators read empty, not "="; a malformed or unknown type is
    // ctIf.
    auto bare = ReadLine<TActionCompare>("C|Comparison 1|$0267x", file);
    EXPECT_EQ(bare->NumericOperator, "");
    EXPECT_EQ(bare->TextOperator, "");
    EXPECT_EQ(bare->CompareType, TCompareType::ctIf);
    EXPECT_TRUE(bare->StopOnError);
    // 7 lies outside the two compare types, so it falls back to ctIf.
    EXPECT_EQ(ReadLine<TActionCompare>("C|Comparison 1|$02677", file)->CompareType,
              TCompareType::ctIf);
}

TEST(CompareActions, DialogInit) {
    TKestrumFile file;
    auto ask = ReadLine<TActionDialog>(kLines[2].line, file);
    EXPECT_EQ(ask->DialogType, TDialogType::dtYesNo);
    EXPECT_EQ(ask->StaticValue, "Sure?");
    EXPECT_EQ(ask->GoToFalse, "No");
    // A missing or unknown type gives the type of a new dialog.
    EXPECT_EQ(ReadLine<TActionDialog>("D|Dialog 1", file)->DialogType, TDialogType::dtOk);
    // 9 is beyond the six dialog types and reads as dtOk, 5 is the sixth type, dtInput, and the
    // trailing x in the next line makes the number malformed, which throws.
    EXPECT_EQ(ReadLine<TActionDialog>("D|Dialog 1|$02579", file)->DialogType, TDialogType::dtOk);
    EXPECT_EQ(ReadLine<TActionDialog>("D|Dialog 1|$02575", file)->DialogType, TDialogType::dtInput);
    EXPECT_THROW(ReadLine<TActionDialog>("D|Dialog 1|$02571x", file), EConvertError);
}

TEST(CompareActions, StoringRulesOfFormText) {
    TKestrumFile file;
    // The comparison is added to the file so that ComponentToStrings writes it with the file's
    // form text.
    auto& cmp = static_cast<TActionCompare&>(file.AddAction(std::make_unique<TActionCompare>()));
    cmp.GoToTrue = "T";
    cmp.Cases = "1=a";
    cmp.CompareNumeric = true;
    Lines text;
    ComponentToStrings(file, text);
    auto has = [&](const std::string& s) {
        return std::any_of(text.begin(), text.end(),
                           [&](const std::string& l) { return l.find(s) != std::string::npos; });
    };
    EXPECT_TRUE(has("GoToTrue = 'T'"));
    // NumericOperator is written with its initial "=" because CompareNumeric is on; TextOperator
    // is left out because CompareText is off.
    EXPECT_TRUE(has("NumericOperator = '='"));
    EXPECT_FALSE(has("TextOperator"));
    EXPECT_FALSE(has("Cases"));
    EXPECT_FALSE(has("CompareType")); // the default
    cmp.CompareType = TCompareType::ctSwitch;
    text.clear();
    ComponentToStrings(file, text);
    // Switching to ctSwitch reverses the storing rules: Cases is now written, while GoToTrue and
    // the ctIf switches and operators are left out even though they still hold values.
    EXPECT_TRUE(has("CompareType = ctSwitch"));
    EXPECT_TRUE(has("Cases = '1=a'"));
    EXPECT_FALSE(has("GoToTrue"));
    EXPECT_FALSE(has("CompareNumeric"));
    EXPECT_FALSE(has("NumericOperator"));

    // The dialog's type has no default: always written.
    auto& dialog = static_cast<TActionDialog&>(file.AddAction(std::make_unique<TActionDialog>()));
    dialog.ActionValue = "v";
    text.clear();
    ComponentToStrings(file, text);
    EXPECT_TRUE(has("DialogType = dtOk"));
    EXPECT_TRUE(has("ActionValue = 'v'"));
}

TEST(CompareActions, DesignHooks) {
    TKestrumFile file;
    auto& op = file.AddAction(std::make_unique<TActionOperation>());
    op.SetActionName("Sum");
    auto& cmp = static_cast<TActionCompare&>(file.AddAction(std::make_unique<TActionCompare>()));
    file.AddAction(std::make_unique<TActionHold>()).SetActionName("Wait");
    // The comparison sits at index 1 behind the operation at 0, so AddedBehind copies the
    // operation's name and AfterAdded(1) fills the empty jumps with the hold action at index 2.
    cmp.AddedBehind(op);
    EXPECT_EQ(cmp.ActionValue1, "Sum");
    cmp.AfterAdded(1);
    EXPECT_EQ(cmp.GoToTrue, "Wait");
    EXPECT_FALSE(cmp.References("Sum")); // UseActionValue1 is off
    cmp.UseActionValue1 = true;
    EXPECT_TRUE(cmp.References("Sum"));
    cmp.Expression = "Qty+1";
    EXPECT_TRUE(cmp.References("Qty"));
    // The expression lookup needs a whole word: "Qty" matches "Qty+1" but "Qt" does not.
    EXPECT_FALSE(cmp.References("Qt"));
    EXPECT_FALSE(cmp.Next());

    TActionDialog dialog;
    dialog.SetActionName("Ask");
    dialog.StaticValue = "Sure?";
    Lines values;
    dialog.GetValues(values);
    EXPECT_EQ(values, Lines{"Ask"});
    EXPECT_EQ(dialog.AdditionalInfo(), "Sure?");
    dialog.GoToFalse = "Wait.Value";
    // Wait is found in the dotted jump target "Wait.Value".
    EXPECT_TRUE(dialog.References("Wait"));
    EXPECT_FALSE(TActionHold().Next());
}

} // namespace
} // namespace ferro

/*
 * Checks the search action's conversion from form-file text to its action line for each of its
 * four forms, then reads those lines back through Init. The kForms table drives both directions:
 * ConvertedLine turns each case's property lines into a line, ReadLine feeds that line to a fresh
 * action, and Write must give the same line again. Further tests cover the fallbacks for missing
 * codes, the letter run of the split list, which properties form-file text stores, Assign, and the
 * design hooks that the editor calls.
 */
#include "appmodel/actions/logic_test_support.h"
#include "appmodel/actions/search_action.h"
#include "shared/text/string_utils.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace logictest;

// Two result fields shared by the plain and file cases. In the line each becomes four entries
// after '$0027': the enabled flag as 1 or 0, the display name, NAN for the empty action name, and
// the local name. Together they give '1;Code;NAN;C;0;Qty;NAN;Q'.
const Lines kTwoFields = {
    "Fields = <",
    "  item",
    "    Enabled = True",
    "    DisplayName = 'Code'",
    "    LocalName = 'C'",
    "  end",
    "  item",
    "    Enabled = False",
    "    DisplayName = 'Qty'",
    "    LocalName = 'Q'",
    "  end>",
};

// Takes a by value and appends b, so kTwoFields can follow a case's own properties without either
// list changing.
Lines With(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of kForms: a label for failure output, the property lines of the object block, and the
// exact line expected from them.
struct FormCase {
    const char* form;
    Lines props;
    std::string line;
};

// One case per form of the line, with the choice between forms.
const FormCase kForms[] = {
    {"plain",
     With({"ActionName = 'Find'", "ActionId = 'Search 1'", "TableName = 'Items'",
           "SearchFields.Strings = (", "  'Code'", "  'Name')", "GoToTrue = 'Found'",
           "GoToFalse = 'Missing'", "UseActionValue = True", "ActionValue = 'Scan'",
           "StaticValue = 'x'", "UseScript = True", "Script = 'a'#13#10'b || c'"},
          kTwoFields),
     "Find|Search 1|Input data|Output data|$0071Items|$0073x|$00741|$0075Scan|$0076Code;Name|"
     "$0077Found|$0078Missing|$00890|$00271;Code;NAN;C;0;Qty;NAN;Q|$01100|$01131|$02290|$01140|"
     "$0115a b ++ c|$01661|$01800|$02170|$02531|$0245|$0116"},
    {"multi-search",
     {"ActionName = 'Find'", "ActionId = 'Search 2'", "TableName = 'Items'", "MultiSearch = True",
      "StaticValue1 = 'a'", "StaticValue2 = 'b'", "UseActionValue2 = True",
      "ActionValue2 = 'Scan.Code'", "MultiSearchFunction = 'Greater'", "CreateIfNotFound = True",
      "UseScript = True", "CustomFields = True", "Script = 's'", "ShowDialog = False",
      "StopOnError = False", "GoToError = 'Err'"},
     "Find|Search 2|Input data|Output data|$0071Items|$0073a|$0106b|$00740|$01071|$0075|"
     "$0108Scan.Code|$0109Greater|$0076|$0077|$0078|$00891|$0027|$01101|$01130|$01141|$02291|"
     "$0115|$01660|$01800|$02170|$02530|$0245Err|$0116s"},
    {"file (before multi-search)",
     With({"ActionName = 'Find'", "ActionId = 'Search 3'", "TableName = 'Items'", "GoToTrue = 'T'",
           "MultiSearch = True", "Files = True", "ShowDialogLocal = True", "IgnoreErrors = True"},
          kTwoFields),
     "Find|Search 3|Input data|Output data|$01103|$00271;Code;NAN;C;0;Qty;NAN;Q|$0077T|$0078|"
     "$02171|$02531|$0245|$01801"},
    {"split (before file and multi-search)",
     {"ActionName = 'Cut'", "ActionId = 'Search 4'", "MultiSearch = True", "Files = True",
      "Split = True", "SplitValue = 'Scan'", "SplitFields = <", "  item", "    Name = 'Lot'",
      "    Separator = '-'", "    Dec = True", "  end", "  item", "    Name = 'Qty'",
      "    Delete = True", "  end", "  item", "    Name = 'Rest'", "  end>"},
     "Cut|Search 4|Input data|Output data|$01102|"
     "$0111A\x01Lot\x01-\x01"
     "1\x01"
     "0\x01"
     "B\x01Qty\x01\x01"
     "0\x01"
     "1\x01"
     "C\x01Rest\x01\x01"
     "0\x01"
     "0|$0112Scan|$02170|$02531|$0245|$01800"},
};

// The number after '$0110' names the chosen form as in LineForm: 0 plain, 1 multi, 3 file, 2
// split. The file and split cases also set MultiSearch, and the split case sets Files too, so this
// pins the order Form picks in.
TEST(SearchAction, EachFormConvertsToItsLine) {
    for (const FormCase& c : kForms)
        EXPECT_EQ(ConvertedLine("TActionSearch", c.props), c.line) << c.form;
}

// With Ver3Compatible off, the 'Input data|Output data' pair leaves the head. A split action with
// nothing else set still writes empty '$0111' and '$0112' fields.
TEST(SearchAction, WithoutVer3CompatibleNoFixedPair) {
    EXPECT_EQ(ConvertedLine("TActionSearch",
                            {"ActionName = 'S'", "ActionId = 'Search 1'", "Split = True"},
                            {"Ver3Compatible = False"}),
              "S|Search 1|$01102|$0111|$0112|$02170|$02531|$0245|$01800");
}

// Write after Init must reproduce every case byte for byte. This includes the file form, whose
// line carries no multi-search entry.
TEST(SearchAction, EachLineReadsBackToItself) {
    TKestrumFile file;
    for (const FormCase& c : kForms) {
        auto action = ReadLine<TActionSearch>(c.line, file);
        EXPECT_EQ(action->Write(file), c.line) << c.form;
    }
}

TEST(SearchAction, InitRestoresEachForm) {
    TKestrumFile file;
    auto plain = ReadLine<TActionSearch>(kForms[0].line, file);
    EXPECT_EQ(plain->Form(), TActionSearch::LineForm::Plain);
    EXPECT_EQ(plain->TableName, "Items");
    EXPECT_EQ(plain->SearchFields, (Lines{"Code", "Name"}));
    EXPECT_TRUE(plain->UseActionValue);
    EXPECT_EQ(plain->ActionValue, "Scan");
    EXPECT_TRUE(plain->UseScript);
    // The property text held a CR LF pair and '||'. The line turned them into one space and '++',
    // because '|' separates the fields. Init keeps that text as it is and does not restore the
    // original.
    EXPECT_EQ(plain->Script, "a b ++ c"); // read back flattened
    ASSERT_EQ(plain->Fields.Count(), 2);
    EXPECT_TRUE(plain->Fields.Items(0).Enabled);
    EXPECT_EQ(plain->Fields.Items(1).DisplayName, "Qty");
    EXPECT_EQ(plain->Fields.Items(1).LocalName, "Q");
    // The NAN entry of the field list reads back as an empty action name.
    EXPECT_EQ(plain->Fields.Items(1).ActionName, "");

    auto multi = ReadLine<TActionSearch>(kForms[1].line, file);
    EXPECT_TRUE(multi->MultiSearch);
    EXPECT_EQ(multi->MultiSearchFunction, "Greater");
    EXPECT_TRUE(multi->UseActionValue2);
    EXPECT_FALSE(multi->ShowDialog);
    EXPECT_FALSE(multi->StopOnError);
    EXPECT_EQ(multi->GoToError, "Err");

    // The file form reads back as the file form with its result fields.
    auto files = ReadLine<TActionSearch>(kForms[2].line, file);
    EXPECT_TRUE(files->Files);
    // The file-form line lacks the '$0089' entry, which is 0 in the plain line and 1 in the
    // multi-search line. So MultiSearch reads back false, even though the text that produced the
    // line set it.
    EXPECT_FALSE(files->MultiSearch);
    EXPECT_FALSE(files->Split);
    EXPECT_EQ(files->Fields.Count(), 2);

    auto split = ReadLine<TActionSearch>(kForms[3].line, file);
    EXPECT_TRUE(split->Split);
    EXPECT_EQ(split->SplitValue, "Scan");
    ASSERT_EQ(split->SplitFields.Count(), 3);
    EXPECT_EQ(split->SplitFields.Items(0).Separator, "-");
    EXPECT_TRUE(split->SplitFields.Items(0).Dec);
    EXPECT_TRUE(split->SplitFields.Items(1).Delete);
    // The split line has no '$0027' entry, so no result fields are read.
    EXPECT_EQ(split->Fields.Count(), 0);
}

TEST(SearchAction, InitDefaults) {
    TKestrumFile file;
    // No codes at all: the initial values, except the multi-search function.
    auto bare = ReadLine<TActionSearch>("S|Search 1", file);
    EXPECT_TRUE(bare->ShowDialog);
    EXPECT_TRUE(bare->StopOnError);
    EXPECT_EQ(bare->Form(), TActionSearch::LineForm::Plain);

    auto multi = ReadLine<TActionSearch>("S|Search 1|$01101", file);
    EXPECT_EQ(multi->MultiSearchFunction, ""); // absent: empty, not "Equal"
    // An empty "$0166" keeps ShowDialog; only "1" sets it.
    EXPECT_TRUE(ReadLine<TActionSearch>("S|Search 1|$0166", file)->ShowDialog);
    // 'x' also clears ShowDialog, so any non-empty value other than '1' reads as false. The six
    // entries after '$0027' hold one whole group of four, and the two left over are ignored.
    EXPECT_FALSE(ReadLine<TActionSearch>("S|Search 1|$0166x", file)->ShowDialog);
    // Incomplete groups of entries are dropped.
    EXPECT_EQ(ReadLine<TActionSearch>("S|Search 1|$00271;A;NAN;a;1;B", file)->Fields.Count(), 1);
    // A form number that does not parse throws EConvertError instead of falling back.
    EXPECT_THROW(ReadLine<TActionSearch>("S|Search 1|$0110x", file), EConvertError);
}

// The list holds five entries per split field: a letter, Name, Separator, then Dec and Delete as 1
// or 0. The letter is the character whose code is 65 plus the field's index, so field 26 gets '['
// and field 63 gets code 128. Codes from 128 up are written as two UTF-8 bytes, which keeps the
// whole list valid UTF-8.
TEST(SearchAction, SplitLettersRunOnAsCharacters) {
    TActionSearch search;
    for (int i = 0; i < 101; ++i)
        search.SplitFields.Add().Name = "p";
    std::vector<std::string> entries = GetList(search.SplitList(), '\x01');
    ASSERT_EQ(entries.size(), 505u);
    EXPECT_EQ(entries[0], "A");
    EXPECT_EQ(entries[5], "B");
    EXPECT_EQ(entries[25 * 5], "Z");
    EXPECT_EQ(entries[26 * 5], "[");         // the character after "Z"
    EXPECT_EQ(entries[63 * 5], "\xC2\x80");  // code 128
    EXPECT_EQ(entries[100 * 5], "\xC2\xA5"); // code 165
    EXPECT_TRUE(IsValidUtf8(search.SplitList()));
}

// A new action's text leaves out ActionValue, SplitFields, MultiSearchFunction, GoToError and
// ShowDialog, but writes Fields even when it is empty. All four of the checked properties appear
// once MultiSearch, Split and UseActionValue are set and StopOnError is cleared.
TEST(SearchAction, StoringRulesOfFormText) {
    // Values that only a form uses are left out of form-file text.
    TKestrumFile file;
    auto& search = static_cast<TActionSearch&>(file.AddAction(std::make_unique<TActionSearch>()));
    search.ActionValue = "v";
    search.SplitFields.Add().Name = "x";
    search.GoToError = "E";
    Lines text;
    ComponentToStrings(file, text);
    // Looks for s as a substring of any line of text. It captures text by reference, so after text
    // is refilled it sees the second conversion.
    auto has = [&](const std::string& s) {
        return std::any_of(text.begin(), text.end(),
                           [&](const std::string& l) { return l.find(s) != std::string::npos; });
    };
    EXPECT_FALSE(has("ActionValue"));
    EXPECT_FALSE(has("SplitFields"));
    EXPECT_FALSE(has("MultiSearchFunction"));
    EXPECT_FALSE(has("GoToError"));
    EXPECT_FALSE(has("ShowDialog"));
    EXPECT_TRUE(has("Fields = <>"));
    search.MultiSearch = search.Split = search.UseActionValue = true;
    search.StopOnError = false;
    text.clear();
    ComponentToStrings(file, text);
    EXPECT_TRUE(has("MultiSearchFunction = 'Equal'"));
    EXPECT_TRUE(has("SplitFields = <"));
    EXPECT_TRUE(has("ActionValue = 'v'"));
    EXPECT_TRUE(has("GoToError = 'E'"));
}

// Assign must copy the plain properties and build new field and split items instead of sharing
// them. The differing item addresses check the second part.
TEST(SearchAction, AssignCopiesEveryPropertyAndItem) {
    TKestrumFile file;
    auto source = ReadLine<TActionSearch>(kForms[1].line, file);
    source->Fields.Add().DisplayName = "Code";
    source->SplitFields.Add().Name = "Lot";
    TActionSearch copy;
    copy.Assign(*source);
    EXPECT_EQ(copy.Write(file), source->Write(file));
    EXPECT_EQ(copy.MultiSearchFunction, "Greater");
    ASSERT_EQ(copy.Fields.Count(), 1);
    EXPECT_NE(&copy.Fields.Items(0), &source->Fields.Items(0));
    EXPECT_EQ(copy.SplitFields.Items(0).Name, "Lot");
}

// AfterAdded(0) points both branches at the action after position 0, here 'Next'. Find matches
// 'item' although only the table name 'Items' holds it, and with a different case. References sees
// a bracketed name in the script and a branch target, but not the table name. GetValues lists
// NumOfRows, then only the enabled result fields, each behind the action name. InitNew copies the
// file's error screen into GoToError.
TEST(SearchAction, DesignHooks) {
    TKestrumFile file;
    auto& search = static_cast<TActionSearch&>(file.AddAction(std::make_unique<TActionSearch>()));
    file.AddAction(std::make_unique<TActionSearch>()).SetActionName("Next");
    search.SetActionName("Find");
    search.AfterAdded(0);
    EXPECT_EQ(search.GoToTrue, "Next");
    EXPECT_EQ(search.GoToFalse, "Next");
    EXPECT_FALSE(search.Next());
    search.TableName = "Items";
    search.Script = "x [Scan] y";
    EXPECT_TRUE(search.Find("item"));
    EXPECT_TRUE(search.References("Scan"));
    EXPECT_TRUE(search.References("Next"));
    EXPECT_FALSE(search.References("Items"));
    search.Fields.Add().DisplayName = "Code";
    search.Fields.Items(0).Enabled = true;
    search.Fields.Add().DisplayName = "Off";
    Lines values;
    search.GetValues(values);
    EXPECT_EQ(values, (Lines{"Find.NumOfRows", "Find.Code"}));
    EXPECT_EQ(search.AdditionalInfo(), "Items");
    search.Files = true;
    EXPECT_EQ(search.AdditionalInfo(), "Files");
    search.MultiSearch = true;
    EXPECT_TRUE(search.IsMultisearch());
    file.ErrorScreen = "Oops";
    search.InitNew(file);
    EXPECT_EQ(search.GoToError, "Oops");
}

} // namespace
} // namespace ferro

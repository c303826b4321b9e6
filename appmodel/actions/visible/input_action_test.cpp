/*
 * Checks the input action's conversions: form text to line and back for sample actions, every
 * input type surviving a write and a read, the defaults and errors of reading malformed lines, and
 * which properties the form text stores or omits. It also checks the small hooks such as InitNew,
 * GetValues and AdditionalInfo.
 */
#include "appmodel/actions/visible/action_line_test_support.h"
#include "appmodel/actions/visible/input_action.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::CheckLineCases;
using test::FormTextOf;
using test::LineCase;
using test::Lines;
using test::ReadLine;

// Each case gives a name, the form-text lines of one action and the exact line it must produce.
// After the name, the id and the "Input data|Output data" head come the geometry fields: Left 1,
// Top 2, Height 3 and Width 4 give "$00011", "$00022", "$00033" and "$00044". The default clBlack
// colours appear as -16777216, and clWhite as -1.
const LineCase kInputCases[] = {
    // Multiline = True overrides the type that came before it.
    {"Multiline",
     {"ActionName = 'In'", "ActionId = 'Barcode Textbox 1'", "Left = 1", "Top = 2", "Width = 4",
      "Height = 3", "MinCharacters = 1", "MaxCharacters = 1000", "InputType = itDate",
      "Multiline = True"},
     "In|Barcode Textbox 1|Input data|Output data|$00011|$00022|$00033|$00044|$0005-16777216|"
     "$00060|$0182|$00070|$0008-16777216|$00090|$00100|$00110|$00121000|$00131|$0014|$0015|"
     "$00160|$00170|$00700|$00800|$01160|$01170|$0118|$01640|$0165|$01230|$01240|$01270|$01320|"
     "$02500|$0137Nothing|$01451|$01590|$01550|$0158|$01910|$02320|$01870|$01880|$02640|$01780"},
    {"Alpha",
     {"ActionName = 'A'", "ActionId = 'Barcode Textbox 2'", "InputType = itAlpha"},
     "A|Barcode Textbox 2|Input data|Output data|$00010|$00020|$00030|$00040|$0005-16777216|"
     "$00060|$0182|$00070|$0008-16777216|$00090|$00100|$00111|$00120|$00130|$0014|$0015|$00160|"
     "$00170|$00700|$00800|$01160|$01170|$0118|$01640|$0165|$01230|$01240|$01270|$01320|$02500|"
     "$0137Nothing|$01450|$01590|$01550|$0158|$01910|$02320|$01870|$01880|$02640|$01780"},
    // Targets and entries go out whatever their flags and the type say.
    {"DropDownEverythingSet",
     {"ActionName = 'Dd'",
      "ActionId = 'Barcode Textbox 3'",
      "Left = 0",
      "Top = 0",
      "Width = 120",
      "Height = 25",
      "Transparent = True",
      "Color = clWhite",
      "TextColor = clBlack",
      "TextSize = 10",
      "TextName = 'N'",
      "TextBold = True",
      "Alignment = taCenter",
      "ClearData = True",
      "EnableScanner = True",
      "MinCharacters = 2",
      "MaxCharacters = 20",
      "AutoNext = True",
      "InputType = itDropDown",
      "DeleteBegin = 2",
      "DeleteEnd = 3",
      "RequiredPrefix = 'P'",
      "RequiredPostfix = 'Q'",
      "CheckInput = True",
      "ChangeGotoEnabled = True",
      "ChangeGoto = 'C'",
      "MissmatchGotoEnabled = True",
      "MissmatchGoto = 'M'",
      "IsPassword = True",
      "IsButton = True",
      "ReadOnly = True",
      "CheckGroup = 4",
      "DropDown = 'a;b'",
      "UseSystemFormat = True",
      "Async = True",
      "UpperCase = True",
      "KeepAspect = True",
      "Anchor = anTop",
      "RoundCorners = True"},
     "Dd|Barcode Textbox 3|Input data|Output data|$00010|$00020|$000325|$0004120|$0005-1|"
     "$000610|$0182N|$00071|$0008-16777216|$00090|$00100|$00110|$001220|$00132|$0014P|$0015Q|"
     "$00162|$00173|$00701|$00802|$01161|$01171|$0118M|$01641|$0165C|$01231|$01241|$01271|"
     "$01321|$02501|$0137DropDown|$01450|$01591|$01554|$0158a;b|$01911|$02321|$01871|$01884|"
     "$02641|$01781"},
    {"TargetsWithoutFlags",
     {"ActionName = 'T'", "ActionId = 'Barcode Textbox 4'", "ChangeGoto = 'C'",
      "MissmatchGoto = 'M'", "DropDown = 'x'", "InputType = itNumeric"},
     "T|Barcode Textbox 4|Input data|Output data|$00010|$00020|$00030|$00040|$0005-16777216|"
     "$00060|$0182|$00070|$0008-16777216|$00090|$00101|$00110|$00120|$00130|$0014|$0015|$00160|"
     "$00170|$00700|$00800|$01160|$01170|$0118M|$01640|$0165C|$01230|$01240|$01270|$01320|"
     "$02500|$0137Nothing|$01450|$01590|$01550|$0158x|$01910|$02320|$01870|$01880|$02640|$01780"},
};

// Runs every case under the class name given, from form text to line and from the line back.
TEST(InputAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionInput>("TActionInput", kInputCases);
}

// Writes each enumerator and reads it back; the loop relies on kInputTypeNames listing all twelve
// in enumeration order.
TEST(InputAction, EveryInputTypeReadsBack) {
    TKestrumFile file;
    for (std::size_t i = 0; i < std::size(kInputTypeNames); ++i) {
        TActionInput input;
        input.InputType = static_cast<TInputType>(i);
        SCOPED_TRACE(kInputTypeNames[i]);
        EXPECT_EQ(ReadLine<TActionInput>(file, input.Write(file))->InputType, input.InputType);
    }
    // Hand-written lines for the precedence in ReadInputType. A matching type text beats the
    // multi-line flag, a text in the wrong case is ignored, alpha beats numeric, and a zero
    // "$0009" alone still ends at itAlphaNumeric.
    const struct {
        const char* line;
        TInputType type;
    } cases[] = {
        {"I|Barcode Textbox 1|$0137Signature|$01451", TInputType::itSignature},
        {"I|Barcode Textbox 1|$0137date|$00111", TInputType::itAlpha}, // exact compare
        {"I|Barcode Textbox 1|$00111|$00101", TInputType::itAlpha},
        {"I|Barcode Textbox 1|$00090|$00101", TInputType::itNumeric},
        {"I|Barcode Textbox 1|$00090", TInputType::itAlphaNumeric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ReadLine<TActionInput>(file, c.line)->InputType, c.type);
    }
}

// A line without limits reads them as -1, unlike the 1000 and 1 of InitNew. The test expects
// "$0016x" and an empty "$0017" to give 0.
TEST(InputAction, ReadDefaultsAndFailures) {
    TKestrumFile file;
    auto read = ReadLine<TActionInput>(file, "I|Barcode Textbox 1|$0016x|$0017");
    EXPECT_EQ(read->MaxCharacters, -1); // not 1000
    EXPECT_EQ(read->MinCharacters, -1);
    EXPECT_EQ(read->CheckGroup, -1);
    EXPECT_EQ(read->DeleteBegin, 0); // malformed: 0
    EXPECT_EQ(read->DeleteEnd, 0);
    EXPECT_EQ(read->Alignment, TAlignment::taLeftJustify);
    // Each of these lines must make reading throw EConvertError: a non-number or empty limit, a
    // lone sign for the check group and a fraction for the alignment.
    for (const char* bad : {"I|B|$0012x", "I|B|$0013", "I|B|$0155-", "I|B|$00801.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ReadLine<TActionInput>(file, bad), EConvertError);
    }
}

// With the flags off and a plain type, the goto targets, drop-down entries, VoiceRecognition and
// Multiline must all be absent from the form text. Turning on both flags and the drop-down type
// brings the three values back.
TEST(InputAction, FormTextStoresWhatApplies) {
    TActionInput input;
    input.ChangeGoto = "C";
    input.MissmatchGoto = "M";
    input.DropDown = "a;b";
    input.VoiceRecognition = true;
    auto has = [](const Lines& text, const std::string& what) {
        return std::any_of(text.begin(), text.end(),
                           [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    Lines text = FormTextOf(input);
    for (const char* absent :
         {"ChangeGoto =", "MissmatchGoto =", "DropDown =", "Voice", "Multiline"})
        EXPECT_FALSE(has(text, absent)) << absent;
    input.ChangeGotoEnabled = true;
    input.MissmatchGotoEnabled = true;
    input.InputType = TInputType::itDropDown;
    text = FormTextOf(input);
    for (const char* present : {"ChangeGoto = 'C'", "MissmatchGoto = 'M'", "DropDown = 'a;b'"})
        EXPECT_TRUE(has(text, present)) << present;

    // Older text: VoiceRecognition is held; Multiline False changes nothing.
    TKestrumFile file;
    // Reads older form text through StringsToComponent and collects every message its callback
    // receives; none is expected, so the legacy properties are accepted without complaint.
    const Lines messages = [&] {
        Lines m;
        StringsToComponent(file,
                           test::FormApp({test::ActionBlock(
                               "TActionInput", {"InputType = itTime", "VoiceRecognition = True",
                                                "Multiline = False"})}),
                           MakeAppClassRegistry(), [&](const std::string& x) {
                               m.push_back(x);
                               return true;
                           });
        return m;
    }();
    EXPECT_EQ(messages, Lines());
    // The first action of the file is the one just read.
    auto& read = static_cast<TActionInput&>(file.Actions(0));
    EXPECT_TRUE(read.VoiceRecognition);
    // "Multiline = False" left the earlier itTime in place.
    EXPECT_EQ(read.InputType, TInputType::itTime);
}

// InitNew must set the limits to 1000 and 1, the check group to 0, and the file's default size and
// colours.
TEST(InputAction, Hooks) {
    TKestrumFile file;
    TActionInput input;
    input.SetActionName("Qty");
    input.InitNew(file);
    EXPECT_EQ(input.MaxCharacters, 1000);
    EXPECT_EQ(input.MinCharacters, 1);
    EXPECT_EQ(input.CheckGroup, 0);
    EXPECT_EQ(input.Width(), 120);
    EXPECT_EQ(input.Height(), 25);
    EXPECT_EQ(input.Color, clWhite);
    EXPECT_EQ(input.TextColor, clBlack);
    Lines values;
    input.GetValues(values);
    EXPECT_EQ(values, (Lines{"Qty"}));
    EXPECT_FALSE(input.Next());
    input.ChangeGoto = "Next";
    // A ChangeGoto target alone does not count as a reference to that name.
    EXPECT_FALSE(input.References("Next"));
    // AdditionalInfo texts, including those that differ from the "$0137" type text.
    const struct {
        TInputType type;
        const char* info;
    } infos[] = {{TInputType::itAlphaNumeric, "AlphaNumeric"},
                 {TInputType::itNumbersOnly, "NumericOnly"},
                 {TInputType::itSignature, "SIgnature"},
                 {TInputType::itMultiline, "Multiline"}};
    for (const auto& i : infos) {
        input.InputType = i.type;
        EXPECT_EQ(input.AdditionalInfo(), i.info);
    }
    EXPECT_EQ(input.BaseName(), "Barcode Textbox ");
    EXPECT_EQ(input.GetImageIndex(), 2);
}

} // namespace
} // namespace ferro

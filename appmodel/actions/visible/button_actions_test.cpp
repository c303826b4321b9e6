/*
 * Checks the button and go-to actions. Each case's form-file text must convert to its exact line,
 * both with and without the input/output pair, and the line read back must give the same action
 * and line again. Further tests cover the fallbacks of reading, which properties form-file text
 * stores, and the InitNew, translation, summary and reference hooks.
 */
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/visible/action_line_test_support.h"
#include "appmodel/actions/visible/button_actions.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::ActionBlock;
using test::CheckLineCases;
using test::FormTextOf;
using test::LineCase;
using test::Lines;
using test::ReadLine;

// Geometry goes out as Left, Top, Height and Width under '$0001' to '$0004', so Height 40 sits
// under '$0003' and Width 100 under '$0004'. Unset colors, text size and strings still produce
// fields, because Write emits every code. EverythingSet's rewritten line differs only by the empty
// hint.
const LineCase kButtonCases[] = {
    // An ActionValue that does not apply still goes out under "$0075".
    {"CaptionAndTarget",
     {"ActionName = 'Ok'", "ActionId = 'Button 1'", "Left = 10", "Top = 20", "Width = 100",
      "Height = 40", "Text = 'OK'", "ActionValue = 'Qty'", "GoToAction = 'Menu'"},
     "Ok|Button 1|Input data|Output data|$000110|$000220|$000340|$0004100|$0005-16777216|$00060|"
     "$0182|$00070|$0008-16777216|$00802|$0018OK|$0019Menu|$0128|$02260|$0227|$01270|$01400|"
     "$01610|$00740|$0075Qty|$01780|$01870|$02320|$0270|$0272|$0271|$01880"},
    // The hint is written but not read back.
    {"EverythingSet",
     {"ActionName = 'Go'",
      "ActionId = 'Button 2'",
      "Left = 1",
      "Top = 2",
      "Width = 4",
      "Height = 3",
      "Transparent = True",
      "StyleName = 'Big'",
      "Alignment = taRightJustify",
      "Color = clRed",
      "Text = 'Go'",
      "UseActionValue = True",
      "ActionValue = 'V'",
      "TextName = 'Large'",
      "TextBold = True",
      "TextColor = clWhite",
      "TextSize = 14",
      "BackgroundImage = 'b.png'",
      "UseBackgroundImageAction = True",
      "BackgroundImageAction = 'Img'",
      "GoToAction = 'Next'",
      "GotoValueOfAction = True",
      "ValidateScreen = True",
      "Async = True",
      "KeepAspect = True",
      "Anchor = anBiottomRight",
      "RoundCorners = True",
      "Value = 'val'",
      "SendTo = 'Target'",
      "Hint = 'hint'"},
     "Go|Button 2|Input data|Output data|$00011|$00022|$00033|$00044|$0005-65536|$000614|"
     "$0182Large|$00071|$0008-1|$00801|$0018Go|$0019Next|$0128b.png|$02261|$0227Img|$01271|"
     "$01401|$01611|$00741|$0075V|$01781|$01871|$02321|$0270val|$0272hint|$0271Target|$01888",
     "Go|Button 2|Input data|Output data|$00011|$00022|$00033|$00044|$0005-65536|$000614|"
     "$0182Large|$00071|$0008-1|$00801|$0018Go|$0019Next|$0128b.png|$02261|$0227Img|$01271|"
     "$01401|$01611|$00741|$0075V|$01781|$01871|$02321|$0270val|$0272|$0271Target|$01888"},
};

// CheckLineCases also compares the form text of the read-back action with that of the converted
// file. For EverythingSet it checks the rewritten line instead.
TEST(ButtonAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionButton>("TActionButton", kButtonCases);
}

TEST(ButtonAction, ReadingFallsBackWhereTheLineIsSilent) {
    TKestrumFile file;
    auto read = ReadLine<TActionButton>(file, "B|Button 1|$0272hint|$00803|$018812");
    EXPECT_EQ(read->Hint, "");
    EXPECT_EQ(read->Alignment, TAlignment::taCenter); // 3 is no alignment
    EXPECT_EQ(read->Anchor, TAnchor::anCenter);       // 12 is no anchor
    // Absent geometry and text size read as -1, not the 0 that a new button has.
    EXPECT_EQ(read->Left(), -1);
    EXPECT_EQ(read->TextSize, -1);
    EXPECT_EQ(read->Color, clBlack);
    // What was read can be written as form-file text again.
    Lines text;
    EXPECT_NO_THROW(text = FormTextOf(*read));
    EXPECT_EQ(ReadLine<TActionButton>(file, "B|Button 1")->Alignment, TAlignment::taCenter);

    // An empty or non-numeric value under a numeric or color code throws EConvertError. Only a
    // code that is absent falls back.
    for (const char* bad : {"B|Button 1|$0006x", "B|Button 1|$0005red", "B|Button 1|$0188x",
                            "B|Button 1|$0001", "B|Button 1|$0080c"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ReadLine<TActionButton>(file, bad), EConvertError);
    }
}

// Properties declared without a Default appear even at zero or false, while empty strings do not.
// ActionValue and SendTo stay out until UseActionValue is true and Value is non-empty.
TEST(ButtonAction, FormTextStoresWhatApplies) {
    TActionButton button;
    button.ActionValue = "Qty";
    button.SendTo = "There";
    const Lines bare = FormTextOf(button);
    for (const std::string& line : bare) {
        EXPECT_EQ(line.find("ActionValue"), std::string::npos);
        EXPECT_EQ(line.find("SendTo"), std::string::npos);
    }
    EXPECT_EQ(bare, (Lines{"object TActionButton", "  Left = 0", "  Top = 0", "  Width = 0",
                           "  Height = 0", "  Transparent = False", "  Alignment = taCenter",
                           "  Color = clBlack", "  TextBold = False", "  TextColor = clBlack",
                           "  TextSize = 0", "end"}));
    button.UseActionValue = true;
    button.Value = "1";
    const Lines full = FormTextOf(button);
    EXPECT_NE(std::find(full.begin(), full.end(), "  ActionValue = 'Qty'"), full.end());
    EXPECT_NE(std::find(full.begin(), full.end(), "  SendTo = 'There'"), full.end());
}

TEST(ButtonAction, Hooks) {
    TKestrumFile file;
    file.Defaults.Button.TextName = "Default";
    file.Defaults.Button.Transparent = true;
    file.Defaults.Button.RoundCorners = true;
    auto& menu = static_cast<TActionScreen&>(file.AddAction(std::make_unique<TActionScreen>()));
    menu.SetActionName("Menu");
    auto& button = static_cast<TActionButton&>(file.AddAction(std::make_unique<TActionButton>()));
    button.SetActionName("Ok");
    button.InitNew(file);
    // After InitNew the button is 120 by 40. The other values come from the file's button
    // defaults, though TextName stays empty even though the defaults give one.
    EXPECT_EQ(button.Width(), 120);
    EXPECT_EQ(button.Height(), 40);
    EXPECT_EQ(button.TextName(), "");
    EXPECT_EQ(button.Alignment, TAlignment::taCenter);
    EXPECT_EQ(button.TextSize, 12);
    EXPECT_EQ(button.Color, 0x6E007F);
    EXPECT_EQ(button.TextColor, clWhite);
    EXPECT_TRUE(button.TextBold);
    EXPECT_TRUE(button.Transparent());
    EXPECT_TRUE(button.RoundCorners);
    EXPECT_EQ(button.Text, "Ok");

    Lines sl;
    button.GetTranslationText(sl);
    // The entry joins 'Menu', the screen action added before the button, with the action name and
    // the text, separated by '|'.
    EXPECT_EQ(sl, (Lines{"Menu|Ok|Ok"}));
    EXPECT_EQ(button.AdditionalInfo(), "Ok");
    button.Text.clear();
    button.BackgroundImage = "pic.png";
    EXPECT_EQ(button.AdditionalInfo(), "pic.png");
    button.BackgroundImage.clear();
    EXPECT_EQ(button.AdditionalInfo(), "");

    button.GoToAction = "Next";
    button.ActionValue = "Scan.Code";
    EXPECT_TRUE(button.References("Next"));
    EXPECT_FALSE(button.References("Scan")); // the value does not apply
    button.UseActionValue = true;
    EXPECT_TRUE(button.References("Scan"));
    // 'Sc' is only a prefix of 'Scan', so it does not count as a reference.
    EXPECT_FALSE(button.References("Sc"));
    EXPECT_TRUE(button.Next());
    EXPECT_EQ(button.BaseName(), "Button ");
    EXPECT_EQ(button.GetImageIndex(), 1);
}

// ---- The go-to action ----

const LineCase kGoToCases[] = {
    {"ToMenu",
     {"ActionName = 'G'", "ActionId = 'Gotod 1'", "GoToAction = 'Menu'"},
     "G|Gotod 1|Menu|$01620|$02140|"},
    {"ValueLoop",
     {"ActionName = 'L'", "ActionId = 'Gotod 2'", "GoToAction = 'Target'",
      "GotoValueOfAction = True", "Loop = True"},
     "L|Gotod 2|Target|$01621|$02141|"},
    {"NoTarget", {"ActionName = 'N'", "ActionId = 'Gotod 3'"}, "N|Gotod 3||$01620|$02140|"},
};

// False here because the go-to line never carries the pair, so turning Ver3Compatible off must
// leave the line unchanged.
TEST(GoToAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionGoTo>("TActionGoTo", kGoToCases, false);
}

TEST(GoToAction, ReadingAndHooks) {
    TKestrumFile file;
    // The third field is the target, whatever it holds.
    EXPECT_EQ(ReadLine<TActionGoTo>(file, "G|Gotod 1|$01621|$02141")->GoToAction, "$01621");
    EXPECT_THROW(ReadLine<TActionGoTo>(file, "G|Gotod 1"), EListError);

    TActionGoTo go;
    go.GoToAction = "Menu.Value";
    EXPECT_FALSE(go.Next());
    // 'Menu.Value' refers to 'Menu', the part before the dot.
    EXPECT_TRUE(go.References("Menu"));
    EXPECT_EQ(go.AdditionalInfo(), "Menu.Value");
    go.GotoValueOfAction = true;
    EXPECT_EQ(go.AdditionalInfo(), "");
    EXPECT_EQ(go.BaseName(), "Gotod ");
    EXPECT_EQ(go.GetImageIndex(), 8);
    // A new go-to action stores nothing, since its flags sit at their Default and its target is
    // empty.
    EXPECT_EQ(FormTextOf(TActionGoTo()), (Lines{"object TActionGoTo", "end"}));
}

} // namespace
} // namespace ferro

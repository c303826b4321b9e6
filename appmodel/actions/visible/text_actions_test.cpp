/*
 * Checks the text and output actions against fixed lines through the shared CheckLineCases helper:
 * each case's form text must write the expected line, and that line must read back. Further tests
 * cover how reading falls back when a code is missing or out of range. Others cover the InitNew,
 * translation, References and naming hooks. The rest cover rules every visible action shares: the
 * "Default" text name, a redraw only when transparency changes, and Resize's rounding and range
 * check.
 */
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/visible/action_line_test_support.h"
#include "appmodel/actions/visible/text_actions.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace ferro {
namespace {

using test::CheckLineCases;
using test::FormTextOf;
using test::LineCase;
using test::Lines;
using test::ReadLine;

// Each case pairs form-text property lines with the exact stored line they must write; Caption's
// Width 240 and Height 25 appear as $000325|$0004240, and the colours it never sets are still
// written.
const LineCase kTextCases[] = {
    // "Default" as a text name is read as the empty name.
    {"Caption",
     {"ActionName = 'Title'", "ActionId = 'Label1'", "Left = 0", "Top = 0", "Width = 240",
      "Height = 25", "Text = 'Hello'", "TextName = 'Default'"},
     "Title|Label1|Input data|Output data|$00010|$00020|$000325|$0004240|$0005-16777216|$00060|"
     "$0182|$00070|$0008-16777216|$0018Hello|$00800|$01270|$0128|$02260|$0227|$01870|$02320|"
     "$01880"},
    {"EverythingSet",
     {"ActionName = 'T2'",
      "ActionId = 'Label2'",
      "Left = 5",
      "Top = 6",
      "Width = 8",
      "Height = 7",
      "Transparent = True",
      "Alignment = taCenter",
      "Color = clWhite",
      "Text = 'Hi'",
      "TextName = 'Small'",
      "TextBold = True",
      "TextColor = clRed",
      "TextSize = 9",
      "BackgroundImage = 'i.png'",
      "UseBackgroundImageAction = True",
      "BackgroundImageAction = 'Pic'",
      "KeepAspect = True",
      "Anchor = anTopLeft",
      "RoundCorners = True"},
     "T2|Label2|Input data|Output data|$00015|$00026|$00037|$00048|$0005-1|$00069|$0182Small|"
     "$00071|$0008-65536|$0018Hi|$00802|$01271|$0128i.png|$02261|$0227Pic|$01871|$02321|$01881"},
};

TEST(TextAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionText>("TActionText", kTextCases);
}

// In EverythingElse, taRightJustify is written as $00801 and anRight as $01887, 7 being anRight's
// place in TAnchor.
const LineCase kOutputCases[] = {
    // ShowAsImage goes out twice.
    {"AsImage",
     {"ActionName = 'Out'", "ActionId = 'OutBox 1'", "Left = 1", "Top = 2", "Width = 4",
      "Height = 3", "ValueFrom = 'Scan'", "ShowAsImage = True"},
     "Out|OutBox 1|Input data|Output data|$00011|$00022|$00033|$00044|$0005-16777216|$00060|"
     "$0182|$00070|$0008-16777216|$0020Scan|$00211|$00800|$01270|$01411|$01600|$01420|$01810|"
     "$02070|$02220|$02620|$02630|$01870|$02320|$02390|$01880"},
    {"EverythingElse",
     {"ActionName = 'O2'",
      "ActionId = 'OutBox 2'",
      "Left = 0",
      "Top = 0",
      "Width = 0",
      "Height = 0",
      "Transparent = True",
      "Alignment = taRightJustify",
      "Color = clBlack",
      "TextName = 'N'",
      "TextBold = True",
      "TextColor = clWhite",
      "TextSize = 11",
      "Html = True",
      "Bar = True",
      "HBar = True",
      "BatteryLevel = True",
      "WifiStrength = True",
      "ShowAsVideo = True",
      "SystemViewer = True",
      "KeepAspect = True",
      "Anchor = anRight",
      "RoundCorners = True",
      "KeepAspectOfValue = True"},
     "O2|OutBox 2|Input data|Output data|$00010|$00020|$00030|$00040|$0005-16777216|$000611|"
     "$0182N|$00071|$0008-1|$0020|$00210|$00801|$01271|$01410|$01601|$01421|$01811|$02071|"
     "$02221|$02621|$02631|$01871|$02321|$02391|$01887"},
};

TEST(OutputAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionOutput>("TActionOutput", kOutputCases);
}

// Alignment 3 lies outside 0 to 2 and falls back to taLeftJustify, anchor 255 gives anCenter, and
// the missing $0002 leaves Top at -1.
TEST(TextAndOutput, ReadingFallsBackWhereTheLineIsSilent) {
    TKestrumFile file;
    auto text = ReadLine<TActionText>(file, "T|Label1|$00803|$0188255");
    EXPECT_EQ(text->Alignment, TAlignment::taLeftJustify);
    EXPECT_EQ(text->Anchor, TAnchor::anCenter);
    EXPECT_EQ(text->Top(), -1);
    // Only "$0141" decides.
    auto output = ReadLine<TActionOutput>(file, "O|OutBox 1|$00211|$01410");
    EXPECT_FALSE(output->ShowAsImage);
    EXPECT_TRUE(ReadLine<TActionOutput>(file, "O|OutBox 1|$01411")->ShowAsImage);
    EXPECT_EQ(ReadLine<TActionOutput>(file, "O|OutBox 1")->Alignment, TAlignment::taLeftJustify);
    // A value that is not an integer raises EConvertError instead of taking the default: a bare
    // minus for TextColor, a leading blank for Width.
    EXPECT_THROW(ReadLine<TActionOutput>(file, "O|OutBox 1|$0008-"), EConvertError);
    EXPECT_THROW(ReadLine<TActionText>(file, "T|Label1|$0004 1"), EConvertError);
}

// InitNew copies the action name into Text and takes size, text name and colours from
// Defaults.Text; Width 120 is that default's own initial value.
TEST(TextAndOutput, Hooks) {
    TKestrumFile file;
    file.Defaults.Text.TextName = "Caption";
    auto& text = static_cast<TActionText&>(file.AddAction(std::make_unique<TActionText>()));
    text.SetActionName("Title");
    text.RoundCorners = true;
    text.InitNew(file);
    EXPECT_EQ(text.Width(), 120);
    EXPECT_EQ(text.Height(), 25);
    EXPECT_EQ(text.TextName(), "Caption");
    EXPECT_EQ(text.TextColor, clWhite);
    EXPECT_TRUE(text.RoundCorners); // left alone
    EXPECT_EQ(text.Text, "Title");
    EXPECT_EQ(text.AdditionalInfo(), "Title");
    Lines sl;
    text.GetTranslationText(sl);
    EXPECT_EQ(sl, (Lines{"|Title|Title"})); // the default screen has no name
    // Translate replaces Text itself, so the next Write carries the new word under $0018.
    text.Translate("Titel");
    EXPECT_NE(text.Write(file).find("|$0018Titel|"), std::string::npos);
    EXPECT_FALSE(text.References("Title"));
    EXPECT_EQ(text.BaseName(), "Label");
    EXPECT_EQ(text.GetImageIndex(), 0);

    // Defaults.Output gives white text on black and an empty text name.
    auto& output = static_cast<TActionOutput&>(file.AddAction(std::make_unique<TActionOutput>()));
    output.SetActionName("Out");
    output.InitNew(file);
    EXPECT_EQ(output.Color, clBlack);
    EXPECT_EQ(output.TextColor, clWhite);
    EXPECT_EQ(output.TextName(), "");
    output.ValueFrom = "Scan.Code";
    EXPECT_TRUE(output.References("Scan"));
    EXPECT_FALSE(output.References("Scan.C"));
    EXPECT_EQ(output.AdditionalInfo(), "Scan.Code");
    // The output action offers nothing to translate, even after Translate is called.
    output.Translate("x");
    sl.clear();
    output.GetTranslationText(sl);
    EXPECT_TRUE(sl.empty());
    EXPECT_EQ(output.BaseName(), "OutBox ");
    EXPECT_EQ(output.GetImageIndex(), 3);
}

// ---- The rules of every visible action ----

void Place(TKestrumVisibleAction& action, int left, int top, int width, int height) {
    action.SetLeft(left);
    action.SetTop(top);
    action.SetWidth(width);
    action.SetHeight(height);
}

// Counts calls to the redraw hook so a test can see when SetTransparent asks for one.
class TRedrawCounter : public PublishedClass<TRedrawCounter, TActionText> {
public:
    static ClassDecl Published() { return {"TRedrawCounter", {}}; }
    void InvalidateVisibleControl() override { ++redraws; }
    int redraws = 0;
};

// Only the exact "Default" is replaced. Of true, true and false, the second true equals the stored
// value and is skipped.
TEST(VisibleAction, TextNameAndTransparency) {
    TRedrawCounter text;
    text.SetTextName("Default");
    EXPECT_EQ(text.TextName(), "");
    text.SetTextName("default");
    EXPECT_EQ(text.TextName(), "default");
    text.SetTransparent(true);
    text.SetTransparent(true);
    text.SetTransparent(false);
    EXPECT_EQ(text.redraws, 2); // only changes redraw
}

// Starting from Left 3, Top 2, Width 5 and Height 7 with factor 1.5, the halves 4.5 and 10.5 round
// down to the even 4 and 10, while 7.5 rounds up to 8; the factor -1 then makes Top and Height
// negative.
TEST(VisibleAction, ResizeRoundsHalvesToEven) {
    TActionText text;
    Place(text, 3, 2, 5, 7);
    text.Resize(1.5, 1.5);
    EXPECT_EQ(text.Left(), 4);    // 4.5
    EXPECT_EQ(text.Width(), 8);   // 7.5
    EXPECT_EQ(text.Top(), 3);     // 3
    EXPECT_EQ(text.Height(), 10); // 10.5
    text.Resize(0.5, -1);
    EXPECT_EQ(text.Left(), 2);
    EXPECT_EQ(text.Width(), 4);
    EXPECT_EQ(text.Top(), -3);
    EXPECT_EQ(text.Height(), -10);
}

// Top 2 times 1e10 exceeds the 32-bit range, infinity does too, and NaN fails both range
// comparisons; the check runs before any setter, so all four values stay as placed.
TEST(VisibleAction, ResizeOutOfRangeChangesNothing) {
    for (double factor : {1e10, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(factor);
        TActionText text;
        Place(text, 3, 2, 5, 7);
        EXPECT_THROW(text.Resize(1, factor), ERangeError);
        EXPECT_EQ(text.Left(), 3);
        EXPECT_EQ(text.Top(), 2);
        EXPECT_EQ(text.Width(), 5);
        EXPECT_EQ(text.Height(), 7);
    }
    TActionText zero;
    EXPECT_NO_THROW(zero.Resize(1e300, 1e300)); // 0 stays 0
}

} // namespace
} // namespace ferro

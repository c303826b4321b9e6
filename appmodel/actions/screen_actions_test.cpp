/*
 * Checks the screen and save actions against the line format of the terminal program and the form
 * text of the design tool, and checks the link between a screen action and its preview panel. Line
 * cases pair form text with the line it should give, and that same line is read back. Other tests
 * read hand-made lines to see which defaults survive missing or malformed values. The preview
 * tests use a panel that counts its repaints, so each SetScreen, InvalidateScreen and destruction
 * can be traced by number.
 */
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/visible/action_line_test_support.h"
#include "appmodel/actions/visible/screen_preview.h"
#include "shared/forms/form_text_reader.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::ActionBlock;
using test::CheckLineCases;
using test::ConvertedLine;
using test::FormApp;
using test::FormTextOf;
using test::LineCase;
using test::Lines;
using test::ReadLine;

// Each case gives a name, the form text properties to set and the expected line. The second case
// moves every property off its default, including a negative Top, so each value shows up in the
// line.
const LineCase kScreenCases[] = {
    {"MenuScreen",
     {"ActionName = 'Menu'", "ActionId = 'Newscreen 1'", "Width = 240", "Height = 320"},
     "Menu|Newscreen 1|$00011|$00020|$00030|$0004|$0005|$00060|$02510|$00070|$01300|$0128|"
     "$02260|$0227|$01460|$01470|$01480|$0149320|$0150240"},
    {"EverythingSet",
     {"ActionName = 'Pop'", "ActionId = 'Newscreen 2'", "BackgroundImage = 'bg.png'",
      "UseBackgroundImageAction = True", "BackgroundImageAction = 'Pic'", "NewScreen = False",
      "NewKes = True", "KesFile = 'other.kesx'", "FreeEdits = True", "ClearData = True",
      "Hidden = True", "ClearCache = True", "StartProgramPath = True", "ProgramPath = 'C:\\x.exe'",
      "Popup = True", "Left = 5", "Top = -6", "Width = 100", "Height = 50"},
     "Pop|Newscreen 2|$00010|$00021|$00031|$0004other.kesx|$0005C:\\x.exe|$00061|$02511|$00071|"
     "$01301|$0128bg.png|$02261|$0227Pic|$01461|$01475|$0148-6|$014950|$0150100"},
};

TEST(ScreenAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionScreen>("TActionScreen", kScreenCases, false);
}

TEST(ScreenAction, ReadDefaultsDifferFromANewScreen) {
    // The file's size is set apart from the members' zero defaults, so the checks below can tell
    // that a read screen without a size takes the file's size.
    TKestrumFile file;
    file.Width = 480;
    file.Height = 800;
    auto read = ReadLine<TActionScreen>(file, "S|Newscreen 1|$0147x|$0148|$01460");
    EXPECT_FALSE(read->NewScreen); // a new screen starts with True
    EXPECT_EQ(read->Width, 480);   // the file's size stands in
    EXPECT_EQ(read->Height, 800);
    EXPECT_EQ(read->Left, 0); // a malformed number keeps the default
    EXPECT_EQ(read->Top, 0);
    EXPECT_TRUE(TActionScreen().NewScreen);
}

// InitNew resets a position set beforehand (Left 4 becomes 0) and takes the file's 320 by 240
// size; the class constants of both actions are checked alongside.
TEST(ScreenAction, ClassConstantsAndNewScreen) {
    TKestrumFile file;
    file.Width = 320;
    file.Height = 240;
    TActionScreen screen;
    screen.Left = 4;
    screen.InitNew(file);
    EXPECT_EQ(screen.Left, 0);
    EXPECT_EQ(screen.Width, 320);
    EXPECT_EQ(screen.Height, 240);
    EXPECT_EQ(screen.BaseName(), "Newscreen ");
    EXPECT_EQ(screen.GetImageIndex(), 5);
    TActionSave save;
    EXPECT_EQ(save.BaseName(), "Files ");
    EXPECT_EQ(save.GetImageIndex(), 10);
}

// ---- The default screen and GetScreen ----

TEST(ScreenAction, NewFileHasADefaultScreenInNoList) {
    // A new file owns a default screen before any action is added; it has no container and is not
    // counted among the actions.
    TKestrumFile file;
    auto* screen = dynamic_cast<TActionScreen*>(file.DefaultScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(file.ActionsCount(), 0);
    EXPECT_EQ(screen->Container(), nullptr);
    EXPECT_TRUE(screen->NewScreen);
    EXPECT_EQ(screen->ActionName(), "");

    // GetScreen walks back to the nearest screen action before the action. An action with none
    // before it, and a screen action itself, resolves to the default screen, so menu gives the
    // default screen while save gives menu.
    TKestrumAction& before = file.AddAction(std::make_unique<TActionSave>());
    TKestrumAction& menu = file.AddAction(std::make_unique<TActionScreen>());
    TKestrumAction& save = file.AddAction(std::make_unique<TActionSave>());
    EXPECT_EQ(before.GetScreen(), screen);
    EXPECT_EQ(menu.GetScreen(), screen);
    EXPECT_EQ(save.GetScreen(), &menu);
    EXPECT_EQ(file.ActionsCount(), 3);
}

// ---- The preview panel ----

class TCountingPanel : public TKestrumScreen {
public:
    // Counting the calls lets the tests trace every repaint that SetScreen and InvalidateScreen
    // cause.
    void Invalidate() override { ++repaints; }
    int repaints = 0;
};

TEST(ScreenPreview, NewPanelLooksAsTheDesignToolExpects) {
    TKestrumScreen panel;
    EXPECT_EQ(panel.Color, 0x111111);
    EXPECT_FALSE(panel.ParentBackground);
    EXPECT_FALSE(panel.ParentColor);
    EXPECT_EQ(panel.Screen(), nullptr);
}

// Each SetScreen call repaints once, including the call with nullptr, so with one InvalidateScreen
// in between the count runs 1, 2, 3, 4.
TEST(ScreenPreview, SetScreenLinksBothWaysAndRepaints) {
    TActionScreen first;
    TActionScreen second;
    TCountingPanel panel;
    panel.SetScreen(&first);
    EXPECT_EQ(panel.Screen(), &first);
    EXPECT_EQ(first.VisibleScreen(), &panel);
    EXPECT_EQ(panel.repaints, 1);
    first.InvalidateScreen();
    EXPECT_EQ(panel.repaints, 2);

    // The screen shown before forgets the panel.
    panel.SetScreen(&second);
    EXPECT_EQ(first.VisibleScreen(), nullptr);
    EXPECT_EQ(second.VisibleScreen(), &panel);
    first.InvalidateScreen(); // reaches nothing
    EXPECT_EQ(panel.repaints, 3);

    panel.SetScreen(nullptr);
    EXPECT_EQ(second.VisibleScreen(), nullptr);
    EXPECT_EQ(panel.Screen(), nullptr);
    EXPECT_EQ(panel.repaints, 4);
}

// Giving a screen to a second panel clears the first panel's link. Panel one keeps the single
// repaint from its own SetScreen, while panel two counts its SetScreen plus the InvalidateScreen.
TEST(ScreenPreview, AScreenTakenOverLeavesTheOtherPanel) {
    TActionScreen screen;
    TCountingPanel one;
    TCountingPanel two;
    one.SetScreen(&screen);
    two.SetScreen(&screen);
    EXPECT_EQ(one.Screen(), nullptr);
    EXPECT_EQ(screen.VisibleScreen(), &two);
    screen.InvalidateScreen();
    EXPECT_EQ(one.repaints, 1);
    EXPECT_EQ(two.repaints, 2);
}

// Destroying either the screen or the panel clears the pointer held by the other side, so later
// calls here do not touch the freed object.
TEST(ScreenPreview, FreeingEitherSideUnlinksTheOther) {
    TCountingPanel panel;
    {
        auto screen = std::make_unique<TActionScreen>();
        panel.SetScreen(screen.get());
    }
    EXPECT_EQ(panel.Screen(), nullptr);

    TActionScreen screen;
    {
        TCountingPanel gone;
        gone.SetScreen(&screen);
    }
    EXPECT_EQ(screen.VisibleScreen(), nullptr);
    screen.InvalidateScreen(); // must not reach the freed panel

    // A screen freed with its app file.
    {
        // Resetting the file destroys both the listed screen and its default screen, and each
        // destruction clears the panel showing it.
        auto file = std::make_unique<TKestrumFile>();
        auto& listed =
            static_cast<TActionScreen&>(file->AddAction(std::make_unique<TActionScreen>()));
        panel.SetScreen(&listed);
        TCountingPanel other;
        other.SetScreen(static_cast<TActionScreen*>(file->DefaultScreen()));
        file.reset();
        EXPECT_EQ(other.Screen(), nullptr);
    }
    EXPECT_EQ(panel.Screen(), nullptr);
}

// ---- The save action ----

const Lines kThreeFields = {
    "Fields = <",
    "  item",
    "    Enabled = True",
    "    DisplayName = 'Qty'",
    "    LocalName = 'qty'",
    "    ActionName = 'InQty'",
    "  end",
    "  item",
    "    Enabled = False",
    "    DisplayName = 'Name'",
    "    LocalName = 'name'",
    "    ActionName = 'InName'",
    "  end",
    "  item",
    "    Enabled = True",
    "    DisplayName = 'X'",
    "    LocalName = 'x'",
    "    ActionName = 'InX'",
    "  end>",
};

// Takes the first list by value and appends the second, leaving the caller's lists unchanged.
Lines Concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Serves both as the expected line and as input to read back. The script's "||" appears as "++"
// and its line break as a space, and reading keeps that form.
const std::string kUpdateLine =
    "Upd|Files 2|Input data|Output data|$0023T|$00850|$00861|$0087Key|$01101|$0027|$01511|"
    "$01660|$02171|$02530|$0078Err|$02191|$0220a ++ b c";

// The ThreeFields line lists the disabled field too, each field as enabled flag, display name,
// action name and local name.
const LineCase kSaveCases[] = {
    {"ThreeFields",
     Concat({"ActionName = 'Store'", "ActionId = 'Files 1'", "TableName = 'Orders'"}, kThreeFields),
     "Store|Files 1|Input data|Output data|$0023Orders|$00851|$00860|$0087|$01100|"
     "$00271;Qty;InQty;qty;0;Name;InName;name;1;X;InX;x|$01510|$01661|$02170|$02531|$0078|$02190|"
     "$0220"},
    {"UpdateWithScript",
     {"ActionName = 'Upd'", "ActionId = 'Files 2'", "TableName = 'T'",
      "DeleteRowsBeforeSave = True", "Operation = soUpdate", "ActionValue = 'Key'",
      "IgnoreErrors = True", "StopOnError = False", "GoToError = 'Err'", "UpdateOrAdd = True",
      "ShowDialog = False", "UseScript = True", "Script = 'a || b'#13#10'c'"},
     kUpdateLine,
     // The script stays flattened.
     kUpdateLine},
};

TEST(SaveAction, FormTextGivesItsLineAndTheLineReadsBack) {
    CheckLineCases<TActionSave>("TActionSave", kSaveCases);
    auto read = ReadLine<TActionSave>(TKestrumFile(), kUpdateLine);
    EXPECT_EQ(read->Script, "a ++ b c");
}

// Field entries come in groups of four: a fifth entry is dropped and three entries give no field.
// An empty ShowDialog value keeps True while "0" gives False, and a malformed operation value
// keeps soAdd.
TEST(SaveAction, ReadingTheFieldListAndTheFlags) {
    TKestrumFile file;
    struct Case {
        const char* line;
        int fields;
        bool showDialog;
        TSaveOperation operation;
    } cases[] = {
        {"S|Files 1|$00271;A;B;C;x", 1, true, TSaveOperation::soAdd}, // fifth entry ignored
        {"S|Files 1|$00271;A;B", 0, true, TSaveOperation::soAdd},     // three entries: none
        {"S|Files 1|$0166|$00850|$00860", 0, true, TSaveOperation::soAdd},
        {"S|Files 1|$01660|$00850|$00861", 0, false, TSaveOperation::soUpdate},
        {"S|Files 1|$01661|$0085x", 0, true, TSaveOperation::soAdd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto read = ReadLine<TActionSave>(file, c.line);
        EXPECT_EQ(read->Fields.Count(), c.fields);
        EXPECT_EQ(read->ShowDialog, c.showDialog);
        EXPECT_EQ(read->Operation, c.operation);
        EXPECT_TRUE(read->StopOnError); // absent: True
    }
    // The save action's entries run enabled flag, display name, action name and local name, as the
    // A;B;C order shows.
    auto read = ReadLine<TActionSave>(file, "S|Files 1|$00271;A;B;C;x");
    EXPECT_TRUE(read->Fields.Items(0).Enabled);
    EXPECT_EQ(read->Fields.Items(0).DisplayName, "A");
    EXPECT_EQ(read->Fields.Items(0).ActionName, "B");
    EXPECT_EQ(read->Fields.Items(0).LocalName, "C");
}

// With UseScript set, the fields, ActionValue and GoToError are all left out, while Operation is
// written even at soAdd. Switching to soUpdate without a script and clearing StopOnError brings
// all three back.
TEST(SaveAction, FormTextStoresWhatApplies) {
    TActionSave save;
    save.Fields.Add().DisplayName = "Qty";
    save.ActionValue = "Key";
    save.GoToError = "Err";
    save.UseScript = true;
    Lines text = FormTextOf(save);
    EXPECT_EQ(text,
              (Lines{"object TActionSave", "  Operation = soAdd", "  UseScript = True", "end"}));

    save.UseScript = false;
    save.Operation = TSaveOperation::soUpdate;
    save.StopOnError = false;
    text = FormTextOf(save);
    auto has = [&](const std::string& l) {
        return std::find(text.begin(), text.end(), l) != text.end();
    };
    EXPECT_TRUE(has("  ActionValue = 'Key'"));
    EXPECT_TRUE(has("  GoToError = 'Err'"));
    EXPECT_TRUE(has("  Fields = <"));
}

// InitNew copies the file's error screen into GoToError. Find matches the table name and script
// ignoring case, and GetValues gives only the Id value. References is case-sensitive and
// whole-name: "Qty" matches the field's action "Qty.Value" and "Scan" matches the bracketed name
// in the script, but "qty" and "Sca" match nothing.
TEST(SaveAction, Hooks) {
    TKestrumFile file;
    file.ErrorScreen = "Oops";
    TActionSave save;
    save.SetActionName("Store");
    save.InitNew(file);
    EXPECT_EQ(save.GoToError, "Oops");
    save.TableName = "Orders";
    save.Script = "x = [Scan] + 1";
    save.Fields.Add().ActionName = "Qty.Value";
    EXPECT_TRUE(save.Find("ORDER"));
    EXPECT_TRUE(save.Find("scan"));
    EXPECT_FALSE(save.Find("Nothing"));
    EXPECT_EQ(save.AdditionalInfo(), "Orders");
    Lines values;
    save.GetValues(values);
    EXPECT_EQ(values, (Lines{"Store.Id"}));
    EXPECT_TRUE(save.References("Oops"));
    EXPECT_TRUE(save.References("Scan"));
    EXPECT_TRUE(save.References("Qty"));
    EXPECT_FALSE(save.References("qty"));
    EXPECT_FALSE(save.References("Sca"));
}

} // namespace
} // namespace ferro

/*
 * Tests the sectioned text that an app file writes for terminals. The checks cover a new file line
 * for line, where each setting, variable, action and trigger lands, how test mode swaps servers,
 * and how the save format picks sectioned or form-file text. They also cover the password
 * envelope, CR LF file output, and line breaks inside values. Sectioned saves through
 * SaveToStrings, and Section picks one section's body so that each test checks only its own part.
 * The last test builds apps from form-file text, writes them, rejoins and resplits the text, and
 * reads it back with ReadSectionedText.
 */
#include "app_test_classes.h"
#include "appmodel/file/cipher_envelope.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "appmodel/file/sectioned_text_writer.h"
#include "shared/forms/form_text_reader.h"
#include "shared/text/string_utils.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::TTestAction;
using test::TTestTrigger;
using Lines = std::vector<std::string>;

// Saves with ".kesxxx", which FormatDecidesTheForm shows gives sectioned text; debug adds the
// Breakpoints section. The list starts empty, so the result holds only the sectioned text.
Lines Sectioned(TKestrumFile& file, bool debug = false) {
    Lines lines;
    file.SaveToStrings(lines, ".kesxxx", debug);
    return lines;
}

// The lines between "<name> begin" and "<name> end".
Lines Section(const Lines& lines, const std::string& name) {
    auto begin = std::find(lines.begin(), lines.end(), name + " begin");
    // The end marker is searched from begin onwards, so an earlier section's end line cannot
    // match; when begin is lines.end() this range is empty and the search returns lines.end() too.
    auto end = std::find(begin, lines.end(), name + " end");
    // A missing marker gives the single line "<missing>", which no expectation holds, so the check
    // fails with a readable value instead of building an invalid range.
    if (begin == lines.end() || end == lines.end())
        return {"<missing>"};
    return Lines(begin + 1, end);
}

// Pins the whole output of a default file. Sections come in a fixed order, most text sections hold
// one empty line for an empty value, list sections hold no line, and the app settings are key
// lines. Kes_history_begin and Kes_history_end join the name with an underscore, so Section cannot
// pick that pair.
TEST(SectionedText, NewFileLineForLine) {
    TKestrumFile file;
    // Exit holds the flag "0" and then an empty password. CDS holds server, user and password, all
    // empty. Screen holds width 240 and height 320. Action holds an empty line and then the action
    // count 0.
    const Lines expected = {
        "global begin",
        "",
        "global end",
        "bridge begin",
        "",
        "bridge end",
        "secret begin",
        "",
        "secret end",
        "Json begin",
        "",
        "Json end",
        "exit begin",
        "0",
        "",
        "exit end",
        "replacements begin",
        "replacements end",
        "variables begin",
        "variables end",
        "globalvariables begin",
        "globalvariables end",
        "app begin",
        "Timeout=60",
        "SyncInterval=0",
        "SyncScreen=",
        "NewApi=1",
        "DeleteImages=0",
        "Maximized=0",
        "OnScreenKeyboard=0",
        "LoadData=0",
        "NoErrorDialogs=0",
        "ScrollBars=0",
        "AutoCheckClient=0",
        "AutoCheckApp=0",
        "AppVersion=1",
        "BuildNumber=0",
        "CheckHour=0",
        "AskToUpdate=0",
        "DefaultColor=-16777216",
        "app end",
        "Integration begin",
        "",
        "Integration end",
        "CDS begin",
        "",
        "",
        "",
        "CDS end",
        "Global_var begin",
        "0",
        "Global_var end",
        "Screen begin",
        "240",
        "320",
        "Screen end",
        "Kes_history_begin",
        "Kes_history_end",
        "com begin",
        "Enabled=0",
        "com end",
        "Toserver begin",
        "Toserver end",
        "Fromserver begin",
        "Fromserver end",
        "Printlabel begin",
        "Printlabel end",
        "import begin",
        "import end",
        "export begin",
        "export end",
        "triggers begin",
        "triggers end",
        "Action begin",
        "",
        "0",
        "Action end",
    };
    // A sectioned save leaves IsKesxFormat false; FormatDecidesTheForm checks both outcomes.
    EXPECT_EQ(Sectioned(file), expected);
    EXPECT_FALSE(file.IsKesxFormat);
}

TEST(SectionedText, SettingsReachTheirSections) {
    TKestrumFile file;
    file.Ferrolink = "http://server:8060";
    file.SoapServer = "soap";
    file.JSonServer = "json";
    file.ScriptServer = "script";
    file.CdsServer = "cds";
    file.CdsUser = "user";
    file.CdsPassword = "pw";
    file.Secret = {"s1", "s2"};
    file.ExitToOS = true;
    file.ExitPassword = "bye";
    file.Replacements = {"a=b", ""};
    file.FontName = "Tahoma";
    file.AskToUpdate = true; // independent of AutoCheckApp
    file.DefaultBackground = clRed;
    file.Globals = true;
    file.Width = 480;
    file.Height = 640;
    file.EnableCom = true;
    file.ComGoto = "Start";
    file.ComExpr = "x+1";
    file.ComParams = {"Port=COM1", ""};
    // Each text setting goes to its own section as one line, and list settings go one line per
    // item, empty items included.
    Lines lines = Sectioned(file);
    EXPECT_EQ(Section(lines, "global"), Lines{"http://server:8060"});
    EXPECT_EQ(Section(lines, "bridge"), Lines{"soap"});
    EXPECT_EQ(Section(lines, "secret"), (Lines{"s1", "s2"}));
    EXPECT_EQ(Section(lines, "Json"), Lines{"json"});
    // The ExitToOS flag is written as "1", and the exit password follows it.
    EXPECT_EQ(Section(lines, "exit"), (Lines{"1", "bye"}));
    EXPECT_EQ(Section(lines, "replacements"), (Lines{"a=b", ""}));
    Lines app = Section(lines, "app");
    // A new file has no FontName line; set, it follows SyncScreen and shifts every later key one
    // place, so AutoCheckApp moves from 11 to 12 and AskToUpdate from 15 to 16.
    EXPECT_EQ(app[3], "FontName=Tahoma");
    EXPECT_EQ(app[12], "AutoCheckApp=0");
    EXPECT_EQ(app[16], "AskToUpdate=1");
    // clRed is written as -65536, which is 0xFFFF0000 read as a signed number, as the ARGB test
    // also pins.
    EXPECT_EQ(app.back(), "DefaultColor=-65536");
    EXPECT_EQ(Section(lines, "Integration"), Lines{"script"});
    EXPECT_EQ(Section(lines, "CDS"), (Lines{"cds", "user", "pw"}));
    // Globals true is written as "1".
    EXPECT_EQ(Section(lines, "Global_var"), Lines{"1"});
    EXPECT_EQ(Section(lines, "Screen"), (Lines{"480", "640"}));
    // With EnableCom the Goto and ResultExpr lines follow Enabled, and then each ComParams line as
    // it stands.
    EXPECT_EQ(Section(lines, "com"),
              (Lines{"Enabled=1", "Goto=Start", "ResultExpr=x+1", "Port=COM1", ""}));

    // Without EnableCom the further lines stay out.
    file.EnableCom = false;
    EXPECT_EQ(Section(Sectioned(file), "com"), Lines{"Enabled=0"});
}

// With Test set, each server that has a test twin is written from the twin. All three CDS lines
// come from the twins, since the live user and password are never set here.
TEST(SectionedText, TestModeTakesTheTestTwins) {
    TKestrumFile file;
    file.Test = true;
    file.Ferrolink = "live"; // the empty twin wins
    file.JSonServer = "live-json";
    file.TestJSonServer = "test-json";
    file.ScriptServer = "live-script";
    file.TestScriptServer = "test-script";
    file.CdsServer = "live";
    file.TestCdsServer = "tcds";
    file.TestCdsUser = "tuser";
    file.TestCdsPassword = "tpw";
    Lines lines = Sectioned(file);
    EXPECT_EQ(Section(lines, "global"), Lines{""});
    EXPECT_EQ(Section(lines, "Json"), Lines{"test-json"});
    EXPECT_EQ(Section(lines, "Integration"), Lines{"test-script"});
    EXPECT_EQ(Section(lines, "CDS"), (Lines{"tcds", "tuser", "tpw"}));
}

// Non-global variables go to variables and global ones to globalvariables, each in the order
// added, with the duplicate name Count kept twice.
TEST(SectionedText, VariablesGoToTheirSectionsInOrder) {
    TKestrumFile file;
    const struct {
        const char* name;
        const char* value;
        bool global;
    } variables[] = {
        {"Count", "1", false}, {"Shared", "a=b", true}, {"Count", "2", false}, {"", "", true}};
    for (const auto& v : variables) {
        TVariable& added = file.Variables.Add();
        added.VariableName = v.name;
        added.Value = v.value;
        added.Global = v.global;
    }
    Lines lines = Sectioned(file);
    EXPECT_EQ(Section(lines, "variables"), (Lines{"Count=1", "Count=2"}));
    // A line is name=value as it stands, so a value holding "=" is written unchanged, and an empty
    // name and value give "=".
    EXPECT_EQ(Section(lines, "globalvariables"), (Lines{"Shared=a=b", "="}));
}

TEST(SectionedText, ActionAndTriggerSections) {
    TKestrumFile file;
    auto add = [&](const std::string& name, bool skip, bool blank) {
        auto action = std::make_unique<TTestAction>();
        action->SetActionName(name);
        action->ActionId = "Test " + name;
        action->Skip = skip;
        action->Blank = blank;
        // Every action but B gets a breakpoint, so the Breakpoints section should list A, C and D.
        action->Breakpoint = name != "B";
        file.AddAction(std::move(action));
    };
    add("A", false, false);
    add("B", true, false); // counted, no line
    add("C", false, true); // empty line: no line
    add("D", false, false);
    auto trigger = std::make_unique<TTestTrigger>();
    trigger->TriggerName = "T1";
    trigger->GotoAction = "A";
    trigger->Interval = 300;
    file.AddTrigger(std::move(trigger));
    auto blank = std::make_unique<TTestTrigger>();
    blank->Blank = true; // an empty trigger line stays
    file.AddTrigger(std::move(blank));

    // Debug output adds the Breakpoints section, and that section comes last.
    Lines lines = Sectioned(file, true);
    // Action holds an empty line, then the count of all four actions, then one field line for each
    // action that is neither skipped nor blank. So B and C give no line. Each line here still has
    // the input and output data fields.
    EXPECT_EQ(Section(lines, "Action"),
              (Lines{"", "4", "A|Test A|Input data|Output data|$0001|$00020|$0003-1|",
                     "D|Test D|Input data|Output data|$0001|$00020|$0003-1|"}));
    EXPECT_EQ(Section(lines, "triggers"),
              (Lines{"T1|On test|Input data|Output data|$0001T1|$0002A|$0003300|", ""}));
    // Skipped actions are listed too.
    EXPECT_EQ(Section(lines, "Breakpoints"), (Lines{"A", "C", "D"}));
    EXPECT_EQ(lines.back(), "Breakpoints end");

    // With Ver3Compatible off, each action line drops the two data fields; saving without debug
    // leaves Breakpoints out.
    file.Ver3Compatible = false;
    lines = Sectioned(file);
    EXPECT_EQ(Section(lines, "Action")[2], "A|Test A|$0001|$00020|$0003-1|");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Breakpoints begin"), 0);
}

// In these cases, ".kesxxx" or ".kes" in any letter case, with its dot, appends sectioned text.
// Any other format, empty or without a dot included, writes form-file text that replaces the lines
// and sets IsKesxFormat.
TEST(SectionedText, FormatDecidesTheForm) {
    const struct {
        const char* format;
        bool sectioned;
    } cases[] = {{".kesxxx", true}, {".KES", true}, {".KesXxX", true},
                 {".kesx", false},  {"", false},    {"kesxxx", false}};
    for (const auto& c : cases) {
        TKestrumFile file;
        // The list starts with one line, so that appending and replacing can be told apart.
        Lines lines = {"old"};
        file.SaveToStrings(lines, c.format, false);
        if (c.sectioned) {
            EXPECT_EQ(lines.at(1), "global begin") << c.format; // appended
            EXPECT_FALSE(file.IsKesxFormat);
        } else {
            EXPECT_EQ(lines.at(0), "object TKestrumFile") << c.format; // replaced
            EXPECT_TRUE(file.IsKesxFormat);
        }
    }
}

// For both forms a password turns the whole output into one line starting with "EncKes". Opening
// that envelope with the file's ANSI code page must give exactly the output saved without a
// password.
TEST(SectionedText, PasswordEnclosesEitherFormInTheEnvelope) {
    for (const char* format : {".kesxxx", ".kesx"}) {
        TKestrumFile file;
        file.FilePassword = "secret";
        file.Ferrolink = "Srv-\xC4\x8D"; // a character of the ANSI code page
        Lines lines;
        file.SaveToStrings(lines, format, false);
        ASSERT_EQ(lines.size(), 1u) << format;
        EXPECT_TRUE(lines[0].starts_with("EncKes")) << format;

        // The same file is saved again with no password, to give the text that the envelope must
        // hold.
        file.FilePassword.clear();
        Lines plain;
        file.SaveToStrings(plain, format, false);
        // Form-file text lists the password: compare without it.
        Lines opened = OpenEnvelope(lines, file.AnsiCodePage());
        // Only form-file text lists the password as a property line, so the line is removed only
        // for ".kesx".
        if (std::string(format) == ".kesx")
            opened.erase(std::remove(opened.begin(), opened.end(), "  FilePassword = 'secret'"),
                         opened.end());
        EXPECT_EQ(opened, plain) << format;
    }
}

TEST(SectionedText, FileTextEndsEveryLineWithCrLf) {
    EXPECT_EQ(LinesToText({"a", "", "b"}), "a\r\n\r\nb\r\n");
    // No lines give empty text, not a lone CR LF.
    EXPECT_EQ(LinesToText({}), "");

    TempDir dir;
    std::string path = dir.path() + "/app.kesxxx";
    TKestrumFile file;
    Lines lines = Sectioned(file);
    SaveLinesToFile(path, lines);
    // The bytes on disk must equal LinesToText exactly, so no byte order mark or other prefix
    // comes first.
    std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes, LinesToText(lines));
    EXPECT_TRUE(bytes.starts_with("global begin\r\n\r\nglobal end\r\n"));

    // A path whose folder does not exist must make the save throw std::system_error.
    EXPECT_THROW(SaveLinesToFile(dir.path() + "/missing/app.kesxxx", lines), std::system_error);
}

// A line break inside any text value never breaks a line: whatever the
// value and whichever break it holds, the text that a terminal receives
// (lines joined by CR LF and split again at every CR LF, CR or LF) holds in
// each section the lines that its items make, and reads back whole.
TEST(SectionedText, LineBreaksInValuesNeverBreakALine) {
    // Form-file text of an app; each {KEY} is a text value.
    const Lines app = {
        "object TKestrumFile",
        "  ToServerDatabases = <",
        "    item",
        "      StaticValue = 'Orders'",
        "      DatabaseId = {DB}",
        "    end>",
        "  Variables = <",
        "    item",
        "      VariableName = 'V'",
        "      Value = {VAR}",
        "    end>",
        "  object TActionsContainer",
        "    object T1: TActionTable",
        "      ActionName = 'Grid'",
        "      ActionId = 'FileView1'",
        "      Columns = <",
        "        item",
        "          FieldName = 'Qty'",
        "          Caption = {CAPTION}",
        "        end>",
        "    end",
        "    object M1: TActionCompare",
        "      ActionName = 'Cmp'",
        "      ActionId = 'Comparison 1'",
        "      CompareType = ctSwitch",
        "      IsExpression = True",
        "      Expression = {EXPR}",
        "      Cases = {CASES}",
        "    end",
        "    object F1: TActionSave",
        "      ActionName = 'Store'",
        "      ActionId = 'Files 1'",
        "      UseScript = True",
        "      Script = {SCRIPT}",
        "    end",
        "    object L1: TActionText",
        "      ActionName = 'After'",
        "      ActionId = 'Label 1'",
        "      Text = 'end'",
        "    end",
        "  end",
        "  object TTriggersContainer",
        "    object Syn: TTriggerSynchronization",
        "      TriggerName = 'Syn'",
        "      Params = {PARAMS}",
        "    end",
        "    object Tick: TTriggerTimer",
        "      TriggerName = 'Tick'",
        "    end",
        "  end",
        "end",
    };
    const std::string keys[] = {"{CAPTION}", "{EXPR}", "{CASES}", "{SCRIPT}",
                                "{PARAMS}",  "{DB}",   "{VAR}"};
    // CR LF, LF and CR in a value that holds a "|" too; each gives "a|1 b".
    const std::string breaks[] = {"'a|1'#13#10'b'", "'a|1'#10'b'", "'a|1'#13'b'"};
    // The registry lets StringsToComponent create the action and trigger classes named in the form
    // text.
    const ClassRegistry registry = MakeAppClassRegistry();
    for (const std::string& key : keys) {
        for (const std::string& value : breaks) {
            SCOPED_TRACE(key + " = " + value);
            Lines form = app;
            // Each placeholder is replaced by a quoted form-file string. The key under test gets
            // the broken value and every other key gets 'x', so each run puts a break in exactly
            // one value.
            for (std::string& line : form)
                for (const std::string& other : keys)
                    line = ReplaceAll(line, {other}, {other == key ? value : "'x'"}, false);
            TKestrumFile file;
            ASSERT_TRUE(StringsToComponent(file, form, registry));
            // Joining with CR LF and splitting at every break stands for what a terminal receives;
            // a break left inside a value would add a line here.
            const Lines received = SplitLines(LinesToText(Sectioned(file)));

            const Lines actions = Section(received, "Action");
            // Action holds the empty line, the count and one line per action: four actions with
            // none skipped give 2 + 4 lines.
            ASSERT_GE(actions.size(), 2u);
            EXPECT_EQ(actions[1], "4");
            EXPECT_EQ(actions.size(), 2u + 4u);
            // Two triggers give two lines, one database gives one line, and the variable line
            // carries the flattened value only when {VAR} holds the break.
            EXPECT_EQ(Section(received, "triggers").size(), 2u);
            EXPECT_EQ(Section(received, "Toserver").size(), 1u);
            EXPECT_EQ(Section(received, "variables"), (Lines{key == "{VAR}" ? "V=a|1 b" : "V=x"}));
            // The value reaches the text with its break turned into one blank and its "|" kept.
            EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const std::string& l) {
                return l.find("a|1 b") != std::string::npos;
            }));

            TKestrumFile back;
            // Reading the received lines back must give the same counts of actions, triggers,
            // databases and variables, so no value spilled into another item.
            ReadSectionedText(back, received);
            EXPECT_EQ(back.ActionsCount(), 4);
            EXPECT_EQ(back.TriggersCount(), 2);
            EXPECT_EQ(back.ToServerDatabases.Count(), 1);
            EXPECT_EQ(back.Variables.Count(), 1);
        }
    }
}

} // namespace
} // namespace ferro

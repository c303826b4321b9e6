/*
 * Checks TKestrumFile's rules by way of form-file text. The helpers write a file with
 * ComponentToStrings and read text back with StringsToComponent and the test class registry,
 * keeping every reader message so that a test can assert on what was skipped. The tests cover
 * which settings are stored and in what order, settings that are read but not written, a full
 * round trip, how reading replaces the action and trigger containers, how bad objects are skipped,
 * the action list's bounds errors, the handing over of styles, the expression environment and the
 * class registry.
 */
#include "app_test_classes.h"
#include "appmodel/file/kestrum_file.h"
#include "ferro/version.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using test::AppTestRegistry;
using test::TTestAction;
using test::TTestScreen;
using test::TTestTrigger;
using Lines = std::vector<std::string>;

// Returns the whole form-file text, one entry per line. The tests use it both as the expected
// output and as the input that Read parses.
Lines FormText(const TKestrumFile& file) {
    Lines lines;
    ComponentToStrings(file, lines);
    return lines;
}

// Reads Text into File and returns the reader's messages.
Lines Read(TKestrumFile& file, const Lines& text) {
    Lines messages;
    // The handler returns true, so the reader goes on after each problem. The messages are kept in
    // the order the problems occur in the text, which is what lets the tests index them.
    StringsToComponent(file, text, AppTestRegistry(), [&](const std::string& m) {
        messages.push_back(m);
        return true;
    });
    return messages;
}

bool Contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The ActionId is derived from the name, so "Scan" gets "Test Scan". Each test action therefore
// has a distinct, non-empty identifier.
std::unique_ptr<TTestAction> NewAction(const std::string& name) {
    auto action = std::make_unique<TTestAction>();
    action->SetActionName(name);
    action->ActionId = "Test " + name;
    return action;
}

// The expected lines fix both the set of settings a fresh file stores and their order.
// Ver3Compatible, SaveHistory, GridSize, empty strings and empty string lists are absent, while
// Width, ExitToOS and the other listed settings appear with their initial values.
TEST(KestrumFile, NewFileFormTextListsWhatItsRulesStore) {
    TKestrumFile file;
    // Version is built from the program's own version constants, so this test follows the build
    // rather than a fixed text.
    const std::string version = std::to_string(kProgramVersionMajor) + "." +
                                std::to_string(kProgramVersionMinor) + "." +
                                std::to_string(kProgramVersionPatch);
    EXPECT_EQ(file.Version(), version);
    const Lines expected = {
        "object TKestrumFile",
        "  Version = '" + version + "'",
        "  Width = 240",
        "  Height = 320",
        "  ExitToOS = False",
        "  Timeout = 60",
        "  SyncInterval = 0",
        "  KeepTables = False",
        "  NewApi = True",
        "  DeleteImages = False",
        "  Maximized = False",
        "  OnScreenKeyboard = False",
        "  LoadData = False",
        "  PublishCsv = False",
        "  NoErrorDialogs = False",
        "  ScrollBars = False",
        "  AutoCheckClient = False",
        "  AutoCheckApp = False",
        "  AppVersion = '1'",
        "  BuildNumber = 0",
        "  AutoIncVersion = True",
        "  CheckHour = 0",
        "  AskToUpdate = False",
        "  EnableCom = False",
        "  ToServerDatabases = <>",
        "  FromServerDatabases = <>",
        "  ToTerminalDatabases = <>",
        "  FromTerminalDatabases = <>",
        "  Variables = <>",
        "  Labels = <>",
        "  Test = False",
        "  Styles = <>",
        "  CdsConnectType = ctMySql",
        "  object TActionsContainer",
        "  end",
        "  object TTriggersContainer",
        "  end",
        "end",
    };
    // The containers come last as nested objects, even when they are empty.
    EXPECT_EQ(FormText(file), expected);
}

// Each changed setting must now appear in the text. Defaults and DuplicatedNames never do, and
// WebBackground never does even though DefaultBackground, which it aliases, has changed.
TEST(KestrumFile, ConditionalStoringFollowsDeclaredDefaults) {
    TKestrumFile file;
    file.Ver3Compatible = false; // default True
    file.SaveHistory = false;    // default True
    file.GridSize = 8;           // default 1
    file.ShowLineNumbers = true; // default False
    file.Globals = true;
    file.DefaultBackground = clRed;
    file.Defaults.Button.Width = 77;        // never stored
    file.DuplicatedNamesList() = {"Twice"}; // never stored
    Lines text = FormText(file);
    for (const char* line :
         {"  Ver3Compatible = False", "  SaveHistory = False", "  GridSize = 8",
          "  ShowLineNumbers = True", "  Globals = True", "  DefaultBackground = clRed"})
        EXPECT_TRUE(Contains(text, line)) << line;
    // The prefixes include the two-space indent. "  DefaultBackground = clRed" continues with "B"
    // after "Default", so it does not start with "  Defaults" and does not trip the check.
    for (const char* name : {"  WebBackground", "  Defaults", "  DuplicatedNames"})
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [&](const std::string& l) {
            return l.starts_with(name);
        })) << name;
}

// The text sets all three names. Only WebBackground takes effect, landing in DefaultBackground;
// Version keeps the running program's value; and DuplicatedNames yields exactly one reader message
// and stays empty.
TEST(KestrumFile, VersionAndWebBackgroundFromText) {
    TKestrumFile file;
    Lines messages =
        Read(file, {"object TKestrumFile", "  Version = '9.9.9'", "  WebBackground = clBlue",
                    "  DuplicatedNames.Strings = (", "    'x')", "end"});
    EXPECT_NE(file.Version(), "9.9.9"); // the running program's, whatever the text says
    EXPECT_EQ(file.DefaultBackground, clBlue);
    EXPECT_TRUE(file.DuplicatedNames().empty());
    ASSERT_EQ(messages.size(), 1u); // the read-only list
    EXPECT_NE(messages[0].find("DuplicatedNames"), std::string::npos) << messages[0];
}

// A file with a value other than the initial one in every stored property,
// with actions and triggers.
void FillFile(TKestrumFile& file) {
    // Each value differs from the initial one so that the round trip exercises it. "it's" holds
    // the quote character that delimits form-file strings, BuildNumber is negative, and Separator
    // is a single character.
    file.FilePassword = "pw";
    file.Width = 480;
    file.Ferrolink = "http://host:8060";
    file.Replacements = {"a", "it's"};
    file.CdsConnectType = TCdsType::ctSql;
    file.BuildNumber = -3;
    TServerDatabase& server = file.ToServerDatabases.Add();
    server.StaticValue = "Orders";
    server.ScriptFile = "s.sql";
    server.Columns.Add().FieldName = "Id";
    TFromTerminalDatabase& out = file.FromTerminalDatabases.Add();
    out.Separator = u';';
    out.Columns.Add().StartPos = 4;
    TToTerminalDatabase& in = file.ToTerminalDatabases.Add();
    in.FileName = "items.csv";
    in.Columns.Add().Select = false;
    TVariable& variable = file.Variables.Add();
    variable.VariableName = "V";
    variable.Global = true;
    TPrintLabel& label = file.Labels.Add();
    label.FileName = "l.lbl";
    label.BaudRate = 9600;
    label.Variables = {"x", "y"};
    TStyle& style = file.Styles().Add();
    style.StyleName = "Header";
    style.StyleType = TStyleType::stTable;
    style.Row2 = clSilver;
    // The screen goes first, so the round trip finds Scan at index 1.
    file.AddAction(std::make_unique<TTestScreen>());
    TKestrumAction& action = file.AddAction(NewAction("Scan"));
    action.Description = "first";
    action.Bookmark = 255;
    action.Skip = true;
    // Count exists only on TTestAction. The cast holds because NewAction always creates that
    // class.
    static_cast<TTestAction&>(action).Count = 3;
    auto trigger = std::make_unique<TTestTrigger>();
    trigger->TriggerName = "T1";
    trigger->Interval = 5;
    file.AddTrigger(std::move(trigger));
}

// Reading the text must raise no messages and must write back the same text line for line. The
// later checks confirm that the read action is attached to the copy's container and to the copy
// itself, not just present.
TEST(KestrumFile, FormTextRoundTrip) {
    TKestrumFile original;
    FillFile(original);
    Lines text = FormText(original);

    TKestrumFile copy;
    EXPECT_EQ(Read(copy, text), Lines{});
    EXPECT_EQ(FormText(copy), text);
    ASSERT_EQ(copy.ActionsCount(), 2);
    auto& action = dynamic_cast<TTestAction&>(copy.Actions(1));
    EXPECT_EQ(action.ActionName(), "Scan");
    EXPECT_EQ(action.Bookmark, 255);
    EXPECT_EQ(action.Container(), &copy.ActionsContainer());
    EXPECT_EQ(action.File(), &copy);
    EXPECT_EQ(copy.ToServerDatabases.Items(0).ScriptFile, "s.sql");
    EXPECT_EQ(copy.Labels.Items(0).BaudRate, 9600);
    EXPECT_EQ(copy.Styles().Items(0).Row2, clSilver);
    EXPECT_EQ(copy.TriggersCount(), 1);
}

// The file already holds two actions and a trigger. Reading text whose containers hold one action
// and no trigger must leave exactly that, so the old containers are replaced, not merged.
TEST(KestrumFile, ReadingReplacesTheContainers) {
    TKestrumFile source;
    source.AddAction(NewAction("FromText"));
    Lines text = FormText(source);

    TKestrumFile file;
    file.AddAction(NewAction("Before1"));
    file.AddAction(NewAction("Before2"));
    file.AddTrigger(std::make_unique<TTestTrigger>());
    EXPECT_EQ(Read(file, text), Lines{});
    ASSERT_EQ(file.ActionsCount(), 1);
    EXPECT_EQ(file.Actions(0).ActionName(), "FromText");
    EXPECT_EQ(file.TriggersCount(), 0);
    EXPECT_EQ(file.Actions(0).File(), &file);
}

// Six problems, one message each, in text order: an unknown property, a wrong-kind value in a
// label item, an unknown class inside an action, an unknown action class, a trigger inside the
// actions container and an action directly under the file. Reading goes on past each of them.
TEST(KestrumFile, UnknownAndMisplacedObjectsAreSkipped) {
    const Lines text = {
        "object TKestrumFile",
        "  Width = 100",
        "  Colour = 5", // unknown property
        "  Labels = <",
        "    item",
        "      Port = 'x'", // wrong kind
        "      FileName = 'a.lbl'",
        "    end>",
        "  Height = 200",
        "  object TActionsContainer",
        "    object A1: TTestAction",
        "      TableName = 'T'",
        "      object Inner: TNoSuchClass", // unknown class inside an action
        "        Foo = 1",
        "      end",
        "    end",
        "    object X: TNoSuchAction",
        "      object Y: TTestAction",
        "      end",
        "    end",
        "    object Tr: TTestTrigger", // a trigger among actions
        "    end",
        "    object A2: TTestAction",
        "      Count = 2",
        "    end",
        "  end",
        "  object Loose: TTestAction", // an action directly under the file
        "  end",
        "end",
    };
    TKestrumFile file;
    Lines messages = Read(file, text);
    EXPECT_EQ(file.Width, 100);
    EXPECT_EQ(file.Height, 200);
    ASSERT_EQ(file.Labels.Count(), 1);
    EXPECT_EQ(file.Labels.Items(0).FileName, "a.lbl");
    // Only A1 and A2 survive. X is dropped together with its child Y, which gets no message of its
    // own; Tr and Loose add nothing. A1 keeps its place despite its unreadable inner object.
    ASSERT_EQ(file.ActionsCount(), 2);
    EXPECT_EQ(file.Actions(0).Name(), "A1");
    EXPECT_EQ(dynamic_cast<TTestAction&>(file.Actions(1)).Count, 2);
    EXPECT_EQ(file.TriggersCount(), 0);
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_NE(messages[0].find("Colour"), std::string::npos);
    EXPECT_NE(messages[1].find("Port"), std::string::npos);
    EXPECT_NE(messages[2].find("Class TNoSuchClass not found"), std::string::npos);
    EXPECT_NE(messages[3].find("Class TNoSuchAction not found"), std::string::npos);
    EXPECT_NE(messages[4].find("cannot be placed in TActionsContainer"), std::string::npos);
    EXPECT_NE(messages[5].find("cannot be placed in TKestrumFile"), std::string::npos);
}

TEST(KestrumFile, ContainerBlocksNamedAgainAfterAReplacement) {
    // The second block replaces the first container; the third names the
    // first again. Nothing may touch a freed container.
    const Lines text = {
        "object TKestrumFile",
        "  object A: TActionsContainer",
        "    object X1: TTestAction",
        "    end",
        "  end",
        "  object B: TActionsContainer",
        "    object X2: TTestAction",
        "    end",
        "  end",
        "  object A: TActionsContainer",
        "    object X3: TTestAction",
        "    end",
        "  end",
        "end",
    };
    // Only the second block's container is left. X3, from the block that names A again, is not
    // added to it.
    TKestrumFile file;
    Read(file, text);
    ASSERT_EQ(file.ActionsCount(), 1);
    EXPECT_EQ(file.Actions(0).Name(), "X2");
}

TEST(KestrumFile, ActionListOperations) {
    TKestrumFile file;
    for (const char* name : {"A", "B", "C"})
        file.AddAction(NewAction(name));
    // After the insert the order is First, A, B, C. Moving index 0 to index 3 puts First last.
    file.InsertAction(0, NewAction("First"));
    file.MoveAction(0, 3); // B, C... -> A, B, C, First
    Lines names;
    for (int i = 0; i < file.ActionsCount(); ++i)
        names.push_back(file.Actions(i).ActionName());
    EXPECT_EQ(names, (Lines{"A", "B", "C", "First"}));
    EXPECT_EQ(file.IndexOfAction(file.Actions(2)), 2);

    // Removing B leaves A, C, First. Index 1 is now C, and index 3 is one past the end.
    file.DeleteAction(1);
    EXPECT_EQ(file.ActionsCount(), 3);
    EXPECT_EQ(file.Actions(1).ActionName(), "C");
    // Both -1 and Count raise EListError. So do inserting beyond Count and reading a trigger from
    // the empty trigger list. None of the failed calls changes the action count.
    for (int bad : {-1, 3})
        EXPECT_THROW(file.GetAction(bad), EListError) << bad;
    EXPECT_THROW(file.DeleteAction(3), EListError);
    EXPECT_THROW(file.InsertAction(5, NewAction("X")), EListError);
    EXPECT_THROW(file.GetTrigger(0), EListError);
    EXPECT_EQ(file.ActionsCount(), 3);
}

// SetStyles takes ownership of the collection, and a null pointer keeps the current one.
// StyleByName finds "Header" when asked for "HEADER", so the lookup ignores case.
TEST(KestrumFile, StylesAreHandedOverOnce) {
    TKestrumFile file;
    auto styles = std::make_unique<TStyles>(&file);
    styles->Add().StyleName = "Header";
    TStyles* given = styles.get();
    file.SetStyles(std::move(styles));
    EXPECT_EQ(&file.Styles(), given);
    file.SetStyles(nullptr); // keeps what it has
    EXPECT_EQ(&file.Styles(), given);
    EXPECT_EQ(file.Styles().StyleByName("HEADER"), &given->Items(0));
    // Destroying the file frees the collection once.
}

// Besides the total, the test checks that the aggregates are present by name.
TEST(KestrumFile, ExpressionEnvironmentCarriesEveryFunction) {
    TKestrumFile file;
    const auto& functions = file.ExprEnvironment().FunctionList();
    EXPECT_EQ(functions.size(), 61u);
    for (const char* name : {"SUM", "MAX", "MIN", "AVERAGE", "COUNT"})
        EXPECT_TRUE(std::any_of(functions.begin(), functions.end(), [&](const auto& entry) {
            return entry.Name == name;
        })) << name;
}

// The containers must be creatable from form-file text. The file itself is not registered, because
// readers fill an existing one.
TEST(KestrumFile, RegistryListsTheContainersButNotTheFile) {
    ClassRegistry registry = MakeAppClassRegistry();
    EXPECT_NE(registry.FindClass("TActionsContainer"), nullptr);
    EXPECT_NE(registry.FindClass("TTriggersContainer"), nullptr);
    EXPECT_EQ(registry.FindClass("TKestrumFile"), nullptr);
}

} // namespace
} // namespace ferro

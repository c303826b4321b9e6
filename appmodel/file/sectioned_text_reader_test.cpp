/*
 * Tests the sectioned text reader against the writer. The helpers write a file with SaveToStrings,
 * read the text into a fresh TKestrumFile and write it again, so most checks compare lines. The
 * cases cover GetSection and the number and type-field checks, round trips of seed apps and of
 * settings, and unknown lines kept as they are. They also cover unique names, reporting of unknown
 * action types, values lost on reading, the error class for malformed text, and which sections
 * count as known.
 */
#include "appmodel/actions/comment_action.h"
#include "appmodel/actions/compare_actions.h"
#include "appmodel/actions/screen_actions.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/file/sectioned_text_reader.h"
#include "appmodel/triggers/simple_triggers.h"
#include "shared/forms/form_text_reader.h"
#include "shared/text/common_errors.h"
#include "shared/text/string_utils.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

const std::filesystem::path kSeeds = FERRO_FUZZ_SEEDS;

// Writes the file as sectioned text lines through SaveToStrings; the const_cast lets tests pass a
// const file to that non-const call.
Lines Sectioned(const TKestrumFile& file) {
    Lines lines;
    const_cast<TKestrumFile&>(file).SaveToStrings(lines, ".kesxxx", false);
    return lines;
}

// One read into a fresh file followed by one write, so a test can compare the result with the text
// it started from.
Lines ReadWrite(const Lines& text) {
    TKestrumFile file;
    ReadSectionedText(file, text);
    return Sectioned(file);
}

// The sectioned text of a new file with the given lines in place of the
// empty sections Action and triggers.
Lines WithLines(const Lines& actions, const Lines& triggers) {
    // Starts from the writer's text for an empty file, so every section and the Action count line
    // already exist.
    TKestrumFile file;
    Lines text = Sectioned(file);
    // Triggers go in first. Because insert invalidates iterators, the Action section's end line is
    // searched again afterwards rather than found once up front.
    auto at = std::find(text.begin(), text.end(), "triggers end");
    at = text.insert(at, triggers.begin(), triggers.end());
    at = std::find(text.begin(), text.end(), "Action end");
    text.insert(at, actions.begin(), actions.end());
    // The writer puts an empty line and then the count right after "Action begin", so +2 lands on
    // the count, which is set to the number of inserted actions.
    auto count = std::find(text.begin(), text.end(), "Action begin") + 2;
    *count = std::to_string(actions.size());
    return text;
}

TEST(SectionedTextReader, GetSectionCutsTheFirstSection) {
    struct Case {
        Lines text;
        Lines expected;
    } cases[] = {
        {{"x", "s begin", "a", "b", "s end", "s begin", "c", "s end"}, {"a", "b"}},
        {{"s end", "s begin", "a", "s end"}, {}},                  // end before begin
        {{"s begin", "a", "s begin", "b"}, {"a", "s begin", "b"}}, // no end: to the end
        {{"S begin", "a", "S end"}, {}},                           // case counts
        {{"s begin ", "a", "s end"}, {}},                          // whole lines
        {{}, {}},
    };
    // Each case cuts "s begin" to "s end". The third case shows that a second begin line inside a
    // section is just content.
    for (const Case& c : cases)
        EXPECT_EQ(GetSection(c.text, "s begin", "s end"), c.expected);
}

// "0000000001" passes as ten digits while eleven digits fail. "2147483648" is one past the signed
// 32-bit maximum. Signs and spaces are rejected.
TEST(SectionedTextReader, DecimalNumbersAndTypeFields) {
    for (const char* yes : {"0", "17", "2147483647", "0000000001"})
        EXPECT_TRUE(IsDecimalNumber(yes)) << yes;
    for (const char* no : {"", "-1", "+1", "2147483648", "00000000001", "1a", " 1"})
        EXPECT_FALSE(IsDecimalNumber(no)) << no;
    // The type field is field 1, the second field. The comparison is case sensitive, and a line of
    // one field has no type field at all.
    EXPECT_TRUE(TypeFieldStarts({"n", "Newscreen 1"}, "Newscreen"));
    EXPECT_FALSE(TypeFieldStarts({"n", "newscreen 1"}, "Newscreen"));
    EXPECT_FALSE(TypeFieldStarts({"Newscreen"}, "Newscreen"));
}

// Every seed app (screens, controls, logic actions, triggers of every
// class) written as sectioned text reads back into the same text, once the
// documented losses of the first reading are taken (comments, values that
// hold the field separator or a line break).
TEST(SectionedTextReader, WrittenTextOfEveryClassReadsBackUnchanged) {
    // The registry lets StringsToComponent build each seed app from its form text before it is
    // written as sectioned text.
    const ClassRegistry registry = MakeAppClassRegistry();
    int apps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSeeds)) {
        SCOPED_TRACE(entry.path().string());
        TKestrumFile file;
        StringsToComponent(file, SplitLines(ReadAll(entry.path().string())), registry);
        Lines first = Sectioned(file);
        TKestrumFile once;
        once.Ver3Compatible = file.Ver3Compatible; // file context, not in the text
        if (entry.path().filename() == "triggers_edges.txt") {
            // A key name that holds ";" shifts the key list of its line, and
            // a text lands where a number is read.
            EXPECT_THROW(ReadSectionedText(once, first), EConvertError);
            continue;
        }
        // The second reading is compared with the first because the first reading already took the
        // losses. From then on, the text should be stable.
        ReadSectionedText(once, first);
        Lines text = Sectioned(once);
        TKestrumFile twice;
        twice.Ver3Compatible = file.Ver3Compatible;
        ReadSectionedText(twice, text);
        Lines back = Sectioned(twice);
        // The size is checked on its own and the lines one by one, so a mismatch reports its index
        // instead of one huge vector diff.
        EXPECT_EQ(back.size(), text.size());
        for (std::size_t i = 0; i < std::min(back.size(), text.size()); ++i)
            EXPECT_EQ(back[i], text[i]);
        ++apps;
    }
    // Guards against an empty or missing seed directory passing silently.
    EXPECT_GE(apps, 5);
}

// Settings, variables, database definitions and print labels survive a
// written file read back.
TEST(SectionedTextReader, SettingsAndDefinitionsSurvive) {
    // Sets a value in nearly every settings field and one item with a column in every database
    // list, so each section the writer produces carries data.
    TKestrumFile file;
    file.Width = 480;
    file.Ferrolink = "http://server:8060";
    file.SoapServer = "soap";
    file.JSonServer = "json";
    file.ScriptServer = "script";
    file.CdsServer = "cds";
    file.CdsUser = "user";
    file.CdsPassword = "pw";
    file.Globals = true;
    file.ExitToOS = true;
    file.ExitPassword = "bye";
    file.Replacements = {"a=b"};
    file.Secret = {"s"};
    file.Timeout = 15;
    file.SyncInterval = 5;
    file.SyncScreen = "Sync";
    file.FontName = "Tahoma";
    file.AutoCheckApp = true;
    file.AppVersion = "3.1";
    file.BuildNumber = 17;
    file.CheckHour = 4;
    file.AskToUpdate = true;
    file.DefaultBackground = static_cast<TColor>(0x123456);
    file.EnableCom = true;
    file.ComGoto = "Start";
    file.ComExpr = "x";
    file.ComParams = {"Baud=9600", "Parity=N"};
    TVariable& local = file.Variables.Add();
    local.VariableName = "Qty";
    local.Value = "1";
    TVariable& global = file.Variables.Add();
    global.VariableName = "User";
    global.Global = true;
    TServerDatabase& up = file.ToServerDatabases.Add();
    up.StaticValue = "Orders";
    up.IntegrationServer = true;
    up.DatabaseId = "7";
    auto& upColumn = up.Columns.Add();
    upColumn.FieldName = "Code";
    upColumn.FieldId = "C";
    file.FromServerDatabases.Add().ActionValue = "Dynamic";
    file.FromServerDatabases.Items(0).UseAction = true;
    TToTerminalDatabase& in = file.ToTerminalDatabases.Add();
    in.FileName = "items.csv";
    in.HasHeader = true;
    in.Separator = u'\t';
    auto& inColumn = in.Columns.Add();
    inColumn.FieldId = "1";
    inColumn.FieldName = "Item";
    inColumn.DataType = "String";
    inColumn.Size = 20;
    inColumn.IsIndex = true;
    TFromTerminalDatabase& out = file.FromTerminalDatabases.Add();
    out.StaticValue = "result";
    out.Extension = "csv";
    out.Separator = u',';
    auto& outColumn = out.Columns.Add();
    outColumn.FieldId = "1";
    outColumn.FieldName = "Out";
    outColumn.Size = 10;
    TPrintLabel& label = file.Labels.Add();
    label.FileName = "label.lbl";
    label.IP = "192.0.2.1";
    label.Port = 9100;
    label.Variables = {"A", "x", "B", "y"};

    // Write, read and write again; the two texts must match line for line, and a few values are
    // then checked directly on the read file.
    const Lines text = Sectioned(file);
    TKestrumFile back;
    ReadSectionedText(back, text);
    const Lines again = Sectioned(back);
    ASSERT_EQ(again.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(again[i], text[i]);
    EXPECT_EQ(back.Width, 480);
    EXPECT_EQ(back.CdsPassword, "pw");
    EXPECT_EQ(back.Variables.Count(), 2);
    EXPECT_TRUE(back.Variables.Items(1).Global);
    EXPECT_EQ(back.ToServerDatabases.Items(0).Columns.Count(), 1);
    EXPECT_EQ(back.Labels.Items(0).Variables, (Lines{"A", "x", "B", "y"}));
}

// The Odd and empty trigger lines are kept as TTriggerUnknown, and the whole text must come back
// from ReadWrite unchanged.
TEST(SectionedTextReader, OddLinesComeBackAsTheyWere) {
    Lines text = WithLines({"Back|Holde 1"}, {"Foc|Focus table|$0001Foc|$0150Orders|",
                                              "Odd|Something new|with fields", ""});
    EXPECT_EQ(ReadWrite(text), text);

    TKestrumFile file;
    ReadSectionedText(file, text);
    // Three triggers: the Foc line, the Odd line and the empty line, in that order.
    ASSERT_EQ(file.TriggersCount(), 3);
    auto* unknown = dynamic_cast<TTriggerUnknown*>(&file.Triggers(2));
    ASSERT_NE(unknown, nullptr); // the empty line
    EXPECT_EQ(unknown->Text, "");
    EXPECT_EQ(dynamic_cast<TTriggerUnknown&>(file.Triggers(1)).TriggerName, "Odd");
    // The action line is dispatched by the beginning of its type field to TActionHold.
    EXPECT_NE(dynamic_cast<TActionHold*>(&file.Actions(0)), nullptr);
    EXPECT_FALSE(file.IsKesxFormat);
}

// Later keys overwrite earlier ones, so Timeout ends at 45. Keys compare case sensitively, so
// "newapi=1" is ignored. A variable splits at its first "=". A line without "=" gives an empty
// name and value. Com parameters keep their empty line.
TEST(SectionedTextReader, SettingsSections) {
    Lines text = {"Screen begin",
                  "480",
                  "640",
                  "Screen end",
                  "app begin",
                  "ScrollBars=1",
                  "NewApi=0",
                  "newapi=1",
                  "Timeout=30",
                  "Timeout=45",
                  "KeepTables=1",
                  "DefaultColor=-65536",
                  "app end",
                  "exit begin",
                  "1",
                  "secret",
                  "exit end",
                  "variables begin",
                  "a=1=2",
                  "plain",
                  "variables end",
                  "com begin",
                  "Enabled=1",
                  "Goto=Start",
                  "",
                  "Baud=9600",
                  "com end",
                  "import begin",
                  "items.csv|$0026|",
                  "import end",
                  "secret begin",
                  "s1",
                  "s2",
                  "secret end"};
    TKestrumFile file;
    ReadSectionedText(file, text);
    // The Screen section's first line is the width and its second the height.
    EXPECT_EQ(file.Width, 480);
    EXPECT_EQ(file.Height, 640);
    EXPECT_TRUE(file.ScrollBars);
    EXPECT_FALSE(file.NoErrorDialogs);
    EXPECT_FALSE(file.NewApi); // "newapi=" is no key
    EXPECT_EQ(file.Timeout, 45);
    EXPECT_TRUE(file.KeepTables);
    // The ARGB number of the DefaultColor key is expected to read back as this TColor value.
    EXPECT_EQ(file.DefaultBackground, static_cast<TColor>(0x0000FF));
    EXPECT_TRUE(file.ExitToOS);
    EXPECT_EQ(file.ExitPassword, "secret");
    ASSERT_EQ(file.Variables.Count(), 2);
    EXPECT_EQ(file.Variables.Items(0).VariableName, "a");
    EXPECT_EQ(file.Variables.Items(0).Value, "1=2");
    EXPECT_EQ(file.Variables.Items(1).VariableName, "");
    EXPECT_EQ(file.Variables.Items(1).Value, "");
    EXPECT_TRUE(file.EnableCom);
    EXPECT_EQ(file.ComGoto, "Start");
    EXPECT_EQ(file.ComParams, (Lines{"", "Baud=9600"}));
    ASSERT_EQ(file.ToTerminalDatabases.Count(), 1);
    EXPECT_TRUE(file.ToTerminalDatabases.Items(0).Sync);
    EXPECT_EQ(file.ToTerminalDatabases.Items(0).Separator, u';');
    EXPECT_EQ(file.Secret, (Lines{"s1", "s2"}));
}

// Width is set to 1 first and expected at 240 afterwards, so the reader sets the defaults even
// when there is no Screen section, or when the Screen section holds other than two lines.
TEST(SectionedTextReader, WithoutSectionsOrWithAnOddScreenTheDefaultsHold) {
    for (const Lines& text : {Lines{}, Lines{"Screen begin", "1", "Screen end"},
                              Lines{"Screen begin", "1", "2", "3", "Screen end"}}) {
        TKestrumFile file;
        file.Width = 1;
        ReadSectionedText(file, text);
        EXPECT_EQ(file.Width, 240);
        EXPECT_EQ(file.Height, 320);
        EXPECT_EQ(file.Timeout, 60);
        EXPECT_EQ(file.ActionsCount(), 0);
    }
}

// Identifiers already seen get the next number of a run appended. X stays, then X1, then x12 (the
// case-insensitive match). C's unmatched line is still counted and takes X1234, so D gets X12345.
// The three "A" names report two duplicates.
TEST(SectionedTextReader, NamesAndIdentifiersAreMadeUnique) {
    Lines text = WithLines({"A|Newscreen X|", "A|Newscreen X|", "A|Newscreen x|", "B|Newscreen X|",
                            "C|newscreen X|", "D|Newscreen X|"},
                           {});
    TKestrumFile file;
    ReadSectionedText(file, text);
    // "newscreen X" matches no class (the prefix compares exactly) but its
    // identifier still counts as seen.
    ASSERT_EQ(file.ActionsCount(), 5);
    EXPECT_EQ(file.Actions(0).ActionId, "Newscreen X");
    EXPECT_EQ(file.Actions(1).ActionId, "Newscreen X1");
    EXPECT_EQ(file.Actions(2).ActionId, "Newscreen x12");
    EXPECT_EQ(file.Actions(3).ActionId, "Newscreen X123");
    EXPECT_EQ(file.Actions(4).ActionId, "Newscreen X12345");
    EXPECT_EQ(file.DuplicatedNames(), (Lines{"A", "A"}));

    // An identifier equal to a name seen counts as taken too.
    TKestrumFile named;
    // The name "Newscreen 1" is already taken when its identifier is checked, so the identifier
    // gets 1 appended.
    ReadSectionedText(named, WithLines({"Newscreen 1|Newscreen 1|"}, {}));
    EXPECT_EQ(named.Actions(0).ActionId, "Newscreen 11");

    // Many lines of one identifier: each gets the next step of the run.
    Lines many;
    // With 300 copies of one identifier, the last one carries every number from 1 to 299 in turn.
    for (int i = 0; i < 300; ++i)
        many.push_back("S" + std::to_string(i) + "|Newscreen Q|");
    TKestrumFile big;
    ReadSectionedText(big, WithLines(many, {}));
    ASSERT_EQ(big.ActionsCount(), 300);
    EXPECT_EQ(big.Actions(4).ActionId, "Newscreen Q1234");
    std::string expected = "Newscreen Q";
    for (int i = 1; i < 300; ++i)
        expected += std::to_string(i);
    EXPECT_EQ(big.Actions(299).ActionId, expected);
}

// The unknown type makes no action, and the message must name both the type field and the whole
// line.
TEST(SectionedTextReader, AnActionLineOfUnknownTypeIsReportedNotAdded) {
    Lines problems;
    TKestrumFile file;
    ReadSectionedText(file, WithLines({"a|Nothing 1|$0001a|", "b|Newscreen 1|"}, {}),
                      [&](const std::string& m) { problems.push_back(m); });
    EXPECT_EQ(file.ActionsCount(), 1);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Nothing 1"), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("a|Nothing 1|$0001a|"), std::string::npos);
}

// KeepTables has no key in the written app section, and the comment action and the breakpoint do
// not survive the round trip.
TEST(SectionedTextReader, LossyCases) {
    TKestrumFile file;
    file.KeepTables = true;
    auto comment = std::make_unique<TActionComment>();
    comment->SetActionName("Note");
    file.AddAction(std::move(comment));
    auto screen = std::make_unique<TActionScreen>();
    screen->SetActionName("Start");
    screen->ActionId = "Newscreen 1";
    screen->Breakpoint = true;
    file.AddAction(std::move(screen));
    TKestrumFile back;
    ReadSectionedText(back, Sectioned(file));
    EXPECT_FALSE(back.KeepTables);
    ASSERT_EQ(back.ActionsCount(), 1); // the comment is gone
    EXPECT_EQ(back.Actions(0).ActionName(), "Start");
    EXPECT_FALSE(back.Actions(0).Breakpoint);
}

TEST(SectionedTextReader, MalformedTextFailsClearly) {
    struct Case {
        Lines text;
        bool listError;
    } cases[] = {
        {{"exit begin", "1", "exit end"}, true},
        {{"Action begin", "", "1", "lonely", "Action end"}, true},
        {{"Action begin", "lonely|", "Action end"}, true},
        {{"triggers begin", "lonely", "triggers end"}, true},
        {{"app begin", "Timeout=abc", "app end"}, false},
        {{"Screen begin", "1", "x", "Screen end"}, false},
        {{"app begin", "BuildNumber=99999999999", "app end"}, false},
    };
    for (const Case& c : cases) {
        TKestrumFile file;
        // A list error is traced by its section's begin line, while a convert error is traced by
        // the malformed value line.
        if (c.listError)
            EXPECT_THROW(ReadSectionedText(file, c.text), EListError) << c.text[0];
        else
            EXPECT_THROW(ReadSectionedText(file, c.text), EConvertError) << c.text[1];
    }
}

// Only exact begin lines of read sections count. Lowercase "action begin" and the history and
// breakpoint markers do not.
TEST(SectionedTextReader, KnownSections) {
    EXPECT_TRUE(HasKnownSection({"x", "Action begin"}));
    EXPECT_TRUE(HasKnownSection({"global begin"}));
    EXPECT_FALSE(HasKnownSection({"Kes_history_begin", "Breakpoints begin", "action begin"}));
}

} // namespace
} // namespace ferro

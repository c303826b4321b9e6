/*
 * Tests the design queries on the fixture's app: action lookup with ASCII-only case folding, the
 * table and column lists and their order, the grouped value lists, references with and without a
 * screen to ignore, translation by language column, and the expression-variable hook.
 */
#include "appmodel/actions/operation_action.h"
#include "appmodel/actions/screen_actions.h"
#include "appmodel/actions/search_action.h"
#include "appmodel/actions/visible/button_actions.h"
#include "appmodel/actions/visible/input_action.h"
#include "appmodel/actions/visible/text_actions.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/triggers/simple_triggers.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;
const std::string kSep = "--------------------";

// A small app: two screens, a text, a search, a go-to, an input and an
// operation, one timer trigger and a table of each kind.
class DesignQueries : public ::testing::Test {
protected:
    // Action indexes follow the order of the Add calls, and the tests use them directly: Start 0,
    // Title 1, Find 2, Jump 3, Main 4, Scan 5, Größe 6.
    DesignQueries() {
        Add<TActionScreen>("Start", "Newscreen 1");
        Add<TActionText>("Title", "Label 1").Text = "Hello";
        auto& search = Add<TActionSearch>("Find", "Search 1");
        search.TableName = "items.csv";
        search.MultiSearch = true;
        // Jump and the timer trigger both name Main, which is what the References test finds.
        Add<TActionGoTo>("Jump", "Gotod 1").GoToAction = "Main";
        Add<TActionScreen>("Main", "Newscreen 2");
        Add<TActionInput>("Scan", "Barcode Textbox 1");
        Add<TActionOperation>("Größe", "Mathematical 1");
        auto timer = std::make_unique<TTriggerTimer>();
        timer->TriggerName = "Tick";
        timer->GotoAction = "Main";
        file.AddTrigger(std::move(timer));

        // The to-terminal and to-server tables both answer to "items.csv", so the two column
        // queries, which try the kinds in different orders, give different columns.
        TToTerminalDatabase& in = file.ToTerminalDatabases.Add();
        in.FileName = "items.csv";
        auto& inColumn = in.Columns.Add();
        inColumn.FieldId = "1";
        inColumn.FieldName = "Code";
        TServerDatabase& up = file.ToServerDatabases.Add();
        up.StaticValue = "items.csv";
        auto& upColumn = up.Columns.Add();
        upColumn.FieldId = "SrvId";
        upColumn.FieldName = "SrvName";
        // This table's name is built from StaticValue and Extension, which the Tables test reads
        // as "res.csv".
        TFromTerminalDatabase& out = file.FromTerminalDatabases.Add();
        out.StaticValue = "res";
        out.Extension = "csv";
        file.FromServerDatabases.Add().StaticValue = "Orders";
    }

    // Returns the added action as T so the caller can set its fields on the spot.
    template <class T>
    T& Add(const std::string& name, const std::string& id) {
        auto action = std::make_unique<T>();
        action->SetActionName(name);
        action->ActionId = id;
        return static_cast<T&>(file.AddAction(std::move(action)));
    }

    TKestrumFile file;
};

TEST_F(DesignQueries, FindingActionsFoldsOnlyAsciiLetters) {
    EXPECT_EQ(file.FindAction("TITLE"), &file.Actions(1));
    EXPECT_EQ(file.FindAction("GRößE"), &file.Actions(6));
    EXPECT_EQ(file.FindAction("GRÖßE"), nullptr); // Ö is not folded
    EXPECT_EQ(file.FindActionEx("title.Text"), &file.Actions(1));
    EXPECT_EQ(file.FindActionIndex("scan"), 5);
    EXPECT_EQ(file.FindActionIndex("Nobody"), -1);
    EXPECT_EQ(file.FindBaseName("NEWSCREEN 2"), &file.Actions(4));
    EXPECT_EQ(file.FindBaseName("Newscreen"), nullptr);
}

TEST_F(DesignQueries, Tables) {
    EXPECT_TRUE(file.TableExits("res.csv"));
    EXPECT_TRUE(file.TableExits("Orders"));
    EXPECT_FALSE(file.TableExits("orders"));
    // The list starts with "x" to show that GetAllTables appends rather than replaces.
    Lines all{"x"};
    file.GetAllTables(all);
    EXPECT_EQ(all, (Lines{"x", "res.csv", "items.csv", "items.csv", "Orders"}));
    Lines items;
    file.GetItemsForTable(items);
    // Find is listed because MultiSearch is set.
    EXPECT_EQ(items, (Lines{"res.csv", "items.csv", "items.csv", "Orders", "Find"}));
    Lines searches;
    file.GetSearchActionsWithTable("items.csv", searches);
    EXPECT_EQ(searches, (Lines{"Find"}));

    // One name, two tables: each query has its own order.
    Lines names, ids;
    // GetTableColumns reaches the to-terminal table first and gets Code; GetColumnNames reaches
    // the to-server table first and gets SrvId.
    file.GetTableColumns("items.csv", names, ids, true);
    EXPECT_EQ(names, (Lines{"Row Number", "Code"}));
    EXPECT_EQ(ids, (Lines{"ItemNom", "1"}));
    Lines columnIds, columnNames;
    file.GetColumnNames("items.csv", columnIds, columnNames);
    EXPECT_EQ(columnIds, (Lines{"SrvId"}));
    EXPECT_EQ(columnNames, (Lines{"SrvName"}));
    Lines none1, none2;
    file.GetColumnNames("nothing", none1, none2);
    EXPECT_TRUE(none1.empty());
}

TEST_F(DesignQueries, ValueNames) {
    Lines visible;
    file.GetVisibleActions(visible);
    // Only Title and Scan are of the visible types.
    EXPECT_EQ(visible, (Lines{"Title", "Scan"}));

    Lines settable;
    file.GetActionsWithSetValue(settable);
    Lines expected(SettableSystemValues().begin(), SettableSystemValues().end());
    expected.push_back(kSep);
    // Start, Jump and Main are of no settable type; the others follow in action order.
    for (const char* name : {"Title", "Find", "Scan", "Größe"})
        expected.push_back(name);
    EXPECT_EQ(settable, expected);

    file.Globals = true;
    file.Variables.Add().VariableName = "Count";
    Lines values;
    file.GetActionValues(values);
    Lines head(ReadOnlySystemValues().begin(), ReadOnlySystemValues().end());
    head.push_back(kSep);
    head.insert(head.end(), SettableSystemValues().begin(), SettableSystemValues().end());
    head.push_back(kSep);
    for (int i = 1; i <= 9; ++i)
        head.push_back("Global" + std::to_string(i));
    head.push_back(kSep);
    head.push_back("Count");
    head.push_back(kSep);
    // Only the head is compared exactly, because what each action's GetValues adds is not fixed by
    // this test.
    ASSERT_GT(values.size(), head.size());
    EXPECT_EQ(Lines(values.begin(), values.begin() + static_cast<long>(head.size())), head);
}

TEST_F(DesignQueries, References) {
    // The stale entry checks that References clears the list before filling it.
    std::vector<TKestrumFile::Reference> found{{"stale", nullptr}};
    file.References("Main", found, nullptr);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (TKestrumFile::Reference{"Jump", &file.Actions(3)}));
    EXPECT_EQ(found[1], (TKestrumFile::Reference{"Tick", &file.Triggers(0)}));
    // Jump stands on the screen Start: left out, the trigger stays.
    file.References("Main", found, &file.Actions(0));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Name, "Tick");
}

TEST_F(DesignQueries, Translate) {
    auto& title = static_cast<TActionText&>(file.Actions(1));
    file.Translations = {"Name|English|German"};
    file.Translate(1);
    EXPECT_EQ(title.Text, "Hello"); // the header alone translates nothing
    // "Nobody" matches no action, and the last Title row has only empty texts, so it leaves the
    // text set by the row before.
    file.Translations = {"Name|English|German", "Nobody|x|y", "Title|Hi|Hallo", "Title||"};
    file.Translate(1);
    EXPECT_EQ(title.Text, "Hallo");
    file.Translate(0);
    EXPECT_EQ(title.Text, "Hi");
    // Column 8 does not exist and -1 is out of range, so neither call changes Title.
    file.Translate(7);
    file.Translate(-1);
    EXPECT_EQ(title.Text, "Hi");
}

TEST_F(DesignQueries, ExpressionVariablesAreEmptyTexts) {
    // The value starts as a number to show that the hook replaces it.
    ExprValue value(5);
    file.OnAddExpressionVariable(nullptr, "Anything", value);
    EXPECT_EQ(value.ToText(FormatSettings()), u"");
}

} // namespace
} // namespace ferro

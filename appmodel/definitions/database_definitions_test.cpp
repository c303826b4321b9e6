/*
 * Tests the database definition lines: how WriteLine lays out each kind of line, and how Init
 * reads a line from SplitFields back into the same values. The tests cover the test prefix of
 * integration servers and reading only complete column groups. They also check that Assign appends
 * columns and that malformed numbers fail the read before any column is added. Further tests cover
 * exact-match Find and the initial values and storing rules.
 */
#include "appmodel/definitions/database_definitions.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using Lines = std::vector<std::string>;

// Builds a server database with two columns and checks its whole line, then checks the
// action-based name.
TEST(ServerDatabase, LineFieldByField) {
    TKestrumFile file;
    TServerDatabase& db = file.ToServerDatabases.Add();
    db.StaticValue = "Orders";
    db.ActionValue = "Pick";
    db.DatabaseId = "17";
    db.WorkOffline = true;
    for (auto [name, id] : {std::pair{"Name1", "Id1"}, std::pair{"Name2", "Id2"}}) {
        TServerDatabaseColumn& c = db.Columns.Add();
        c.FieldName = name;
        c.FieldId = id;
    }
    // UseAction is false, so $0001 is 1 and $0002 is 0, and the name comes from StaticValue. Each
    // column ends in "; " as its fourth entry, and the line ends with WorkOffline and no
    // separator.
    EXPECT_EQ(db.WriteLine(file, "IN_Server"),
              "Orders|IN_Server|Bridge|Output data|$00011|$00020|$0003Orders|$0004Pick|$01310|"
              "$0027A;Name1;Id1; ;B;Name2;Id2; |$0007|$012617|$01521");

    // With UseAction the table name is the action's; Ver3Compatible changes
    // nothing here.
    db.UseAction = true;
    // The server line does not use Ver3Compatible, so its fields keep their positions.
    file.Ver3Compatible = false;
    Lines fields = SplitFields(db.WriteLine(file, "OUT_Server"));
    EXPECT_EQ(fields[0], "Pick");
    EXPECT_EQ(fields[1], "OUT_Server");
    EXPECT_EQ(fields[3], "Output data");
    // With UseAction now set, the complementary pair is swapped.
    EXPECT_EQ(fields[4], "$00010");
    EXPECT_EQ(fields[5], "$00021");
}

// The prefix appears only when both Test and IntegrationServer are set; the other two cases keep
// the plain id.
TEST(ServerDatabase, TestPrefixOnlyForTheIntegrationServer) {
    TKestrumFile file;
    file.Test = true;
    file.TestPrefix = "T_";
    const struct {
        bool integration;
        bool test;
        const char* id;
    } cases[] = {{true, true, "T_17"}, {false, true, "17"}, {true, false, "17"}};
    for (const auto& c : cases) {
        file.Test = c.test;
        TServerDatabase db;
        db.IntegrationServer = c.integration;
        db.DatabaseId = "17";
        Lines fields = SplitFields(db.WriteLine(file, "IN_Server"));
        EXPECT_EQ(AsString("$0126", fields), c.id);
        TServerDatabase back;
        back.Init(fields);
        EXPECT_EQ(back.DatabaseId, c.id); // taken as written
    }
}

TEST(ServerDatabase, ReadingTakesCompleteColumnGroups) {
    const struct {
        const char* list;
        Lines names;
    } cases[] = {
        {"A;N1;I1; ;B;N2;I2; ;C;N3;I3; ", {"N1/I1", "N2/I2", "N3/I3"}},
        {"A;N1;I1; ;B;N2", {"N1/I1"}},
        {"A;N1", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TServerDatabase db;
        // The fields are given in any order, and Init finds each one by its code.
        db.Init({"T", "IN_Server", std::string("$0027") + c.list, "$00021", "$0004Act"});
        Lines names;
        for (int i = 0; i < db.Columns.Count(); ++i)
            names.push_back(db.Columns.Items(i).FieldName + "/" + db.Columns.Items(i).FieldId);
        // "A;N1;I1; ;B;N2" has 6 entries, so only its first group is read; "A;N1" has no complete
        // group.
        EXPECT_EQ(names, c.names) << c.list;
        EXPECT_TRUE(db.UseAction);
        EXPECT_EQ(db.TableName(), "Act");
    }
    // The trailing space entries count, so 12 entries give exactly 3 groups.
    EXPECT_EQ(GetList("A;N1;I1; ;B;N2;I2; ;C;N3;I3; ", ';').size(), 12u);
}

TEST(ServerDatabase, AssignAppendsColumnsAndKeepsTheScriptFile) {
    TServerDatabase source;
    source.StaticValue = "S";
    source.ScriptFile = "source.sql";
    source.Columns.Add().FieldName = "a";
    source.Columns.Add().FieldName = "b";
    TServerDatabase target;
    target.ScriptFile = "target.sql";
    target.Columns.Add().FieldName = "old";
    // Assign copies StaticValue, keeps the target's ScriptFile and appends the two source columns
    // after "old", which makes three.
    target.Assign(source);
    EXPECT_EQ(target.StaticValue, "S");
    EXPECT_EQ(target.ScriptFile, "target.sql");
    ASSERT_EQ(target.Columns.Count(), 3);
    EXPECT_EQ(target.Columns.Items(2).FieldName, "b");

    // A collection appended to itself doubles.
    target.Columns.Assign(target.Columns);
    // The count is taken before appending, so 3 columns become 6 rather than the loop running
    // without end.
    EXPECT_EQ(target.Columns.Count(), 6);
}

TEST(ToTerminalDatabase, ImportLineAndReadingBack) {
    TKestrumFile file;
    TToTerminalDatabase db;
    db.FileName = "items.csv";
    db.Separator = u';';
    db.HasHeader = true;
    db.PrimaryKey = "Code";
    const struct {
        const char* id;
        const char* name;
        const char* type;
        int size;
        bool index;
        bool select;
    } columns[] = {{"1", "Code", "String", 20, true, true},
                   {"2", "Qty", "Integer", 4, false, false}};
    for (const auto& c : columns) {
        TToTerminalDatabaseColumn& column = db.Columns.Add();
        column.FieldId = c.id;
        column.FieldName = c.name;
        column.DataType = c.type;
        column.Size = c.size;
        column.IsIndex = c.index;
        column.Select = c.select;
    }
    const std::string list = "1;Code;String;20;2;Qty;Integer;4";
    // The separator is written as the character ';', the column count is 2, and both flag strings
    // are "10".
    EXPECT_EQ(db.WriteLine(file),
              "items.csv|load|Input data|Output data|$0023items.csv|$0026;|$0121" + list +
                  "|$0027" + list +
                  "|$00831|$02650|$00842|$0092-1|$011910|$012010|$01220|"
                  "$0163Code|$0125|");
    file.Ver3Compatible = false;
    // Without Ver3Compatible, the input and output data fields are left out.
    EXPECT_TRUE(db.WriteLine(file).starts_with("items.csv|load|$0023items.csv|"));

    TToTerminalDatabase back;
    back.Init(SplitFields(db.WriteLine(file)));
    EXPECT_EQ(back.FileName, "items.csv");
    EXPECT_TRUE(back.Sync); // the line carries no $0090
    EXPECT_EQ(back.Separator, u';');
    EXPECT_TRUE(back.HasHeader);
    EXPECT_EQ(back.PrimaryKey, "Code");
    ASSERT_EQ(back.Columns.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Columns.Items(i).FieldName, columns[i].name);
        EXPECT_EQ(back.Columns.Items(i).Size, columns[i].size);
        EXPECT_EQ(back.Columns.Items(i).IsIndex, columns[i].index);
        EXPECT_EQ(back.Columns.Items(i).Select, columns[i].select);
    }
}

TEST(ToTerminalDatabase, SeparatorZeroAndShortFlags) {
    TKestrumFile file;
    TToTerminalDatabase db;
    // The separator is 0 here, so $0026 is written empty.
    Lines fields = SplitFields(db.WriteLine(file));
    EXPECT_EQ(AsString("$0026", fields), "");
    TToTerminalDatabase back;
    back.Init(fields);
    EXPECT_EQ(back.Separator, u';');

    // Flags shorter than the column list give False.
    TToTerminalDatabase partial;
    // "$01191" flags only the first column as an index. The empty $0120 makes Select false for
    // every column, even though Select starts true.
    partial.Init({"f", "load", "$0027a;b;c;1;d;e;f;2", "$01191", "$0120"});
    ASSERT_EQ(partial.Columns.Count(), 2);
    EXPECT_TRUE(partial.Columns.Items(0).IsIndex);
    EXPECT_FALSE(partial.Columns.Items(1).IsIndex);
    EXPECT_FALSE(partial.Columns.Items(0).Select);
}

TEST(FromTerminalDatabase, ExportLineAndReadingBack) {
    TKestrumFile file;
    TFromTerminalDatabase db;
    db.StaticValue = "orders";
    db.Extension = "csv";
    db.Separator = u';';
    db.Sync = true;
    db.FixedColumnSize = true;
    db.CustomFileName = "o_{date}";
    TFromTerminalDatabaseColumn& first = db.Columns.Add();
    first.FieldId = "1";
    first.FieldName = "No";
    first.DataType = "String";
    first.Size = 10;
    TFromTerminalDatabaseColumn& second = db.Columns.Add();
    second.FieldName = "Qty";
    second.Size = 4;
    second.StartPos = 0; // written as 1
    // The separator code is 59. The second column's empty FieldId and DataType leave empty
    // entries, and its StartPos of 0 is written as 1.
    EXPECT_EQ(db.WriteLine(file),
              "orders.csv|saves|Input data|Output data|$00211|$00220|$0023orders|$0024|$0025csv|"
              "$002659|$00271;No;String;10;;Qty;;4|$00900|$00910|$02420|$02460|$02650|"
              "$0111o_{date}|$01121|$0113500|$0163|$01141;1|");

    // A start position other than 1 reads back unchanged.
    second.StartPos = 11;
    TFromTerminalDatabase back;
    back.Init(SplitFields(db.WriteLine(file)));
    EXPECT_EQ(back.TableName(), "orders.csv");
    EXPECT_EQ(back.Separator, u';');
    EXPECT_TRUE(back.Sync);
    EXPECT_TRUE(back.FixedColumnSize);
    EXPECT_EQ(back.RowLength, 500);
    EXPECT_EQ(back.CustomFileName, "o_{date}");
    ASSERT_EQ(back.Columns.Count(), 2);
    EXPECT_EQ(back.Columns.Items(1).StartPos, 11);
    EXPECT_EQ(back.Columns.Items(1).Size, 4);

    // Without an extension the name ends in a dot; a missing separator code
    // gives the character 65535.
    TFromTerminalDatabase bare;
    // The first field "x." is not used; the name is built from $0023 and the missing extension.
    bare.Init({"x.", "saves", "$0023orders", "$011312"});
    EXPECT_EQ(bare.TableName(), "orders.");
    EXPECT_EQ(bare.Separator, char16_t{0xFFFF});
    EXPECT_EQ(bare.Columns.Count(), 0);
}

// Each line holds one value that fails to convert: a size, a start position, a separator code or
// an empty row length. Each must throw without adding a column.
TEST(DatabaseDefinitions, MalformedNumbersFailTheRead) {
    const struct {
        const char* what;
        Lines fields;
    } exports[] = {
        {"size", {"t", "saves", "$0027a;b;c;big", "$002659", "$0113500"}},
        {"start position", {"t", "saves", "$0027a;b;c;1", "$0114x", "$002659", "$01131"}},
        {"separator", {"t", "saves", "$0026;", "$01131"}},
        {"row length", {"t", "saves", "$002659", "$0113"}},
    };
    for (const auto& c : exports) {
        TFromTerminalDatabase db;
        EXPECT_THROW(db.Init(c.fields), EConvertError) << c.what;
        EXPECT_EQ(db.Columns.Count(), 0) << c.what;
    }
    TToTerminalDatabase import;
    // The first group's size is valid, but the second's "x" fails, so no column is added even for
    // the first group.
    EXPECT_THROW(import.Init({"f", "load", "$0027a;b;c;1;d;e;f;x"}), EConvertError);
    EXPECT_EQ(import.Columns.Count(), 0);
}

TEST(DatabaseDefinitions, FindComparesExactly) {
    TServerDatabases servers;
    servers.Add().StaticValue = "Orders";
    TServerDatabase& byAction = servers.Add();
    byAction.UseAction = true;
    byAction.ActionValue = "Pick";
    EXPECT_EQ(servers.Find("Pick"), &byAction);
    EXPECT_EQ(servers.Find("orders"), nullptr);

    TFromTerminalDatabases exports;
    TFromTerminalDatabase& out = exports.Add();
    out.StaticValue = "o";
    out.Extension = "csv";
    EXPECT_EQ(exports.Find("o.csv"), &out);
    EXPECT_EQ(exports.Find("o"), nullptr);

    TToTerminalDatabases imports;
    imports.Add().FileName = "a.csv";
    TToTerminalDatabase& second = imports.Add();
    second.FileName = "a.csv";
    // The two definitions share a name, and Find returns the first.
    EXPECT_EQ(imports.Find("a.csv"), &imports.Items(0));
    EXPECT_EQ(imports.Find("A.csv"), nullptr);
}

TEST(DatabaseDefinitions, InitialValuesAndStoring) {
    TFromTerminalDatabase out;
    EXPECT_EQ(out.RowLength, 500);
    EXPECT_EQ(out.Columns.Add().StartPos, 1);
    TToTerminalDatabase in;
    EXPECT_TRUE(in.Columns.Add().Select);

    // ActionValue of an export is stored only with UseAction.
    const PropInfo* actionValue = TFromTerminalDatabase::StaticClass().FindProperty("ActionValue");
    ASSERT_NE(actionValue, nullptr);
    out.ActionValue = "A";
    EXPECT_FALSE(actionValue->IsStored(out));
    out.UseAction = true;
    EXPECT_TRUE(actionValue->IsStored(out));
    // TableName is read-only and never stored.
    const PropInfo* tableName = TFromTerminalDatabase::StaticClass().FindProperty("TableName");
    EXPECT_FALSE(tableName->IsStored(out));
}

} // namespace
} // namespace ferro

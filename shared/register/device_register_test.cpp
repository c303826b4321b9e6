/*
 * Tests of the device register, run against a fresh clients.abs in a temporary folder and checked
 * two ways: through DeviceRegister, and through the sqlite3 tool, whose text output (columns
 * joined by "|", each row ended by a newline, null shown as "<null>") shows what the file really
 * holds. They cover creating and upgrading the file, lookups by Id, by device id and by free slot,
 * case-folded id matching, both kinds of field update, freeing rows, the delivery tails on Status
 * and name, and concurrent Uploads changes on separate connections.
 */
#include "shared/register/device_register.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace ferro {
namespace {

// Each test gets its own folder and its own register. The constructor builds the table before any
// DeviceRegister opens the file, because opening never creates it.
class DeviceRegisterTest : public ::testing::Test {
protected:
    DeviceRegisterTest() : path_(dir_.path() + "/clients.abs") { EnsureDeviceRegister(path_); }

    // Reads through the sqlite3 tool rather than a DeviceRegister, so the result is what another
    // program sees in the file.
    std::string Query(const std::string& sql) { return QueryWithSqliteTool(path_, sql); }

    TempDir dir_;
    std::string path_;
};

TEST_F(DeviceRegisterTest, EnsureCreatesTableInWalModeAndKeepsAnExistingRegister) {
    // The tool prints the journal mode followed by a newline; "wal" shows that
    // EnsureDeviceRegister switched the file over.
    EXPECT_EQ(Query("PRAGMA journal_mode"), "wal\n");
    // Column order and declared types. The same order is what SELECT * returns in the Release test
    // below.
    EXPECT_EQ(
        Query("SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('clients')"),
        "Id:INTEGER,ClientId:TEXT,ClientType:TEXT,ClientName:TEXT,ClientGroup:TEXT,"
        "ClientVersion:TEXT,ClientKes:TEXT,LastContact:TEXT,ClientMsg:TEXT,AppPath:TEXT,"
        "ToTerminalPath:TEXT,FromTerminalPath:TEXT,Status:INTEGER,Uploads:TEXT\n");
    // A row written before the second EnsureDeviceRegister call must survive it with Id 1, so an
    // existing table is not made again.
    Query("INSERT INTO clients (ClientId) VALUES ('kept')");
    EnsureDeviceRegister(path_);
    EXPECT_EQ(Query("SELECT Id, ClientId FROM clients"), "1|kept\n");
    // Opening for work never creates a file.
    EXPECT_THROW(DeviceRegister(dir_.path() + "/none.abs"), SqliteError);
}

TEST_F(DeviceRegisterTest, FindsRowsByIdClientIdAndFreeSlot) {
    DeviceRegister reg(path_);
    // An empty table has no free row, and FindFreeRow does not append one.
    EXPECT_EQ(reg.FindFreeRow(), std::nullopt);

    DeviceRow row;
    row.ClientId = "dev-a";
    row.ClientName = "Front desk";
    // Status 3 sets both reload bits.
    row.Status = 3;
    const std::int64_t a = reg.Append(row);
    row.ClientId = std::string(); // free: empty text
    const std::int64_t freeEmpty = reg.Append(row);
    row.ClientId = std::nullopt; // free: null
    const std::int64_t freeNull = reg.Append(row);
    row.ClientId = "dev-a"; // a second row of the same id: the lower Id counts
    reg.Append(row);

    EXPECT_EQ(reg.FindByClientId("dev-a")->Id, a);
    EXPECT_EQ(reg.FindByClientId("DEV-A")->Id, a); // letter case ignored
    // A quoting trick finds nothing, because the id is bound as a parameter and never spliced into
    // SQL.
    EXPECT_EQ(reg.FindByClientId("x' OR '1'='1"), std::nullopt);
    // Both free rows qualify, and the empty-text one has the lower Id. Once the tool takes it, the
    // null one is next.
    EXPECT_EQ(reg.FindFreeRow()->Id, freeEmpty);
    Query("UPDATE clients SET ClientId='taken' WHERE Id=" + std::to_string(freeEmpty));
    EXPECT_EQ(reg.FindFreeRow()->Id, freeNull);

    const std::optional<DeviceRow> found = reg.FindById(a);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ClientName, "Front desk");
    EXPECT_EQ(found->Status, 3);
    // Uploads was never set, so it reads back as null, not as empty text.
    EXPECT_EQ(found->Uploads, std::nullopt);
    EXPECT_EQ(reg.FindById(999), std::nullopt);
}

// Ids compare as the device folders are found: full case folding, so one
// folder has one row; ids that fold differently stay apart.
TEST_F(DeviceRegisterTest, ClientIdsCompareIgnoringCaseAsFoldersDo) {
    DeviceRegister reg(path_);
    const struct {
        const char* stored;
        const char* asked;
        bool same;
    } cases[] = {
        {"dock-1", "DOCK-1", true},           {"Dock-1", "dock-1", true},
        {"M\u00dcLLER", "m\u00fcller", true}, // non-ASCII letters
        {"stra\u00dfe", "STRASSE", true},     // sharp s folds to "ss"
        {"\u017ftation", "STATION", true},    // long s folds to "s"
        {"\u212aiosk", "kiosk", true},        // Kelvin sign folds to "k"
        {"dock-1", "dock-2", false},          {"dock-1", "dock-1 ", false},
        {"m\u00fcller", "muller", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.asked);
        // Each case starts from a table whose first row is a filler, so the row under test gets Id
        // 2. A match on the wrong row would then show up as a wrong Id.
        Query("DELETE FROM clients");
        DeviceRow filler;
        filler.ClientId = "filler";
        reg.Append(filler);
        DeviceRow row;
        row.ClientId = c.stored;
        const std::int64_t id = reg.Append(row);
        const std::optional<DeviceRow> found = reg.FindByClientId(c.asked);
        EXPECT_EQ(found.has_value(), c.same);
        if (found) {
            EXPECT_EQ(found->Id, id);
        }
        // The same asked id then goes through UpdateByClientId. It must find a row exactly when
        // FindByClientId does.
        DeviceRow values;
        values.ClientVersion = "2.0";
        const std::optional<DeviceRow> updated =
            reg.UpdateByClientId(c.asked, values, {DeviceField::ClientVersion}, {});
        EXPECT_EQ(updated.has_value(), c.same);
        if (updated) {
            EXPECT_EQ(updated->Id, id);
            EXPECT_EQ(updated->ClientId, c.stored); // the stored spelling stays
        }
    }
}

// An old register (made without indexes) gets them at start; the sqlite3
// tool can still write the table.
TEST_F(DeviceRegisterTest, OldRegisterGetsItsIndexesAtStart) {
    const std::string old = dir_.path() + "/old.abs";
    QueryWithSqliteTool(old, "CREATE TABLE clients (Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                             "ClientId TEXT, ClientType TEXT, ClientName TEXT, ClientGroup TEXT,"
                             "ClientVersion TEXT, ClientKes TEXT, LastContact TEXT, ClientMsg "
                             "TEXT, AppPath TEXT, ToTerminalPath TEXT, FromTerminalPath TEXT,"
                             "Status INTEGER, Uploads TEXT);"
                             "INSERT INTO clients (ClientId) VALUES ('a'), ('B');");
    // Lists the index names of `clients`, sorted. Over no index rows group_concat gives null,
    // shown as "<null>".
    const std::string indexes =
        "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
        "WHERE type='index' AND tbl_name='clients' ORDER BY name)";
    EXPECT_EQ(QueryWithSqliteTool(old, indexes), "<null>\n");
    EnsureDeviceRegister(old);
    EXPECT_EQ(QueryWithSqliteTool(old, indexes), "clients_ClientId,clients_WideClientId\n");
    // Other SQLite tools still read and write the table.
    QueryWithSqliteTool(old, "INSERT INTO clients (ClientId) VALUES ('c');"
                             "UPDATE clients SET ClientId='b2' WHERE ClientId='B'");
    // Three rows now: a, b2 (renamed from B by the tool) and c.
    EXPECT_EQ(QueryWithSqliteTool(old, "SELECT COUNT(*) FROM clients"), "3\n");

    DeviceRegister reg(old);
    // Case-ignoring lookups still find rows that the tool wrote after the upgrade: "B2" finds Id 2
    // and "a" finds Id 1.
    EXPECT_EQ(reg.FindByClientId("B2")->Id, 2);
    EXPECT_EQ(reg.FindByClientId("a")->Id, 1);
}

TEST_F(DeviceRegisterTest, UpdateWritesOnlyTheNamedFields) {
    DeviceRegister reg(path_);
    DeviceRow row;
    row.ClientId = "dev";
    row.ClientName = "old";
    row.Uploads = "[crc]";
    // The new Id is stored back so that Update addresses this row.
    row.Id = reg.Append(row);

    row.ClientName = "new";
    row.ClientMsg = "it's"; // a quote is data, not SQL
    // Uploads is nulled in `row` but not named, so the stored "[crc]" must stay.
    row.Uploads = std::nullopt;
    reg.Update(row, {DeviceField::ClientName, DeviceField::ClientMsg});
    EXPECT_EQ(Query("SELECT ClientName, ClientMsg, Uploads FROM clients"), "new|it's|[crc]\n");
}

TEST_F(DeviceRegisterTest, UpdateByClientIdWritesAlwaysOrWhileEmpty) {
    // Row 1 is free; rows 2 and 3 both hold "dev", so UpdateByClientId must pick Id 2, the lower
    // one.
    Query("INSERT INTO clients (ClientId, ClientName, AppPath, ToTerminalPath, FromTerminalPath) "
          "VALUES (NULL, NULL, NULL, NULL, NULL), ('dev', 'n', 'a', NULL, '/set'), "
          "('dev', 'second', NULL, NULL, NULL)");
    DeviceRegister reg(path_);
    DeviceRow values;
    values.ClientName = "it's";
    // ClientMsg is in `always` with a null value, so null is written; it was null already.
    values.ClientMsg = std::nullopt;
    values.ToTerminalPath = "/to";
    values.FromTerminalPath = "/from";
    // Traced on row 2: ClientName is always written ("n" becomes "it's"); ToTerminalPath was null,
    // so it gets "/to"; FromTerminalPath held "/set", so it is kept; AppPath is not named and
    // keeps "a".
    const std::optional<DeviceRow> row =
        reg.UpdateByClientId("dev", values, {DeviceField::ClientName, DeviceField::ClientMsg},
                             {DeviceField::ToTerminalPath, DeviceField::FromTerminalPath});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Id, 2);
    EXPECT_EQ(row->ClientName, "it's");
    EXPECT_EQ(row->ToTerminalPath, "/to");
    EXPECT_EQ(row->FromTerminalPath, "/set");
    EXPECT_EQ(Query("SELECT Id, ClientName, ClientMsg, AppPath, ToTerminalPath, FromTerminalPath "
                    "FROM clients"),
              "1|<null>|<null>|<null>|<null>|<null>\n2|it's|<null>|a|/to|/set\n"
              "3|second|<null>|<null>|<null>|<null>\n");

    // An id without a row changes nothing.
    EXPECT_FALSE(reg.UpdateByClientId("nobody", values, {DeviceField::ClientName}, {}));
    // Still only one row holds that name, so the call for "nobody" wrote nothing.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM clients WHERE ClientName=\"it's\""), "1\n");
    // No transaction is left open behind UpdateByClientId, found row or not.
    EXPECT_FALSE(reg.Database().InTransaction());
}

TEST_F(DeviceRegisterTest, ReleaseAndSilentDeviceClearing) {
    DeviceRegister reg(path_);
    // Every field is filled, so any field that survives a release stands out.
    auto add = [&](const char* id, std::optional<std::string> lastContact) {
        DeviceRow row;
        row.ClientId = id;
        row.ClientType = "android";
        row.ClientName = "n";
        row.ClientGroup = "g";
        row.ClientVersion = "1.0";
        row.ClientKes = "app";
        row.LastContact = std::move(lastContact);
        row.ClientMsg = "m";
        row.AppPath = "/apps/app";
        row.ToTerminalPath = "/to";
        row.FromTerminalPath = "/from";
        row.Status = 1;
        row.Uploads = "[u]";
        return reg.Append(row);
    };
    // LastContact values: one after the cut-off day, one a second before its midnight, one exactly
    // at its start, and one null.
    const auto released = add("gone", "2024-06-01 10:00:00");
    add("silent", "2024-04-30 23:59:59");
    add("onTheDay", "2024-05-01 00:00:00");
    add("neverSeen", std::nullopt);

    reg.Release(released);
    // Only "silent" counts: "2024-04-30 23:59:59" lies before the day and "2024-05-01 00:00:00"
    // does not. The released row and neverSeen have null LastContact and are not freed.
    EXPECT_EQ(reg.ClearSilentDevices("2024-05-01"), 1);
    // Release nulls everything but Id; the silent-device job keeps Uploads;
    // a row without LastContact and a row of the day itself stay as they are.
    EXPECT_EQ(Query("SELECT * FROM clients ORDER BY Id"),
              "1|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|"
              "<null>|<null>\n"
              "2|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|"
              "<null>|[u]\n"
              "3|onTheDay|android|n|g|1.0|app|2024-05-01 00:00:00|m|/apps/app|/to|/from|1|[u]\n"
              "4|neverSeen|android|n|g|1.0|app|<null>|m|/apps/app|/to|/from|1|[u]\n");
}

TEST_F(DeviceRegisterTest, AppAndClientDeliveryTails) {
    DeviceRegister reg(path_);
    struct Case {
        std::int64_t id;
        std::optional<std::string> name;
        std::optional<std::int32_t> status;
        std::string expectedName;
        std::string expectedStatus; // after the app tail
    };
    // Id 7 with a null name and Status 3 becomes Client007, and clearing bit 1 leaves 2. Id 1234
    // with an empty name gets four digits unpadded; its null Status is stored as 0, or the
    // concatenated query would return null. Id 20 keeps its name, and Status 1 becomes 0.
    const Case cases[] = {
        {7, std::nullopt, 3, "Client007", "2"},
        {1234, std::string(), std::nullopt, "Client1234", "0"},
        {20, std::string("Scanner 1"), 1, "Scanner 1", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Rows are inserted with chosen Ids so that the padding of the default name can be
        // checked.
        reg.Database()
            .Prepare(
                "INSERT INTO clients (Id, ClientId, ClientName, Status) VALUES (?1, 'd', ?2, ?3)")
            .BindInteger(1, c.id)
            .BindOptionalText(2, c.name)
            .BindOptionalInteger(3, c.status)
            .Run();
        EXPECT_EQ(reg.NameDeviceAndClearAppReload(c.id), c.expectedName);
        EXPECT_EQ(Query("SELECT ClientName || '|' || Status FROM clients WHERE Id=" +
                        std::to_string(c.id)),
                  c.expectedName + "|" + c.expectedStatus + "\n");
    }
    // Status 3 with the reload-client bit (2) cleared leaves 1.
    reg.Database().Execute("UPDATE clients SET Status=3 WHERE Id=7");
    reg.ClearStatusBit(7, kReloadClientBit);
    EXPECT_EQ(reg.FindById(7)->Status, 1);
    // Id 99 has no row, so the call throws, and the next check shows no transaction stays open
    // after the throw.
    EXPECT_THROW(reg.NameDeviceAndClearAppReload(99), std::runtime_error);
    EXPECT_FALSE(reg.Database().InTransaction());
}

// Threads on connections of their own each add a line to one row's Uploads:
// read and write in one transaction, none of them is lost.
TEST_F(DeviceRegisterTest, ModifyUploadsLosesNoConcurrentChange) {
    // One row, Id 1, with every field null. The first change sees its Uploads as empty text.
    DeviceRegister(path_).Append(DeviceRow{});
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread opens its own connection without shared writes, so the threads meet only at
        // SQLite's own lock and its busy time-out.
        threads.emplace_back([this, t] {
            DeviceRegister reg(path_);
            for (int r = 0; r < kRounds; ++r)
                reg.ModifyUploads(1, [&](const std::string& uploads) {
                    return uploads + std::to_string(t) + "." + std::to_string(r) + ";";
                });
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads times 25 rounds gives 200 semicolons when no append was lost.
    const std::string uploads = FieldText(DeviceRegister(path_).FindById(1)->Uploads);
    EXPECT_EQ(std::count(uploads.begin(), uploads.end(), ';'), kThreads * kRounds);
    // Each thread's last round must be present, not merely the right count of entries.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(uploads.find(std::to_string(t) + "." + std::to_string(kRounds - 1) + ";"),
                  std::string::npos);
    DeviceRegister reg(path_);
    // Id 2 does not exist, so ModifyUploads throws.
    EXPECT_THROW(reg.ModifyUploads(2, [](const std::string& s) { return s; }), std::runtime_error);
    EXPECT_FALSE(reg.Database().InTransaction());
}

TEST(DeviceRegisterTextTest, StatusAndLastContactTexts) {
    DeviceRow row;
    EXPECT_EQ(StatusText(row), "");
    EXPECT_EQ(StatusValue(row), 0);
    row.Status = 3;
    EXPECT_EQ(StatusText(row), "3");
    // The milliseconds (999) are dropped from the sortable text.
    EXPECT_EQ(FormatSortableDateTime(EncodeDateTime(2024, 2, 29, 7, 5, 9, 999)),
              "2024-02-29 07:05:09");
    // Ids below 100 are zero-padded to three digits.
    EXPECT_EQ(DefaultDeviceName(0), "Client000");
    EXPECT_EQ(DefaultDeviceName(99), "Client099");
}

} // namespace
} // namespace ferro

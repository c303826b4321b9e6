/*
 * Tests RegisterDevice, RegisterDeviceFromHeaders and ReleaseDevice against a real register file
 * in a temporary data folder. Installation builds that folder with its Clients folder, an empty
 * register and an environment whose clock is fixed. Each Body or Headers call opens its own
 * DeviceRegister, so every registration, and every thread in the concurrency tests, sees the
 * register as stored. Query reads results back through the sqlite tool as '|'-separated rows, one
 * line each, which the tests compare as text.
 */
#include "server/protocol/device_registration.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/confine.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// A data folder with its settings file, client_config.csv and register.
class Installation {
public:
    // A fixed instant, so every LastContact written has one known sortable text.
    Installation() : clock_(EncodeDateTime(2024, 3, 5, 14, 7, 9)) {
        data_ = dir_.path() + "/data/";
        fs::create_directories(data_ + "Clients");
        // Only the Clients folder exists, with no device folders, so a device is admitted only
        // through Admit or AutoRegister.
        EnsureDeviceRegister(RegisterPath());
        env_.dataFolder = data_;
        env_.configFile = data_ + "client_config.csv";
        // env_.settings stays empty, so Ferrolink.ini is read on every registration; a Setting
        // between two calls takes effect on the next one.
        env_.clock = &clock_;
    }

    const std::string& data() const { return data_; }
    std::string RegisterPath() const { return data_ + "clients.abs"; }
    std::string DeviceDir(const std::string& id) const { return data_ + "Clients/" + id; }
    const RegistrationEnvironment& env() const { return env_; }

    void Setting(const std::string& key, const std::string& value) {
        // Writes into the [Settings] section of the data folder's Ferrolink.ini, the file Register
        // reads when env.settings is empty.
        IniWriteString(data_ + "Ferrolink.ini", "Settings", key, value);
    }
    void AutoRegister(bool on) { Setting("AutoRegister", on ? "1" : "0"); }
    // Creating the device folder is what admits a device whose row alone would not.
    void Admit(const std::string& id) { fs::create_directories(DeviceDir(id)); }
    void Config(const std::string& bytes) { WriteFile(env_.configFile, bytes); }

    std::string Query(const std::string& sql) const {
        return QueryWithSqliteTool(RegisterPath(), sql);
    }

    DeviceRegistration Body(const std::string& json, const DeviceAdmitted& admitted = {}) {
        // A fresh register per call, closed when the call returns.
        DeviceRegister reg(RegisterPath());
        return RegisterDevice(reg, ParseJson(json), env_, admitted);
    }

    DeviceRegistration Headers(const std::map<std::string, std::string>& headers) {
        DeviceRegister reg(RegisterPath());
        // A missing header reads as empty text, as HeaderValue promises, so the header variant
        // never sees a missing value.
        return RegisterDeviceFromHeaders(
            reg,
            [&](std::string_view name) {
                const auto it = headers.find(std::string(name));
                return it == headers.end() ? std::string() : it->second;
            },
            env_);
    }

private:
    TempDir dir_;
    std::string data_;
    TestClock clock_;
    RegistrationEnvironment env_;
};

// Only the three required members, so devicename, msg and app are absent.
const char* const kDev1 = R"({"cmd":"checkin","appid":"dev1","client":"android","ver":"2.1"})";

TEST(DeviceRegistrationTest, DecisionTable) {
    enum Outcome { Updated, Refused, FreeRow, Appended };
    struct Case {
        bool rowExists;
        bool autoRegister;
        bool folderExists;
        Outcome outcome;
    };
    // Refused whenever the folder is missing and nothing creates it. AutoRegister creates the
    // folder only for a device without a row, so {false, true, false} becomes FreeRow while {true,
    // true, false} is refused. Without AutoRegister a device without a row is appended, never
    // given the free row.
    const Case cases[] = {
        {true, false, true, Updated},   {true, true, true, Updated},
        {true, false, false, Refused},  {true, true, false, Refused},
        {false, true, true, FreeRow},   {false, true, false, FreeRow},
        {false, false, true, Appended}, {false, false, false, Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.rowExists << ", auto " << c.autoRegister
                                        << ", folder " << c.folderExists);
        Installation inst;
        // Id 1 is taken by another device, Id 2 is free (with the checksums
        // of its former device), Id 3 is dev1's when it has a row.
        inst.Query("INSERT INTO clients (ClientId) VALUES ('other');"
                   "INSERT INTO clients (ClientId, Uploads) VALUES ('', '[old]');"
                   "INSERT INTO clients (ClientId, LastContact) VALUES (" +
                   std::string(c.rowExists ? "'dev1'" : "'third'") + ", '2020-01-01 00:00:00')");
        inst.AutoRegister(c.autoRegister);
        if (c.folderExists)
            inst.Admit("dev1");
        // A snapshot that proves a refusal writes nothing.
        const std::string before = inst.Query("SELECT * FROM clients");

        if (c.outcome == Refused) {
            try {
                inst.Body(kDev1);
                FAIL() << "admitted";
            } catch (const EDeviceNotRegistered& e) {
                EXPECT_STREQ(e.what(), "This device is not registered for use with the Ferrolink");
            }
            EXPECT_EQ(inst.Query("SELECT * FROM clients"), before);
            EXPECT_FALSE(fs::exists(inst.DeviceDir("dev1")));
            continue;
        }
        const DeviceRegistration result = inst.Body(kDev1);
        // Example: a row for dev1 gives Id 3, a free row gives Id 2 (empty ClientId) and an append
        // gives Id 4, after the three inserted rows.
        const std::int64_t expectedId = c.outcome == Updated ? 3 : c.outcome == FreeRow ? 2 : 4;
        EXPECT_EQ(result.row.Id, expectedId);
        EXPECT_EQ(result.row.ClientId, "dev1");
        EXPECT_TRUE(fs::is_directory(inst.DeviceDir("dev1")));
        // A taken free row has its '[old]' checksums replaced by empty text, so quote shows ''.
        // Updated and appended rows never had Uploads set and stay NULL.
        EXPECT_EQ(inst.Query("SELECT Id, LastContact, quote(Uploads) FROM clients WHERE "
                             "ClientId='dev1'"),
                  std::to_string(expectedId) + "|2024-03-05 14:07:09|" +
                      (c.outcome == FreeRow ? "''" : "NULL") + "\n");
        // Only an append adds a row; taking the free row or updating dev1's keeps three.
        EXPECT_EQ(inst.Query("SELECT count(*) FROM clients"),
                  c.outcome == Appended ? "4\n" : "3\n");
    }
}

TEST(DeviceRegistrationTest, StoresTheRequestAndReturnsTheContext) {
    Installation inst;
    inst.Admit("dev1");
    std::string admittedFolder;
    // The callback gets the device folder with its trailing slash before the row is written.
    const DeviceRegistration result = inst.Body(
        R"({"cmd":"getapp","appid":"dev1","client":"iOS","ver":"3.0","devicename":"Dock 2",)"
        R"("msg":"hello","app":"Stock"})",
        [&](const std::string& folder) { admittedFolder = folder; });

    const std::string data = inst.data();
    EXPECT_EQ(admittedFolder, data + "Clients/dev1/");
    EXPECT_EQ(result.deviceFolder, data + "Clients/dev1/");
    EXPECT_EQ(result.DeviceLogFile(), data + "Clients/dev1/log.txt");
    EXPECT_EQ(result.clientsFolder, data + "Clients/");
    EXPECT_EQ(result.uploadsFolder, data + "Uploads/");
    // Registration names the Uploads folder but does not create it.
    EXPECT_FALSE(fs::exists(data + "Uploads"));
    EXPECT_FALSE(result.autoRegister);
    EXPECT_TRUE(result.fullUpload);
    // Without an AppsFolder setting, apps sit under data + "Apps/", and the to- and from-terminal
    // folders default to AppPath plus "/ToTerminal" and "/FromTerminal". Null columns print as
    // <null>.
    EXPECT_EQ(inst.Query("SELECT * FROM clients"),
              "1|dev1|iOS|Dock 2|<null>|3.0|Stock|2024-03-05 14:07:09|hello|" + data +
                  "Apps/Stock|" + data + "Apps/Stock/ToTerminal|" + data +
                  "Apps/Stock/FromTerminal|<null>|<null>\n");
    EXPECT_EQ(result.row.AppPath, data + "Apps/Stock");

    // Settings are read for each registration; AppsFolder is a prefix.
    inst.Setting("AppsFolder", "/srv/apps/");
    inst.Setting("FullUpload", "0");
    inst.AutoRegister(true);
    const DeviceRegistration again =
        inst.Body(R"({"appid":"dev1","client":"iOS","ver":"3.0","app":"Other"})");
    EXPECT_TRUE(again.autoRegister);
    EXPECT_FALSE(again.fullUpload);
    EXPECT_EQ(again.row.AppPath, "/srv/apps/Other");
    // The to- and from-terminal folders are written only while empty.
    EXPECT_EQ(again.row.ToTerminalPath, data + "Apps/Stock/ToTerminal");
    // This body has no devicename member, so the stored name is kept.
    EXPECT_EQ(again.row.ClientName, "Dock 2");
}

TEST(DeviceRegistrationTest, ClientConfigLines) {
    const std::string req =
        R"({"appid":"dev1","client":"android","ver":"1","app":"Stock","msg":"m1"})";
    struct Case {
        const char* name;
        std::string config;
        std::string to;
        std::string from;
    };
    const Case cases[] = {
        {"no match keeps the defaults", "m10;/x;/y\r\nM1;/x;/y\r\n;/x;/y\r\n",
         "<apps>/Stock/ToTerminal", "<apps>/Stock/FromTerminal"},
        {"the last matching line wins, two fields empty the from-terminal folder",
         "m1;/to/a;/from/a\r\nm2;/to/b;/from/b\r\nm1;/to/c\r\n", "/to/c", ""},
        {"LF line ends", "m1;/to/a;/from/a\nm1;/to/d;/from/d\n", "/to/d", "/from/d"},
        {"ANSI text", "m1;/to/\xE8;/from\r\n", "/to/\xC4\x8D", "/from"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBFm1;/to/\xC4\x8D;/from\r\n", "/to/\xC4\x8D",
         "/from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.Admit("dev1");
        inst.Config(c.config);
        const DeviceRegistration result = inst.Body(req);
        const std::string apps = inst.data() + "Apps";
        // "<apps>" is six characters and stands for this installation's apps folder, which differs
        // per temporary directory.
        auto expand = [&](std::string text) {
            if (text.rfind("<apps>", 0) == 0)
                text = apps + text.substr(6);
            return text;
        };
        EXPECT_EQ(result.row.ToTerminalPath, expand(c.to));
        EXPECT_EQ(result.row.FromTerminalPath, expand(c.from));
        EXPECT_EQ(result.row.AppPath, apps + "/Stock");
    }
}

TEST(DeviceRegistrationTest, SetFoldersStayUnlessAMessageLineMatches) {
    Installation inst;
    inst.Admit("dev1");
    // A folder set beforehand, as a console would set it.
    inst.Query("INSERT INTO clients (ClientId, ToTerminalPath) VALUES ('dev1', '/console/to')");
    EXPECT_EQ(
        inst.Body(R"({"appid":"dev1","client":"a","ver":"1","app":"Stock"})").row.ToTerminalPath,
        "/console/to");
    inst.Config("m1;/msg/to;/msg/from\r\n");
    // A message without a matching line changes nothing; a matching one wins.
    EXPECT_EQ(inst.Body(R"({"appid":"dev1","client":"a","ver":"1","app":"Stock","msg":""})")
                  .row.ToTerminalPath,
              "/console/to");
    EXPECT_EQ(inst.Body(R"({"appid":"dev1","client":"a","ver":"1","app":"Stock","msg":"m1"})")
                  .row.ToTerminalPath,
              "/msg/to");
}

TEST(DeviceRegistrationTest, BodyAndHeaderVariantsDifferOnMissingValues) {
    Installation inst;
    inst.Admit("dev1");
    inst.Body(R"({"appid":"dev1","client":"a","ver":"1","devicename":"Named","msg":"m",)"
              R"("app":"Stock"})");
    const std::string stock = inst.data() + "Apps/Stock";

    // Body without devicename, msg and app: all three stay.
    DeviceRegistration r = inst.Body(R"({"appid":"dev1","client":"a","ver":"1"})");
    EXPECT_EQ(r.row.ClientName, "Named");
    EXPECT_EQ(r.row.ClientMsg, "m");
    EXPECT_EQ(r.row.ClientKes, "Stock");

    // Body with an empty app: the name is stored, the app folder stays.
    r = inst.Body(R"({"appid":"dev1","client":"a","ver":"1","app":"","devicename":""})");
    EXPECT_EQ(r.row.ClientKes, "");
    EXPECT_EQ(r.row.AppPath, stock);
    EXPECT_EQ(r.row.ClientName, "Named");

    // Headers: a missing devicename or msg empties it; an empty app keeps the folder.
    r = inst.Headers({{"appid", "dev1"}, {"client", "win"}, {"ver", "9"}});
    EXPECT_EQ(inst.Query("SELECT quote(ClientName), quote(ClientMsg), quote(ClientKes), AppPath, "
                         "ClientType, ClientVersion FROM clients"),
              "''|''|''|" + stock + "|win|9\n");

    // Header app and msg work like the members.
    inst.Config("m2;/h/to;/h/from\r\n");
    // From headers a non-empty app sets the app folder and a non-empty msg applies the matching
    // line, as the body members do.
    r = inst.Headers({{"appid", "dev1"},
                      {"client", "win"},
                      {"ver", "9"},
                      {"app", "Other"},
                      {"msg", "m2"},
                      {"devicename", "H"}});
    EXPECT_EQ(r.row.AppPath, inst.data() + "Apps/Other");
    EXPECT_EQ(r.row.ToTerminalPath, "/h/to");
    EXPECT_EQ(r.row.ClientName, "H");
    EXPECT_EQ(r.row.ClientMsg, "m2");
}

TEST(DeviceRegistrationTest, ReleaseFreesTheRowAndTheNextRequestAppends) {
    Installation inst;
    inst.Admit("dev1");
    inst.Query("INSERT INTO clients (ClientId, Uploads) VALUES ('dev1', '[crc]')");
    DeviceRegistration r = inst.Body(kDev1);
    std::vector<std::string> lines;
    {
        DeviceRegister reg(inst.RegisterPath());
        // A scope closes the register before the next Body opens its own.
        ReleaseDevice(reg, r.row, [&](std::string_view line) { lines.emplace_back(line); });
    }
    EXPECT_EQ(lines, std::vector<std::string>{"Logout"});
    // Release nulls every field but Id, Uploads and LastContact included.
    EXPECT_EQ(inst.Query("SELECT Id, quote(ClientId), quote(Uploads), quote(LastContact) FROM "
                         "clients"),
              "1|NULL|NULL|NULL\n");
    EXPECT_TRUE(fs::is_directory(inst.DeviceDir("dev1")));

    // AutoRegister is off, so the freed row is not reused: the device appends a second row.
    r = inst.Body(kDev1);
    EXPECT_EQ(r.row.Id, 2);
    EXPECT_EQ(inst.Query("SELECT count(*) FROM clients"), "2\n");
}

TEST(DeviceRegistrationTest, RefusesNamesThatAreNotOneFolderName) {
    Installation inst;
    inst.AutoRegister(true);
    inst.Admit("dev1");
    // An empty id is refused by confinement before any search, so this free row is never taken.
    inst.Query("INSERT INTO clients (ClientId) VALUES ('')"); // a free row an empty id would match
    // Each is refused as one folder name inside Clients, including empty text, dot names,
    // separators of either kind, a control character and a drive-like prefix.
    const char* const ids[] = {"", ".", "..", "../data", "a/b", "a\\b", "/etc", "x\ny", "C:x"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        EXPECT_THROW(inst.Headers({{"appid", id}, {"client", "a"}, {"ver", "1"}}),
                     ConfinementError);
    }
    const char* const apps[] = {"..", "../../etc", "a/b", "a\\b", "x\ty"};
    for (const char* app : apps) {
        SCOPED_TRACE(app);
        EXPECT_THROW(inst.Headers({{"appid", "dev1"}, {"client", "a"}, {"ver", "1"}, {"app", app}}),
                     ConfinementError);
    }
    try {
        inst.Headers({{"appid", ".."}, {"client", "a"}, {"ver", "1"}});
        FAIL() << "admitted";
    } catch (const ConfinementError& e) {
        // Confined prefixes the confinement message with "Invalid appid: ", naming the request
        // value.
        EXPECT_EQ(std::string(e.what()),
                  "Invalid appid: Refused name \"..\": \"..\" is not allowed");
    }
    // Nothing was written or created.
    EXPECT_EQ(inst.Query("SELECT Id, quote(ClientId) FROM clients"), "1|''\n");
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(inst.data()))
        if (entry.is_directory())
            entries.insert(entry.path().lexically_relative(inst.data()).string());
    // Even under AutoRegister no device folder or apps folder was created by the refused requests.
    EXPECT_EQ(entries, (std::set<std::string>{"Clients", "Clients/dev1"}));
}

TEST(DeviceRegistrationTest, MissingBodyMembersFail) {
    Installation inst;
    inst.Admit("dev1");
    for (const char* json : {R"({"client":"a","ver":"1"})", R"({"appid":"dev1","ver":"1"})",
                             R"({"appid":"dev1","client":"a"})"}) {
        SCOPED_TRACE(json);
        // A missing required member throws while the values are read, before Register runs, so
        // nothing is written.
        EXPECT_THROW(inst.Body(json), EJsonMissingMember);
    }
    EXPECT_EQ(inst.Query("SELECT count(*) FROM clients"), "0\n");
}

TEST(DeviceRegistrationTest, DeviceFolderMatchesIgnoringCase) {
    Installation inst;
    inst.Admit("Dev1");
    const DeviceRegistration r = inst.Body(kDev1);
    // The folder is found under its stored spelling "Dev1" while the row keeps the id as sent.
    EXPECT_EQ(r.deviceFolder, inst.data() + "Clients/Dev1/");
    EXPECT_EQ(r.row.ClientId, "dev1");
}

// One folder, one row: ids that differ only in letter case are one device,
// as its folder is found; the first spelling stays in the register.
TEST(DeviceRegistrationTest, IdsDifferingInCaseShareOneRow) {
    Installation inst;
    inst.Admit("Dock-\u00c4");
    const DeviceRegistration first =
        inst.Body(R"({"cmd":"checkin","appid":"dock-\u00e4","client":"android","ver":"1"})");
    const DeviceRegistration second =
        inst.Body(R"({"cmd":"checkin","appid":"DOCK-\u00c4","client":"iOS","ver":"2"})");
    // Both spellings find the one folder and the one row; the later request changes ClientType but
    // not the stored ClientId.
    EXPECT_EQ(second.row.Id, first.row.Id);
    EXPECT_EQ(second.deviceFolder, first.deviceFolder);
    EXPECT_EQ(second.row.ClientId, "dock-\u00e4");
    EXPECT_EQ(second.row.ClientType, "iOS");
    EXPECT_EQ(inst.Query("SELECT count(*) FROM clients"), "1\n");
}

TEST(DeviceRegistrationTest, ConcurrentFirstRegistrationsTakeDistinctRows) {
    Installation inst;
    inst.AutoRegister(true);
    // Five free rows, NULL and '' ids alike, taken only under AutoRegister.
    inst.Query("INSERT INTO clients (ClientId) VALUES (NULL),(''),(NULL),(''),(NULL)");
    constexpr int kDevices = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            try {
                inst.Body(R"({"appid":"dev)" + std::to_string(i) + R"(","client":"a","ver":"1"})");
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // ClientId <> '' leaves out NULL and empty ids. 50 distinct devices with Ids 1 to 50 and a
    // total of 50 mean all five free rows were taken once each and 45 rows appended.
    EXPECT_EQ(inst.Query("SELECT count(*), count(DISTINCT ClientId), min(Id), max(Id) FROM clients "
                         "WHERE ClientId <> ''"),
              "50|50|1|50\n");
    EXPECT_EQ(inst.Query("SELECT count(*) FROM clients"), "50\n");
}

TEST(DeviceRegistrationTest, OneDeviceRegisteringTwiceAtOnceGetsOneRow) {
    for (const bool autoRegister : {true, false}) {
        SCOPED_TRACE(autoRegister);
        Installation inst;
        inst.AutoRegister(autoRegister);
        inst.Admit("dev1");
        inst.Query("INSERT INTO clients (ClientId) VALUES ('other'),(NULL)");
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int i = 0; i < 10; ++i) {
            threads.emplace_back([&] {
                try {
                    inst.Body(kDev1);
                } catch (const std::exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(failures, 0);
        // With AutoRegister dev1 takes the NULL row, Id 2; without it, dev1 appends Id 3. A single
        // Id shows the ten racing requests made one row.
        EXPECT_EQ(inst.Query("SELECT group_concat(Id) FROM clients WHERE ClientId='dev1'"),
                  autoRegister ? "2\n" : "3\n");
    }
}

} // namespace
} // namespace ferro

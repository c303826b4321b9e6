// Device registration, the register commands and the daily clean-up through
// the real Ferrolink binary.
#include "ferrolink_harness.h"
#include "shared/register/device_register.h"
#include "sqlite_tool.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text the server returns in the reply's error member and writes as "Error: " plus this text
// in the request log, whenever a device without a folder under Clients sends a request.
constexpr const char* kRefusal = "This device is not registered for use with the Ferrolink";

std::string Body(const std::string& cmd, const std::string& appId,
                 const std::string& more = std::string()) {
    // The `more` text is pasted inside the object unchanged, so it must begin with a comma and
    // already be JSON-escaped; Body("checkin", "T1", R"(,"devicename":"Hall")") ends with
    // "ver":"2.1","devicename":"Hall"}. The client and ver values come back as the ClientType and
    // ClientVersion columns of the row.
    return R"({"cmd":")" + cmd + R"(","appid":")" + appId + R"(","client":"android","ver":"2.1")" +
           more + "}";
}

// The text of the last line of a log made of whole log lines; a note when it
// is not.
std::string LastLine(const std::string& log) {
    // Each line is a 19-character stamp, ": ", its text and CRLF; regex_match must cover the whole
    // log, so an empty log or a line without its CRLF gives the note instead.
    static const std::regex lines(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: [^\r\n]*\r\n)+)");
    if (!std::regex_match(log, lines))
        return "<not whole log lines: " + log + ">";
    // The search starts before the final CRLF, so it finds the one ending the line before the
    // last; with one line it finds nothing.
    const std::size_t start = log.rfind("\r\n", log.size() - 3);
    // 21 skips the 19-character stamp and the ": " after it; with one line the text starts at
    // offset 21.
    const std::size_t text = (start == std::string::npos ? 0 : start + 2) + 21;
    // Two bytes fewer leave out the final CRLF, so a logged "Send status " keeps its trailing
    // space.
    return log.substr(text, log.size() - 2 - text);
}

// The local time `days` back, as LastContact stores it.
std::string LocalDaysBack(int days) {
    // The cast comes before the multiplication so that it is done in time_t and not in int.
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    // Nineteen characters in the same form as LastContact, so the server's string comparison of
    // ages sees the value as it would see one of its own.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

void SetAgeInDays(const std::string& path, int days) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    // The first timespec is the access time, the second the modification time; both are set so the
    // file looks `days` old by either.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

// Every path under `folder`, relative, sorted; the request log and the
// register's own files left out.
std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        // Only log.txt at the top of the folder is left out; rfind with 0 is a prefix test, so
        // every name beginning with clients.abs drops out, the WAL side files among them.
        if (path != "log.txt" && path.rfind("clients.abs", 0) != 0)
            paths.insert(path);
    }
    return paths;
}

// Each test gets a newly started server of its own. A device counts as admitted while its folder
// Clients/<id> exists, which Admit creates and HasDeviceFolder checks.
class FerrolinkRegister : public ::testing::Test {
protected:
    FerrolinkProcess& server() { return server_; }
    void Admit(const std::string& id) {
        fs::create_directories(server_.DataFolder() + "Clients/" + id);
    }
    bool HasDeviceFolder(const std::string& id) {
        return fs::is_directory(server_.DataFolder() + "Clients/" + id);
    }
    FerrolinkProcess server_;
};

TEST_F(FerrolinkRegister, RegisterIsCreatedAtStart) {
    // Each row of Sql's output ends in "\n"; the register is in WAL mode and empty before any
    // request.
    EXPECT_EQ(server().Sql("PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(server().Sql("SELECT COUNT(*) FROM clients"), "0\n");
}

TEST_F(FerrolinkRegister, UnknownDeviceIsRefused) {
    const HttpReply reply = server().Post(Body("checkin", "T1"));
    EXPECT_EQ(reply.body, std::string(R"({"error":")") + kRefusal + "\"}");
    EXPECT_EQ(LastLine(server().RequestLog()), std::string("Error: ") + kRefusal);
    // A refused request leaves no row and no folder behind.
    EXPECT_EQ(server().Sql("SELECT COUNT(*) FROM clients"), "0\n");
    EXPECT_FALSE(HasDeviceFolder("T1"));
}

TEST_F(FerrolinkRegister, DeviceFolderAdmitsAndItsRemovalRefuses) {
    Admit("T1");
    EXPECT_EQ(server().Post(Body("checkin", "T1", R"(,"devicename":"Hall")")).body,
              R"({"status":"ok","error":""})");
    const std::string row = server().Sql(
        "SELECT Id, ClientId, ClientType, ClientVersion, ClientName, LastContact FROM clients");
    EXPECT_TRUE(std::regex_match(
        row, std::regex(R"(1\|T1\|android\|2\.1\|Hall\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")))
        << row;
    // A request that succeeds writes nothing to the request log.
    EXPECT_EQ(server().RequestLog(), "");

    // The row stays, but without its folder the device is refused.
    fs::remove_all(server().DataFolder() + "Clients/T1");
    EXPECT_EQ(server().Post(Body("checkin", "T1")).body,
              std::string(R"({"error":")") + kRefusal + "\"}");
    EXPECT_EQ(server().Sql("SELECT Id, ClientId FROM clients"), "1|T1\n");
}

// Under AutoRegister an unknown device gets its folder and the first free
// row, whose checksums belonged to another device.
TEST_F(FerrolinkRegister, AutoRegisterTakesAFreeRow) {
    // Row 2, with a NULL ClientId, is the free row; row 1 belongs to 'other' and must not be
    // taken.
    server().Sql("INSERT INTO clients (ClientId, Uploads) VALUES ('other', 'a'), (NULL, 'b')");
    server().Setting("AutoRegister", "1");
    EXPECT_EQ(server().Post(Body("checkin", "T2")).body, R"({"status":"ok","error":""})");
    EXPECT_TRUE(HasDeviceFolder("T2"));
    // The taken row keeps its Id, but its Uploads are emptied to ''.
    EXPECT_EQ(server().Sql("SELECT Id, ClientId, quote(Uploads) FROM clients"),
              "1|other|'a'\n2|T2|''\n");
    // The next unknown device appends.
    EXPECT_EQ(server().Post(Body("checkin", "T3")).body, R"({"status":"ok","error":""})");
    // Id 3 shows the new device got a new row, as no free row was left.
    EXPECT_EQ(server().Sql("SELECT Id FROM clients WHERE ClientId='T3'"), "3\n");
}

TEST_F(FerrolinkRegister, StatusReportsTheReloadBits) {
    Admit("T1");
    const struct {
        const char* set; // SQL assignments
        const char* reply;
        const char* logged;
    } cases[] = {
        {"Status=3, ClientName='Hall A/1'", R"({"status":3,"devicename":"Hall A\/1","error":""})",
         "Send status 3"},
        {"Status=NULL, ClientName=NULL", R"({"status":0,"error":""})", "Send status "},
        {"Status=2, ClientName=''", R"({"status":2,"error":""})", "Send status 2"},
    };
    // The checkin creates the one row that the unqualified UPDATEs below change.
    server().Post(Body("checkin", "T1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        server().Sql(std::string("UPDATE clients SET ") + c.set);
        EXPECT_EQ(server().Post(Body("status", "T1")).body, c.reply);
        EXPECT_EQ(LastLine(server().DeviceLog("T1")), c.logged);
    }
    // The bits are only read, never cleared by "status".
    EXPECT_EQ(server().Sql("SELECT Status FROM clients"), "2\n");
    EXPECT_EQ(server().RequestLog(), "");
}

TEST_F(FerrolinkRegister, ReleaseFreesTheRowAndKeepsTheFolder) {
    Admit("T1");
    server().Post(Body("checkin", "T1", R"(,"app":"Stock","msg":"m")"));
    server().Sql("UPDATE clients SET Status=1, Uploads='[x]', ClientGroup='g'");
    WriteFile(server().DataFolder() + "Clients/T1/keep.txt", "data");

    EXPECT_EQ(server().Post(Body("release", "T1")).body, R"({"status":"released","error":""})");
    EXPECT_EQ(LastLine(server().DeviceLog("T1")), "Logout");
    // Every column but Id is NULL after release, 14 columns in all.
    EXPECT_EQ(server().Sql("SELECT * FROM clients"),
              "1|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|"
              "<null>|<null>\n");
    EXPECT_EQ(ReadAll(server().DataFolder() + "Clients/T1/keep.txt"), "data");

    // With AutoRegister off the device's next request appends a new row.
    EXPECT_EQ(server().Post(Body("checkin", "T1")).body, R"({"status":"ok","error":""})");
    // The freed row 1 is not reused without AutoRegister; the device gets row 2.
    EXPECT_EQ(server().Sql("SELECT Id, quote(ClientId) FROM clients"), "1|NULL\n2|'T1'\n");
}

// Ids and app names that are not one plain folder name are refused before
// anything is created, also under AutoRegister.
TEST_F(FerrolinkRegister, HostileNamesAreRefused) {
    server().Setting("AutoRegister", "1");
    // Taken before any request, so that any folder a refused name created would show as a
    // difference at the end.
    const std::set<std::string> before = Tree(server().DataFolder());
    const struct {
        std::string appId;
        std::string more;
        std::string error; // the start of the error text
    } cases[] = {
        {"", "", "Invalid appid: Refused name"},
        {".", "", "Invalid appid: Refused name"},
        {"..", "", "Invalid appid: Refused name"},
        {"..\\/..\\/etc", "", "Invalid appid: Refused name"},
        {"a\\\\b", "", "Invalid appid: Refused name"},
        {"\\/tmp\\/x", "", "Invalid appid: Refused name"},
        {"C:x", "", "Invalid appid: Refused name"},
        {"a\\u0001b", "", "Invalid appid: Refused name"},
        {"a\\nb", "", "Invalid appid: Refused name"},
        {"T1", R"(,"app":"..\/..\/x")", "Invalid app: Refused name"},
        {"T1", R"(,"app":"..")", "Invalid app: Refused name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appId + c.more);
        const std::string reply = server().Post(Body("checkin", c.appId, c.more)).body;
        // Only the start of the error is fixed, so the test checks a prefix (rfind at 0 equals 0);
        // the rest of the text may follow.
        EXPECT_EQ(reply.rfind(R"({"error":")" + c.error, 0), 0u) << reply;
        EXPECT_EQ(LastLine(server().RequestLog()).rfind("Error: " + c.error, 0), 0u)
            << server().RequestLog();
    }
    // Even under AutoRegister, no refused id left a device folder or any other path.
    EXPECT_EQ(Tree(server().DataFolder()), before);
    EXPECT_EQ(server().Sql("SELECT COUNT(*) FROM clients"), "0\n");
    EXPECT_FALSE(fs::exists(server().DataFolder() + "../x"));
}

// Fifty devices register for the first time at once under AutoRegister,
// ten of them finding free rows: every device gets a row of its own. Then
// one new device sends ten requests at once and gets one row.
TEST_F(FerrolinkRegister, ConcurrentFirstRegistrationsGetDistinctRows) {
    server().Setting("AutoRegister", "1");
    // The recursive CTE counts i from 1 to 10, so ten rows hold Uploads 'old', five with a NULL
    // ClientId for odd i and five with '' for even i; all ten count as free.
    server().Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10) "
                 "INSERT INTO clients (ClientId, Uploads) SELECT CASE WHEN i%2 THEN NULL ELSE '' "
                 "END, 'old' FROM n");

    // Each thread opens a connection of its own through SendRaw. `replies` is sized before any
    // thread starts, so every thread writes only its own element and nothing is reallocated.
    const auto sendAtOnce = [&](const std::vector<std::string>& ids) {
        std::vector<std::string> replies(ids.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < ids.size(); ++i)
            threads.emplace_back([&, i] {
                try {
                    replies[i] =
                        SendRaw(server().port(), PostRequest(Body("checkin", ids[i])), 60s).body;
                } catch (const std::exception& e) {
                    // An exception becomes that device's reply, so it fails the check below with
                    // its message instead of leaving the thread.
                    replies[i] = e.what();
                }
            });
        for (std::thread& t : threads)
            t.join();
        return replies;
    };

    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back("dev" + std::to_string(i));
    for (const std::string& reply : sendAtOnce(ids))
        EXPECT_EQ(reply, R"({"status":"ok","error":""})");
    // Fifty rows with fifty distinct ids and a largest Id of 50 mean the ten free rows were all
    // reused and forty rows were appended as Ids 11 to 50.
    EXPECT_EQ(server().Sql("SELECT COUNT(*), COUNT(DISTINCT ClientId), MAX(Id) FROM clients"),
              "50|50|50\n");
    // Uploads '' on all ten old rows shows that both the NULL and the '' rows were taken.
    EXPECT_EQ(server().Sql("SELECT COUNT(*) FROM clients WHERE Id<=10 AND Uploads=''"), "10\n");
    EXPECT_EQ(server().RequestLog(), "");

    for (const std::string& reply : sendAtOnce(std::vector<std::string>(10, "twin")))
        EXPECT_EQ(reply, R"({"status":"ok","error":""})");
    // Ten requests at once from one new id must still make only one row.
    EXPECT_EQ(server().Sql("SELECT COUNT(*) FROM clients WHERE ClientId='twin'"), "1\n");
}

TEST(FerrolinkRegisterInstall, InstallCreatesTheRegister) {
    TempDir temp;
    const FerrolinkEnvironment env{temp.path() + "/appdata", temp.path() + "/services"};
    // No server runs here; the register file is read directly once /install has exited with 0.
    const ProgramResult result = RunFerrolink(env, {"/install", "/silent"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(QueryWithSqliteTool(env.DataFolder() + "clients.abs", "SELECT COUNT(*) FROM clients"),
              "0\n");
}

// The first tick of the timer (6 s after the start) deletes old files under
// Clients and frees the rows of devices silent for more than 30 days.
TEST(FerrolinkRegisterCleanup, FirstTickCleansUp) {
    TempDir temp;
    const FerrolinkEnvironment env{temp.path() + "/appdata", temp.path() + "/services"};
    const std::string data = env.DataFolder();
    const std::string oldLog = data + "Clients/old/log.txt";
    const std::string oldCopy = data + "Clients/old/download/a.csv";
    const std::string recentLog = data + "Clients/recent/log.txt";
    const std::string ownLog = data + "log.txt";
    for (const std::string& file : {oldLog, oldCopy, recentLog, ownLog}) {
        fs::create_directories(fs::path(file).parent_path());
        WriteFile(file, "line\r\n");
    }
    // With History=7, files 8 days old are past the limit and the one 6 days old is not.
    SetAgeInDays(oldLog, 8);
    SetAgeInDays(oldCopy, 8);
    SetAgeInDays(recentLog, 6);
    // The server's own log lies outside Clients, so even at 30 days the clean-up must leave it.
    SetAgeInDays(ownLog, 30);

    // The register is made before the server starts, so that the rows can be put in first.
    EnsureDeviceRegister(data + "clients.abs");
    QueryWithSqliteTool(data + "clients.abs",
                        "INSERT INTO clients (ClientId, ClientName, Status, LastContact, Uploads) "
                        "VALUES ('old', 'Gone', 1, '" +
                            LocalDaysBack(31) + "', '[u]'), ('recent', 'Here', 1, '" +
                            LocalDaysBack(29) + "', '[v]'), (NULL, NULL, NULL, NULL, NULL)");

    FerrolinkProcess::Options options;
    options.environment = env;
    options.settings = {"History=7"};
    FerrolinkProcess server(options);

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop waits at most 60 s for both files to go and for two free rows, the freed row 1 and
    // the free row 3; the checks after it report whatever did not happen.
    while (std::chrono::steady_clock::now() < deadline &&
           (fs::exists(oldLog) || fs::exists(oldCopy) ||
            server.Sql("SELECT COUNT(*) FROM clients WHERE ClientId IS NULL") != "2\n"))
        std::this_thread::sleep_for(100ms);

    EXPECT_FALSE(fs::exists(oldLog));
    EXPECT_FALSE(fs::exists(oldCopy));
    // Only files are deleted; their folders stay.
    EXPECT_TRUE(fs::is_directory(data + "Clients/old/download"));
    EXPECT_TRUE(fs::exists(recentLog));
    EXPECT_EQ(ReadAll(ownLog), "line\r\n");
    // The freed row keeps its Uploads ([u]), while the row silent for 29 days is untouched.
    EXPECT_EQ(server.Sql("SELECT Id, ClientId, ClientName, Status, LastContact, Uploads FROM "
                         "clients WHERE Id<>2"),
              "1|<null>|<null>|<null>|<null>|[u]\n3|<null>|<null>|<null>|<null>|<null>\n");
    EXPECT_EQ(server.Sql("SELECT ClientId, ClientName, Uploads FROM clients WHERE Id=2"),
              "recent|Here|[v]\n");

    // The freed device keeps its folder and so registers again.
    EXPECT_EQ(server.Post(Body("checkin", "old")).body, R"({"status":"ok","error":""})");
    // AutoRegister is off, so the device appends Id 4 instead of taking row 1 or row 3.
    EXPECT_EQ(server.Sql("SELECT Id FROM clients WHERE ClientId='old'"), "4\n");
}

} // namespace
} // namespace ferro

// The terminal database exchange ("dbFile") through the real Ferrolink
// binary, with SQLite files made by the test and read back with the sqlite3
// tool.
#include "ferrolink_harness.h"
#include "server/commands/db_file_messages.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/md5.h"
#include "shared/platform/spawn.h"
#include "shared/register/sqlite_db.h"
#include "sqlite_tool.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// Every file under `folder`, relative, sorted. Files that come and go
// while it looks (a run's journal) are listed or not, and never throw.
std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string relative = it->path().string().substr(folder.size());
        if (relative.starts_with('/'))
            relative.erase(0, 1);
        paths.insert(relative);
    }
    return paths;
}

// A table object of the request as JSON text, members in the order given.
std::string Table(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string json = "{";
    for (const auto& [name, value] : members)
        json += (json.size() > 1 ? "," : "") + JsonQuote(name) + ":" + JsonQuote(value);
    return json + "}";
}
std::string Import(const std::string& table, const std::string& file, const std::string& header) {
    return Table({{"type", "I"},
                  {"tablename", table},
                  {"filename", file},
                  {"header", header},
                  {"delimiter", ";"}});
}
std::string Export(const std::string& table, const std::string& file, const std::string& del,
                   const std::string& customname = "") {
    std::vector<std::pair<std::string, std::string>> members = {
        {"type", "E"}, {"tablename", table}, {"filename", file}, {"delete", del}};
    if (!customname.empty())
        members.emplace_back("customname", customname);
    return Table(members);
}
std::string Tables(const std::vector<std::string>& objects) {
    std::string json = "[";
    for (const std::string& object : objects)
        json += (json.size() > 1 ? "," : "") + object;
    return json + "]";
}

const char* const kTerminalSchema =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT DEFAULT 'dev', code TEXT, "
    "name TEXT, qty INTEGER);"
    "INSERT INTO items (code, name, qty) VALUES ('OLD', 'kept?', 1);"
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT, qty REAL, note);"
    "INSERT INTO orders VALUES (1, 's', 'A', 1.5, NULL), (2, 's', 'B', 2, 'x;y'), "
    "(3, 's', 'C', 1e20, '\xC4\x8C');"
    "CREATE TABLE empty (id, stamp, code);";

// Whether text is Base64 in lines of 76 characters, each with its CR LF,
// the last of 1 to 76 (checked by hand: a regular expression over a large
// reply recurses once per line).
bool IsBase64InLines(const std::string& text) {
    const auto isDigit = [](char c, bool last) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || (last && c == '=');
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        const bool last = end + 2 == text.size();
        const std::size_t length = end - at;
        if (length == 0 || length > 76 || (!last && length != 76))
            return false;
        for (std::size_t i = at; i < end; ++i)
            if (!isDigit(text[i], last))
                return false;
        at = end + 2;
    }
    return !text.empty();
}

class FerrolinkDbFile : public FerrolinkDeviceTest {
protected:
    void SetUp() override { Start(); }
    void Start(std::vector<std::string> settings = {}) { StartWithDevice(std::move(settings)); }

    // The bytes of a new database made by `sql`.
    std::string Database(const std::string& sql) {
        const std::string path = temp_.path() + "/made" + std::to_string(++made_) + ".sqlite";
        {
            SqliteDatabase db(path, {kSqliteOpenReadWrite | kSqliteOpenCreate});
            db.Execute(sql);
        }
        return ReadAll(path);
    }

    // The body of a "dbFile" that sends `database` with `tables`.
    static std::string DbFileBody(const std::string& database, const std::string& tables,
                                  const std::string& client = "android") {
        return DeviceRequest("dbFile", "T1",
                             ",\"data\":" + JsonQuote(EncodeBase64Lines(database)) +
                                 ",\"tables\":" + tables,
                             client);
    }
    std::string Raw(const std::string& database, const std::string& tables,
                    const std::string& client = "android") {
        return server_->Post(DbFileBody(database, tables, client)).body;
    }
    ReplyMembers Send(const std::string& database, const std::string& tables) {
        return ParseReplyMembers(Raw(database, tables));
    }

    // What the sqlite3 tool reads from a database given as bytes.
    std::string Sql(const std::string& database, const std::string& sql) {
        const std::string path = temp_.path() + "/back" + std::to_string(++made_) + ".sqlite";
        WriteFile(path, database);
        return QueryWithSqliteTool(path, sql);
    }
    std::string Returned(const ReplyMembers& reply) {
        return TFormat_MIME64().Decode(reply["data"]);
    }
    // Waits (a minute at most, which only a hang takes) until the device's
    // log tells of `count` received databases; how many it tells of.
    std::size_t WaitForReceived(std::size_t count) {
        const auto received = [&] {
            const std::string log = DeviceLog();
            std::size_t found = 0;
            for (auto at = log.find("Received database file"); at != std::string::npos;
                 at = log.find("Received database file", at + 1))
                ++found;
            return found;
        };
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             received() < count && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return received();
    }
    // Whether a rollback journal in the download folder holds bytes (a run
    // has changed its database).
    bool JournalWritten() {
        for (const std::string& name : Files(DownloadFolder())) {
            std::error_code ec;
            const auto size = fs::file_size(DownloadFolder() + name, ec);
            if (name.ends_with("-journal") && !ec && size > 0)
                return true;
        }
        return false;
    }
    // The only received database kept in the download folder.
    std::string Kept() {
        const std::set<std::string> files = Files(DownloadFolder());
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? "" : ReadAll(DownloadFolder() + *files.begin());
    }

    TempDir temp_;
    std::atomic<int> made_{0}; // client threads of a test make files too
};

// An import with a header and an empty line, then an export of the same
// table in array order (and "i" in lower case is an export too).
TEST_F(FerrolinkDbFile, ImportThenExportInArrayOrder) {
    WriteFile(ToFolder() + "items.csv",
              "code;name;qty\r\nA;Apple;5\r\n\r\nB;Pear\r\nC;Fig;x\r\nD;;\r\n");
    const std::string body =
        Raw(Database(kTerminalSchema),
            Tables({Import("items", "items.csv", "1"), Export("items", "items_out.csv", "0"),
                    Table({{"type", "i"},
                           {"tablename", "items"},
                           {"filename", "lower.csv"},
                           {"delete", "0"}})}));
    const ReplyMembers reply = ParseReplyMembers(body);
    ASSERT_EQ(reply["error"], "");
    EXPECT_EQ(reply.Names(), (std::vector<std::string>{"data", "error"}));
    // Lines of 76 characters, each with its CR LF, raw inside the string.
    EXPECT_TRUE(IsBase64InLines(reply["data"]));

    const std::string returned = Returned(reply);
    EXPECT_EQ(Sql(returned, "SELECT id, stamp, code, name, qty, typeof(qty) FROM items"),
              "1|dev|A|Apple|5|integer\n2|dev|B|Pear|<null>|null\n3|dev|C|Fig|x|text\n"
              "4|dev|D||<null>|null\n");
    const std::string rows = "A;Apple;5\r\nB;Pear;\r\nC;Fig;x\r\nD;;\r\n";
    EXPECT_EQ(ReadAll(FromFolder() + "items_out.csv"), rows);
    EXPECT_EQ(ReadAll(FromFolder() + "lower.csv"), rows);
    // The received database is kept as it was sent back.
    EXPECT_EQ(Kept(), returned);
    const std::string name = *Files(DownloadFolder()).begin();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d db\.sqlite)")))
        << name;

    const std::string log = DeviceLog();
    for (const std::string& line :
         {"Received database file - " + DownloadFolder() + name, std::string("Read items.csv"),
          std::string("Inserted 6 records from items.csv"), std::string("4 records in items"),
          "Move records to " + FromFolder() + "items_out.csv", std::string("Send database file")})
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
}

// Export with a custom name and "delete": rows appended after a backup, the
// table dropped; an empty table writes nothing and is never dropped.
TEST_F(FerrolinkDbFile, ExportWithCustomNameAndDelete) {
    const std::string result = FromFolder() + "orders_Dock1_" + LocalDate() + ".csv";
    WriteFile(result, "old");
    fs::create_directories(FromFolder() + "backup");
    const ReplyMembers reply =
        Send(Database(kTerminalSchema),
             Tables({Export("orders", "orders.csv", "1", "orders_[ClientName]_[ServerDate].csv"),
                     Export("EMPTY", "empty.csv", "1")}));
    ASSERT_EQ(reply["error"], "");
    // Reals in their shortest form, null as empty text, nothing quoted; the
    // text in the ANSI code page.
    EXPECT_EQ(ReadAll(result), "old\r\nA;1.5;\r\nB;2;x;y\r\nC;1e+20;\xC8\r\n");
    const std::set<std::string> backups = Files(FromFolder() + "backup");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadAll(FromFolder() + "backup/" + *backups.begin()), "old");
    EXPECT_FALSE(fs::exists(FromFolder() + "empty.csv"));
    EXPECT_EQ(Sql(Returned(reply), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY 1"),
              "empty\nitems\n");
    EXPECT_NE(DeviceLog().find("Drop table orders\r\n"), std::string::npos);
    EXPECT_NE(DeviceLog().find("No records in EMPTY\r\n"), std::string::npos);
}

// A failing request appends no rows anywhere, returns no database, and the
// database kept in the download folder is the one received.
TEST_F(FerrolinkDbFile, FailuresLeaveNothingBehind) {
    WriteFile(ToFolder() + "items.csv", "A;Apple;5\r\n");
    const std::string database = Database(kTerminalSchema);
    const std::string first = Export("orders", "first.csv", "0");
    const struct {
        const char* name;
        std::string database;
        std::string tables;
        std::string error;
    } cases[] = {
        {"a missing table", database, Tables({first, Export("nosuch", "x.csv", "0")}),
         "no such table: nosuch"},
        {"delete missing for a table with rows", database,
         Tables({Import("items", "items.csv", "0"),
                 Table({{"type", "E"}, {"tablename", "orders"}, {"filename", "o.csv"}})}),
         "The request has no member \"delete\""},
        {"an empty delimiter", database,
         Tables({first, Table({{"type", "I"},
                               {"tablename", "items"},
                               {"filename", "items.csv"},
                               {"header", "0"},
                               {"delimiter", ""}})}),
         "The delimiter of table items is empty."},
        {"header missing", database,
         Tables({first, Table({{"type", "I"},
                               {"tablename", "items"},
                               {"filename", "items.csv"},
                               {"delimiter", ";"}})}),
         "The request has no member \"header\""},
        {"no SQLite database", std::string(4096, 'x'), Tables({first}), "file is not a database"},
        {"tables not an array", database, first, "Invalid class typecast"},
        {"a member not an object", database, "[" + first + ",\"orders\"]",
         "Invalid class typecast"},
        {"tablename missing", database, Tables({first, Table({{"type", "E"}})}),
         "The request has no member \"tablename\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DownloadFolder());
        const ReplyMembers reply = Send(c.database, c.tables);
        EXPECT_EQ(reply.Names(), std::vector<std::string>{"error"});
        EXPECT_NE(reply["error"].find(c.error), std::string::npos) << reply["error"];
        EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
        const std::set<std::string> kept = Files(DownloadFolder());
        EXPECT_TRUE(kept.empty() || ReadAll(DownloadFolder() + *kept.begin()) == c.database);
    }
}

// A table whose name holds a double quote works; names that would change
// the SQL or reach outside their folders are refused, and nothing changes.
TEST_F(FerrolinkDbFile, HostileNames) {
    WriteFile(ToFolder() + "q.csv", "v1\r\n");
    const std::string database =
        Database(std::string(kTerminalSchema) + "CREATE TABLE \"we\"\"ird\" (a, b, c);");
    ReplyMembers reply = Send(
        database, Tables({Import("we\"ird", "q.csv", "0"), Export("WE\"IRD", "q_out.csv", "1")}));
    ASSERT_EQ(reply["error"], "");
    EXPECT_EQ(ReadAll(FromFolder() + "q_out.csv"), "v1\r\n");
    EXPECT_EQ(Sql(Returned(reply), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'we%'"),
              "0\n");
    fs::remove(FromFolder() + "q_out.csv");

    // A name refused before the database is written keeps no received
    // database; a table the database lacks fails in the work on it.
    const std::string hostile = "orders; DROP TABLE items; --";
    const struct {
        const char* name;
        std::string table;
        std::string error;
        bool received;
    } cases[] = {
        {"import tablename", Import(hostile, "q.csv", "0"), "no such table: " + hostile, true},
        {"export tablename", Export("orders\" ; DROP TABLE items; --", "o.csv", "0"),
         "no such table: ", true},
        {"quoted tablename", Export("\"orders\"", "o.csv", "0"), "no such table: \"orders\"", true},
        {"import filename", Import("items", "../../../Clients/T1/log.txt", "0"), "Invalid filename",
         false},
        {"export filename", Export("orders", "../escape.csv", "0"), "Invalid filename", false},
        {"export filename absolute", Export("orders", "/tmp/ferro-escape.csv", "0"),
         "Invalid filename", false},
        {"customname", Export("orders", "o.csv", "0", "../[ClientName].csv"), "Invalid customname",
         false},
        {"customname up", Export("orders", "o.csv", "0", "../../../escape.csv"),
         "Invalid customname", false},
        {"customname absolute", Export("orders", "o.csv", "0", "/tmp/ferro-abs.csv"),
         "Invalid customname", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Files(DownloadFolder()).size();
        reply = Send(database, Tables({Export("orders", "first.csv", "0"), c.table}));
        EXPECT_EQ(reply.Names(), std::vector<std::string>{"error"});
        EXPECT_NE(reply["error"].find(c.error), std::string::npos) << reply["error"];
        EXPECT_EQ(Files(DownloadFolder()).size(), before + (c.received ? 1 : 0));
    }
    EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
    EXPECT_EQ(Files(AppFolder()), std::set<std::string>{"ToTerminal/q.csv"});
    EXPECT_FALSE(fs::exists("/tmp/ferro-escape.csv"));
    EXPECT_FALSE(fs::exists("/tmp/ferro-abs.csv"));
}

// iOS terminals get the Base64 lines with their breaks as escape sequences.
TEST_F(FerrolinkDbFile, IosReply) {
    const std::string database = Database("CREATE TABLE t (a, b, c);");
    const std::string body = Raw(database, "[]", "IOS");
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_NE(body.find("\\r\\n\",\"error\":\"\"}"), std::string::npos) << body.substr(0, 200);
    // Read as JSON, the escapes are line breaks again.
    EXPECT_EQ(TFormat_MIME64().Decode(ParseReplyMembers(body)["data"]), database);
    EXPECT_EQ(ParseReplyMembers(body)["data"], EncodeBase64Lines(database));
}

// With snapshots on: an unchanged confirmed file keeps the terminal's rows;
// a grown one imports only the new lines, the first of them too although
// the file has a header (which went with the lines the terminal holds).
TEST_F(FerrolinkDbFile, DeltaImportWithHeader) {
    server_.reset();
    Start({"FullUpload=0"});
    std::string content = "code;name;qty\r\nA;Apple;5\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    const std::string database = Database(kTerminalSchema);
    const std::string tables = Tables({Import("items", "items.csv", "1")});
    const std::string query = "SELECT code, name, qty FROM items";

    EXPECT_EQ(Sql(Returned(Send(database, tables)), query), "A|Apple|5\n");
    const std::string sum = DigestToHex(Md5Bytes(content));
    const std::string crc = R"(,"filename":"items.csv","filechecksum":")" + sum + "\"";
    ASSERT_EQ(ParseReplyMembers(server_->Post(DeviceRequest("crc", "T1", crc)).body)["error"], "");

    EXPECT_EQ(Sql(Returned(Send(database, tables)), query), "OLD|kept?|1\n");
    EXPECT_NE(DeviceLog().find("No need to send items.csv\r\n"), std::string::npos);

    content += "B;Pear;2\r\nC;Fig;3\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    EXPECT_EQ(Sql(Returned(Send(database, tables)), query), "B|Pear|2\nC|Fig|3\n");
    EXPECT_NE(DeviceLog().find("Read 2 records from items.csv\r\n"), std::string::npos);
}

// The to-terminal file swapped for a FIFO without a writer or a link to
// /dev/zero right before an open of it: in the server, at the copy for its
// snapshot right after its digest; in the child, at its read for the
// import. The import fails at once with the file's own error, not at the
// time or memory limit of the work, and the server stops as ever.
TEST_F(FerrolinkDbFile, AFileSwappedBeforeItsReadFailsTheImportAtOnce) {
    const std::string database = Database(kTerminalSchema);
    const std::string tables = Tables({Import("items", "items.csv", "0")});
    const struct {
        const char* where;
        const char* in;
        const char* at;
    } cases[] = {
        {"at the server's snapshot copy", "server", "2"},
        {"at the child's read", "child", "1"},
    };
    for (const auto& c : cases) {
        for (const std::string swap : {"fifo", "devzero"}) {
            SCOPED_TRACE(std::string(c.where) + ", " + swap);
            server_.reset();
            StartWithDevice({"FullUpload=0", "DatabaseTimeLimitSeconds=20"},
                            {"LD_PRELOAD=" SWAP_AT_OPEN_PRELOAD, "FERRO_SWAP_TO=" + swap,
                             "FERRO_SWAP_PATH=/ToTerminal/items.csv",
                             std::string("FERRO_SWAP_IN=") + c.in,
                             std::string("FERRO_SWAP_AT=") + c.at});
            WriteFile(ToFolder() + "items.csv", "A\r\nB\r\n");
            try {
                const std::string error = ParseReplyMembers(
                    SendRaw(server_->port(), PostRequest(DbFileBody(database, tables)),
                            std::chrono::seconds(80))
                        .body)["error"];
                EXPECT_NE(error, "");
                EXPECT_EQ(error.find("took longer than"), std::string::npos) << error;
                EXPECT_EQ(error.find("needed more than"), std::string::npos) << error;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "no answer: " << e.what();
            }
            EXPECT_EQ(fs::symlink_status(ToFolder() + "items.csv").type(),
                      swap == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
            EXPECT_EQ(server_->Stop(), 0);
        }
    }
}

std::string UploadsOf(const FerrolinkProcess& server) {
    return server.DataFolder() + "Uploads/";
}

// The snapshots under `uploads` (folder/name, relative) whose bytes are not
// the content their folder names.
std::vector<std::string> UnsoundSnapshots(const std::string& uploads) {
    std::vector<std::string> unsound;
    for (const std::string& snapshot : Files(uploads))
        if (DigestToHex(Md5Bytes(ReadAll(uploads + snapshot))) !=
            snapshot.substr(0, snapshot.find('/')))
            unsound.push_back(snapshot);
    return unsound;
}

bool SameStatus(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Imports, four at a time, of a file that a writer changes all along through
// a shared mapping: a new number in place on each store. After the first
// store the page is dirty, so the stores change neither the file's size nor
// its times. Every snapshot made on the way still holds the content its
// folder names, and at rest the import makes the snapshot of the file as it
// is.
TEST_F(FerrolinkDbFile, SnapshotsHoldTheirContentWhileAMappedWriterChangesTheFile) {
    server_.reset();
    Start({"FullUpload=0"});
    const std::string path = ToFolder() + "items.csv";
    const std::string head = "code;name;qty\r\nA;Apple;";
    const auto content = [&head](unsigned number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08u", number % 100000000);
        return head + digits + "\r\n";
    };
    WriteFile(path, content(0));
    const std::size_t size = content(0).size();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* const map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    char* const bytes = static_cast<char*>(map);
    const auto store = [&](unsigned number) { std::memcpy(bytes, content(number).data(), size); };

    // The first store dirties the page and sets the file's times.
    store(1);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    std::atomic<bool> stop{false};
    std::size_t stores = 0;
    std::size_t told = 0; // stores that the file's status told of
    std::thread writer([&] {
        for (unsigned number = 2; !stop; ++number) {
            store(number);
            ++stores;
            struct stat now {};
            if (::stat(path.c_str(), &now) == 0 && !SameStatus(now, status)) {
                ++told;
                status = now;
            }
        }
    });

    constexpr int kClients = 4;
    constexpr int kEach = 10;
    const std::string body =
        DbFileBody(Database(kTerminalSchema), Tables({Import("items", "items.csv", "1")}));
    std::vector<std::string> wrong(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int q = 0; q < kEach && wrong[c].empty(); ++q) {
                try {
                    const ReplyMembers reply = ParseReplyMembers(server_->Post(body).body);
                    if (reply["error"].empty() && !reply.Has("data"))
                        wrong[c] = "no database returned";
                } catch (const std::exception& e) {
                    wrong[c] = e.what();
                }
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    stop = true;
    writer.join();
    ::munmap(map, size);
    for (const std::string& w : wrong)
        EXPECT_EQ(w, "");
    // The stores went to a dirty page: the status told of hardly any (a
    // writeback by the system cleans the page, and the next store after it
    // tells of itself).
    EXPECT_LT(told * 100, stores) << told << " of " << stores << " stores changed the status";

    const std::string uploads = UploadsOf(*server_);
    const std::vector<std::string> unsound = UnsoundSnapshots(uploads);
    EXPECT_TRUE(unsound.empty()) << unsound.size() << " of " << Files(uploads).size()
                                 << " snapshots hold another content, the first "
                                 << unsound.front();
    // A copy that failed its check leaves no folder behind.
    std::size_t folders = 0;
    std::vector<std::string> empty;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(uploads, ec)) {
        ++folders;
        if (entry.is_directory() && fs::is_empty(entry.path(), ec))
            empty.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(empty.empty()) << empty.size() << " of " << folders
                               << " snapshot folders are empty, the first " << empty.front();

    // At rest (written anew), the import makes the snapshot of the file as
    // it is.
    const std::string now = content(0);
    WriteFile(path, now);
    EXPECT_EQ(ParseReplyMembers(server_->Post(body).body)["error"], "");
    const std::string rest = uploads + DigestToHex(Md5Bytes(now)) + "/items.csv";
    ASSERT_TRUE(fs::exists(rest));
    EXPECT_EQ(ReadAll(rest), now);
}

// A delta goes from the snapshot of the content the terminal confirmed,
// for "csv" and for the import alike: only the new lines while the
// snapshot holds that content; the whole file when it holds another (a
// snapshot gone wrong), which the device's log tells of.
TEST_F(FerrolinkDbFile, OnlyASnapshotThatHoldsTheConfirmedContentIsADeltaBase) {
    server_.reset();
    Start({"FullUpload=0"});
    const auto lines = [](const std::string& tag, int first, int count) {
        std::string text;
        for (int i = first; i < first + count; ++i)
            text += tag + std::to_string(i) + ";Item " + std::to_string(i) + ";" +
                    std::to_string(i) + "\r\n";
        return text;
    };
    const std::string confirmed = lines("A", 1, 50);
    const std::string added = lines("C", 51, 2);
    const std::string database = Database(kTerminalSchema);
    const struct {
        const char* filename;
        std::string held; // what the snapshot of the confirmed content holds
        const char* append;
        bool whole;
    } cases[] = {
        {"sound.csv", confirmed, "1", false},
        {"planted.csv", lines("B", 1, 50), "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        const std::string file = c.filename;
        const std::string csv =
            DeviceRequest("csv", "T1", ",\"filename\":" + JsonQuote(file) + ",\"offset\":\"0\"");
        // Sent whole, with its snapshot, and confirmed.
        WriteFile(ToFolder() + file, confirmed);
        ASSERT_EQ(ParseReplyMembers(server_->Post(csv).body)["append"], "0");
        const std::string snapshot =
            UploadsOf(*server_) + DigestToHex(Md5Bytes(confirmed)) + "/" + file;
        ASSERT_EQ(ReadAll(snapshot), confirmed);
        const std::string crc = ",\"filename\":" + JsonQuote(file) + ",\"filechecksum\":\"" +
                                DigestToHex(Md5Bytes(confirmed)) + "\"";
        ASSERT_EQ(ParseReplyMembers(server_->Post(DeviceRequest("crc", "T1", crc)).body)["error"],
                  "");
        WriteFile(snapshot, c.held);
        // The file is now the snapshot's lines and two more.
        const std::string now = c.held + added;
        WriteFile(ToFolder() + file, now);

        const ReplyMembers reply = ParseReplyMembers(server_->Post(csv).body);
        EXPECT_EQ(reply["error"], "");
        EXPECT_EQ(reply["append"], c.append);
        EXPECT_EQ(reply["data"], c.whole ? now : added);
        EXPECT_EQ(reply["count"], c.whole ? "52" : "2");
        EXPECT_EQ(reply["filechecksum"], DigestToHex(Md5Bytes(now)));

        const ReplyMembers imported = Send(database, Tables({Import("items", file, "0")}));
        ASSERT_EQ(imported["error"], "");
        EXPECT_EQ(Sql(Returned(imported), "SELECT count(*) FROM items"), c.whole ? "52\n" : "2\n");
        EXPECT_EQ(DeviceLog().find("does not hold that content") != std::string::npos, c.whole);
    }
}

// `count` lines of an import file, "<tag><i>;Item <i>;<i>" from `first` on.
std::string ItemLines(const std::string& tag, int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += tag + std::to_string(i) + ";Item " + std::to_string(i) + ";" + std::to_string(i) +
                "\r\n";
    return text;
}

// What the child of a run (the real program in its work mode) says to the
// job given as the server gives it: its log lines, then whether it reported
// its work done, else its failure text. It gets whatever room it asks for.
struct ChildHeard {
    std::vector<std::string> log;
    bool done = false;
    std::string error;
};
ChildHeard RunDbFileChild(const DbFileJob& job) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair");
    const UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    SpawnOptions options;
    options.passFd = theirs.get();
    const pid_t pid =
        SpawnProcess(FerrolinkBinary(), {"/dbfile-work", std::to_string(::getpid())}, options);
    theirs.reset();
    SendAllToSocket(ours.get(), DbFileJobMessage(job));
    ChildHeard heard;
    DbFileMessageBuffer buffer;
    std::string content;
    DbFileMessageKind kind{};
    // A minute at most, which only a hang takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (bool end = false; !end;) {
        if (!buffer.Next(kind, content)) {
            pollfd p{ours.get(), POLLIN, 0};
            if (std::chrono::steady_clock::now() >= until)
                break;
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char block[65536];
            const ssize_t got = ::read(ours.get(), block, sizeof block);
            if (got <= 0)
                break; // the child has gone
            buffer.Add(std::string_view(block, static_cast<std::size_t>(got)));
            continue;
        }
        DbFileMessageReader in(content);
        switch (kind) {
        case DbFileMessageKind::Log:
            heard.log.emplace_back(in.Text());
            break;
        case DbFileMessageKind::Grow: {
            DbFileMessageWriter grant(DbFileMessageKind::Grant);
            grant.Number(in.Number());
            SendAllToSocket(ours.get(), grant.Finish());
            break;
        }
        case DbFileMessageKind::Error:
            in.Number();
            heard.error = in.Text();
            end = true;
            break;
        case DbFileMessageKind::Done:
            heard.done = true;
            end = true;
            break;
        default:
            break;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return heard;
}

// The child reads the snapshot that a delta is taken against only as the
// content the server measured it to hold: one that no longer holds it when
// the child reads it (changed, deleted, made unreadable or no regular file
// any more after the server planned the import) makes the import whole, and
// the log says so before the step's "Read" line. A FIFO is not waited on
// for a writer.
TEST(FerrolinkDbFileChild, ADeltaBaseThatChangedAfterThePlanMakesTheImportWhole) {
    TempDir dir;
    // Several blocks of the digests, so that a change anywhere is found.
    const std::string confirmed = ItemLines("A", 1, 10000);
    const std::string sum = DigestToHex(Md5Bytes(confirmed));
    const std::string now = confirmed + ItemLines("C", 10001, 2);
    WriteFile(dir.path() + "/items.csv", now);
    WriteFile(dir.path() + "/rows", "");
    auto digests = std::make_shared<BlockDigests>();
    digests->Update(confirmed);
    digests->Finish();
    std::string changed = confirmed;
    changed[changed.size() - 3] = '9'; // the last line, in place
    const std::string note = "The upload snapshot of items.csv with checksum " + sum +
                             " does not hold that content; the file goes whole";
    // What lies at the snapshot's path when the child opens it.
    enum class Base { File, Missing, Folder, Fifo };
    const std::vector<std::string> whole = {note, "Read items.csv",
                                            "Inserted 10002 records from items.csv"};
    const struct {
        const char* name;
        Base place;
        std::string base; // what the file holds
        std::vector<std::string> log;
        const char* rows;
    } cases[] = {
        {"the content",
         Base::File,
         confirmed,
         {"Read 2 records from items.csv", "Inserted 2 records from items.csv"},
         "2\n"},
        {"the content less its last ten lines", Base::File,
         confirmed.substr(0, confirmed.size() - ItemLines("A", 9991, 10).size()), whole, "10002\n"},
        {"the content with a line changed in place", Base::File, changed, whole, "10002\n"},
        {"no file", Base::Missing, "", whole, "10002\n"},
        {"a folder, which cannot be read", Base::Folder, "", whole, "10002\n"},
        {"a FIFO without a writer", Base::Fifo, "", whole, "10002\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = dir.path() + "/db.sqlite";
        fs::remove(database);
        SqliteDatabase(database, {kSqliteOpenReadWrite | kSqliteOpenCreate})
            .Execute(kTerminalSchema);
        fs::remove_all(dir.path() + "/base.csv");
        if (c.place == Base::File)
            WriteFile(dir.path() + "/base.csv", c.base);
        else if (c.place == Base::Folder)
            fs::create_directory(dir.path() + "/base.csv");
        else if (c.place == Base::Fifo) {
            ASSERT_EQ(::mkfifo((dir.path() + "/base.csv").c_str(), 0600), 0);
        }
        DbFileJob job;
        job.databasePath = database;
        job.codePageName = "windows-1250";
        job.rowsPath = dir.path() + "/rows";
        job.maxLength = 1 << 20;
        job.memoryLimit = 64 << 20;
        job.seconds = 60;
        DbFileStep step;
        step.kind = DbFileStep::Kind::Import;
        step.tablename = "items";
        step.filePath = dir.path() + "/items.csv";
        step.previousPath = dir.path() + "/base.csv";
        step.previousContent = digests;
        step.previousChecksum = sum;
        step.filename = "items.csv";
        step.header = "0";
        step.delimiter = ";";
        job.steps.push_back(step);

        const ChildHeard heard = RunDbFileChild(job);
        EXPECT_TRUE(heard.done) << heard.error;
        EXPECT_EQ(heard.log, c.log);
        EXPECT_EQ(QueryWithSqliteTool(database, "SELECT count(*) FROM items"), c.rows);
    }
}

// The snapshot of the confirmed content is replaced by rename, again and
// again, with that content and with that content less its last ten lines,
// while the file (that content and two lines more) is imported two at a
// time: whatever the server's plan and the child's read find, an import
// fills the two new lines or every line, never another count.
TEST_F(FerrolinkDbFile, ImportsWhileTheDeltaBaseFlipsFillTheNewLinesOrEveryLine) {
    server_.reset();
    Start({"FullUpload=0"});
    const std::string confirmed = ItemLines("A", 1, 20000);
    const std::string sum = DigestToHex(Md5Bytes(confirmed));
    const std::string csv = DeviceRequest("csv", "T1", R"(,"filename":"items.csv","offset":"0")");
    WriteFile(ToFolder() + "items.csv", confirmed);
    ASSERT_EQ(ParseReplyMembers(server_->Post(csv).body)["error"], "");
    const std::string crc = R"(,"filename":"items.csv","filechecksum":")" + sum + "\"";
    ASSERT_EQ(ParseReplyMembers(server_->Post(DeviceRequest("crc", "T1", crc)).body)["error"], "");
    const std::string folder = UploadsOf(*server_) + sum + "/";
    const std::string snapshot = folder + "items.csv";
    ASSERT_EQ(ReadAll(snapshot), confirmed);
    WriteFile(ToFolder() + "items.csv", confirmed + ItemLines("C", 20001, 2));

    // The two contents, as hidden files beside the snapshot; each flip
    // renames a new link of the other one onto it.
    WriteFile(folder + ".whole", confirmed);
    WriteFile(folder + ".short",
              confirmed.substr(0, confirmed.size() - ItemLines("A", 19991, 10).size()));
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        std::minstd_rand random(1);
        const std::string next = folder + ".next";
        for (bool whole = false; !stop; whole = !whole) {
            const std::string from = folder + (whole ? ".whole" : ".short");
            if (::link(from.c_str(), next.c_str()) == 0)
                ::rename(next.c_str(), snapshot.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 41));
        }
    });

    constexpr int kClients = 2;
    constexpr int kEach = 40;
    const std::string body =
        DbFileBody(Database(kTerminalSchema), Tables({Import("items", "items.csv", "0")}));
    std::vector<std::vector<std::string>> counts(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int q = 0; q < kEach; ++q) {
                try {
                    const ReplyMembers reply = ParseReplyMembers(server_->Post(body).body);
                    counts[c].push_back(reply["error"].empty()
                                            ? Sql(Returned(reply), "SELECT count(*) FROM items")
                                            : reply["error"]);
                } catch (const std::exception& e) {
                    counts[c].push_back(e.what());
                }
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    stop = true;
    flipper.join();
    std::map<std::string, int> seen;
    for (const auto& each : counts)
        for (const std::string& count : each)
            ++seen[count];
    seen.erase("2\n");
    seen.erase("20002\n");
    EXPECT_TRUE(seen.empty()) << seen.size() << " other outcomes, the first "
                              << seen.begin()->second << " times: " << seen.begin()->first;
}

// A database of a few megabytes: the server keeps the request body in a
// file and makes the reply while sending it. The received file, the reply
// bytes and the log are what a small request gives; bodies that the
// streamed reading is not sure of take the whole-body way with its errors.
TEST_F(FerrolinkDbFile, LargeDatabasesGiveTheSameResult) {
    std::string sql = "CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"
                      "INSERT INTO items (stamp, code) VALUES ('s', 'A'), ('s', 'B');"
                      "CREATE TABLE filler (data TEXT);";
    sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
           "INSERT INTO filler SELECT printf('%d %s', i, hex(randomblob(500))) FROM n;";
    const std::string database = Database(sql);
    ASSERT_GT(database.size(), 3u << 20);
    const std::string tables = Tables({Export("items", "large.csv", "0")});
    const std::string lines = EncodeBase64Lines(database);

    // Quoted with \u escapes, with raw line breaks, with "\r\n" and "\/".
    std::string escaped;
    for (const char c : lines)
        escaped += c == '\r'   ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                   : c == '/'  ? std::string("\\/")
                               : std::string(1, c);
    const std::string forms[] = {JsonQuote(lines), "\"" + lines + "\"", "\"" + escaped + "\""};
    int round = 0;
    for (const std::string& data : forms) {
        SCOPED_TRACE(++round);
        fs::remove_all(DownloadFolder());
        // The last round with a UTF-8 byte order mark.
        const std::string body =
            server_
                ->Post((round == 3 ? "\xEF\xBB\xBF" : "") +
                       DeviceRequest("dbFile", "T1", ",\"data\":" + data + ",\"tables\":" + tables))
                .body;
        const std::string kept = Kept();
        EXPECT_TRUE(kept == database);
        EXPECT_TRUE(body == "{\"data\":\"" + lines + "\",\"error\":\"\"}");
    }
    EXPECT_EQ(ReadAll(FromFolder() + "large.csv"), "A\r\nB\r\nA\r\nB\r\nA\r\nB\r\n");
    const std::string log = DeviceLog();
    EXPECT_NE(log.find("Received database file - " + DownloadFolder()), std::string::npos);
    EXPECT_NE(log.find("2 records in items\r\n"), std::string::npos);
    EXPECT_NE(log.find("Send database file\r\n"), std::string::npos);

    // iOS: the escaped line breaks.
    fs::remove_all(DownloadFolder());
    const std::string ios =
        server_
            ->Post(DeviceRequest("dbFile", "T1", ",\"data\":" + forms[0] + ",\"tables\":[]", "IOS"))
            .body;
    std::string iosLines;
    for (const char c : lines)
        iosLines += c == '\r'   ? std::string("\\r")
                    : c == '\n' ? std::string("\\n")
                                : std::string(1, c);
    EXPECT_TRUE(ios == "{\"data\":\"" + iosLines + "\",\"error\":\"\"}");
    EXPECT_EQ(ParseReplyMembers(ios)["data"], lines);

    // A second "data" member: the first counts, as ever.
    fs::remove_all(DownloadFolder());
    const std::string twice =
        server_
            ->Post(DeviceRequest("dbFile", "T1",
                                 ",\"data\":" + forms[1] + ",\"tables\":[],\"data\":\"QUJD\""))
            .body;
    EXPECT_EQ(ParseReplyMembers(twice)["error"], "");
    EXPECT_TRUE(Kept() == database);

    // Broken JSON after the data, and data that is no database.
    const ReplyMembers broken = ParseReplyMembers(
        server_->Post(DeviceRequest("dbFile", "T1", ",\"data\":" + forms[1] + ",\"tables\":[}"))
            .body);
    EXPECT_EQ(broken["error"], "Cannot parse json");
    const ReplyMembers noDatabase = ParseReplyMembers(
        server_
            ->Post(DeviceRequest(
                "dbFile", "T1",
                ",\"data\":" + JsonQuote(EncodeBase64Lines(std::string(3u << 20, 'x'))) +
                    ",\"tables\":[]"))
            .body);
    EXPECT_EQ(noDatabase["error"], ParseReplyMembers(Raw(std::string(1000, 'x'), "[]"))["error"]);
    EXPECT_NE(noDatabase["error"], "");

    // Other commands read a large body from memory as ever.
    EXPECT_EQ(server_->Post(R"({"cmd":"ping","pad":")" + lines + "\"}").body,
              R"({"ok":"1","error":""})");
}

// A database of the terminal's tables whose triggers, views or generated
// columns do far more than a terminal's data needs.
const char* const kRunawaySchema =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
    "INSERT INTO items (stamp, code) SELECT 's', i FROM n;";
std::string WithTrigger(const std::string& action) {
    return std::string(kRunawaySchema) + "CREATE TRIGGER runaway AFTER DELETE ON items BEGIN " +
           action + "; END;";
}
// A trigger whose work (each deleted row counts 2000³ rows) outlasts any
// limit a test waits for, on however fast a machine.
const char* const kEndlessWork = "SELECT count(*) FROM items a, items b, items c";
std::string WithGeneratedColumn(const std::string& expression, int rows) {
    return "CREATE TABLE big (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT, payload AS (" +
           expression + "));" +
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO big (stamp, code) SELECT 's', i FROM n;";
}

// The work on a received database is bounded in time, value length, memory
// and what its exports append: each runaway database fails (within the time
// limit, plus whatever a loaded machine takes to answer) with a text that
// says why, and writes nothing.
TEST_F(FerrolinkDbFile, RunawayDatabasesFailWithinTheLimits) {
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    std::string manyValues = "SELECT max(";
    for (int i = 0; i < 100; ++i)
        manyValues +=
            (i > 0 ? "," : "") + std::string("hex(zeroblob(") + std::to_string(500000 + i) + "))";
    manyValues += ")";
    const struct {
        const char* name;
        int timeLimit;
        std::string maxBodyMB;
        std::string database;
        std::string tables;
        std::string error;
    } cases[] = {
        {"one value far beyond a request", 10, "256",
         Database(WithTrigger("SELECT length(printf('%.*c', 900000000, 'x'))")),
         Tables({Import("items", "items.csv", "0")}),
         "string or blob too big: a value of the received database may hold at most 268435456 "
         "bytes."},
        {"a trigger that runs past the time limit", 2, "256", Database(WithTrigger(kEndlessWork)),
         Tables({Import("items", "items.csv", "0")}),
         "The work on the received database took longer than 2 seconds and was stopped."},
        {"many values at once", 10, "1", Database(WithTrigger(manyValues)),
         Tables({Import("items", "items.csv", "0")}),
         "The work on the received database needed more than"},
        {"a generated column far beyond a request", 10, "256",
         Database(WithGeneratedColumn("zeroblob(400000000)", 4)),
         Tables({Export("big", "big.csv", "0")}), "string or blob too big"},
        {"exports beyond a request", 10, "1", Database(WithGeneratedColumn("zeroblob(400000)", 4)),
         Tables({Export("big", "big.csv", "1")}),
         "The rows of table big exceed the limit of 1048576 bytes for exported rows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->Setting("DatabaseTimeLimitSeconds", std::to_string(c.timeLimit));
        server_->Setting("MaxBodyMB", c.maxBodyMB);
        fs::remove_all(DownloadFolder());
        const auto start = std::chrono::steady_clock::now();
        const ReplyMembers reply = ParseReplyMembers(
            SendRaw(server_->port(), PostRequest(DbFileBody(c.database, c.tables)),
                    std::chrono::seconds(c.timeLimit + 60))
                .body);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reply.Names(), std::vector<std::string>{"error"});
        EXPECT_NE(reply["error"].find(c.error), std::string::npos) << reply["error"];
        if (c.timeLimit == 2) {
            EXPECT_GE(took, std::chrono::seconds(c.timeLimit)); // not stopped before it
        }
        EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
        EXPECT_TRUE(Kept() == c.database);
    }
    // The limits leave ordinary work alone.
    server_->Setting("MaxBodyMB", "256");
    WriteFile(ToFolder() + "items.csv", "A\r\nB\r\n");
    const ReplyMembers reply =
        Send(Database(kTerminalSchema),
             Tables({Import("items", "items.csv", "0"), Export("items", "items.csv", "0")}));
    EXPECT_EQ(reply["error"], "");
    EXPECT_EQ(ReadAll(FromFolder() + "items.csv"), "A;;\r\nB;;\r\n");
}

const char* const kStoppedText =
    "The server is stopping; the work on the received database was stopped.";

// Sends `request` on a thread of its own; what it answers goes to `reply`
// (empty when the connection ended without a reply).
std::thread SendOnItsOwn(std::uint16_t port, std::string request, std::string& reply) {
    return std::thread([port, request = std::move(request), &reply] {
        try {
            reply =
                ParseReplyMembers(SendRaw(port, request, std::chrono::minutes(2)).body)["error"];
        } catch (const std::exception&) {
            // No reply: the test says so.
        }
    });
}

// A stop ends the work on received databases from outside: the server ends
// on SIGTERM while two such requests run (long before their time limit),
// appends nothing, and answers both requests before it ends.
TEST_F(FerrolinkDbFile, StopEndsRunawayWork) {
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string database = Database(WithTrigger(kEndlessWork));
    const std::string request =
        PostRequest(DbFileBody(database, Tables({Import("items", "items.csv", "0")})));
    std::vector<std::string> replies(2);
    std::vector<std::thread> clients;
    for (std::string& reply : replies)
        clients.push_back(SendOnItsOwn(server_->port(), request, reply));
    // Until both databases have arrived (their work follows at once).
    EXPECT_EQ(WaitForReceived(2), 2u);
    // The time limit is the default of 300 s; only a hang takes a minute.
    EXPECT_EQ(server_->Stop(SIGTERM, std::chrono::seconds(60)), 0);
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(replies, std::vector<std::string>(2, kStoppedText));
    EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
}

// Waits until `done` holds (see below).
template <typename Done>
bool WaitUntil(Done done);

// One call of an SQL function can do a great deal of work between two
// points where SQLite could be interrupted: an `instr` whose needle almost
// matches everywhere compares about 2 MB at each of 2 million places, many
// minutes of work. The time limit and the stop hold all the same: the work
// runs in a child process that the server kills.
const char* const kQuadraticInstr = "SELECT instr(h, substr(h, 1, 2000000) || 'b') FROM "
                                    "(SELECT replace(hex(zeroblob(2000000)), '0', 'a') AS h)";

TEST_F(FerrolinkDbFile, AnExpensiveFunctionCallEndsAtTheLimit) {
    server_->Setting("DatabaseTimeLimitSeconds", "2");
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string database = Database(WithTrigger(kQuadraticInstr));
    const auto start = std::chrono::steady_clock::now();
    const ReplyMembers reply = ParseReplyMembers(
        SendRaw(server_->port(),
                PostRequest(DbFileBody(database, Tables({Import("items", "items.csv", "0")}))),
                std::chrono::minutes(2))
            .body);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply["error"],
              "The work on the received database took longer than 2 seconds and was stopped.");
    EXPECT_GE(took, std::chrono::seconds(2));
    // Unbounded, the call alone would run for minutes.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_TRUE(Kept() == database);
    EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
    EXPECT_EQ(server_->Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
}

TEST_F(FerrolinkDbFile, TheStopEndsAnExpensiveFunctionCall) {
    server_->Setting("DatabaseTimeLimitSeconds", "3600");
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string request = PostRequest(
        DbFileBody(Database(WithTrigger(kQuadraticInstr)),
                   Tables({Import("items", "items.csv", "0"), Export("items", "items.csv", "0")})));
    std::thread client([request, port = server_->port()] {
        try {
            SendRaw(port, request, std::chrono::minutes(2));
        } catch (const std::exception&) {
            // The connection goes with the server.
        }
    });
    // Until the call runs: the trigger follows the first row's deletion,
    // which the journal holds.
    EXPECT_TRUE(WaitUntil([&] { return JournalWritten(); }));
    // A lenient bound: unbounded, the call would hold the stop for minutes.
    EXPECT_EQ(server_->Stop(SIGTERM, std::chrono::seconds(60)), 0);
    client.join();
    EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
}

// A run's child killed after SQLite created the rollback journal and before
// it wrote the journal's first byte (a library preloaded into the server
// kills it there, so the moment does not depend on the machine's speed):
// each request fails, and the download folder keeps each received database
// as it was received and no other file.
TEST_F(FerrolinkDbFile, AChildKilledAtItsEmptyJournalLeavesOnlyTheReceivedDatabase) {
    server_.reset();
    StartWithDevice({}, {"LD_PRELOAD=" KILL_AT_EMPTY_JOURNAL_PRELOAD});
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string database = Database(kTerminalSchema);
    constexpr std::size_t kRequests = 5;
    for (std::size_t i = 0; i < kRequests; ++i)
        EXPECT_EQ(Send(database, Tables({Import("items", "items.csv", "0")}))["error"],
                  "The work on the received database ended unexpectedly (signal 9).");
    const std::set<std::string> files = Files(DownloadFolder());
    EXPECT_EQ(files.size(), kRequests) << ::testing::PrintToString(files);
    for (const std::string& name : files)
        EXPECT_TRUE(ReadAll(DownloadFolder() + name) == database) << name;
    EXPECT_EQ(server_->Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
}

// A stop while two runs are inside their transactions, one on a database
// with a rollback journal that holds pages, one on a database in
// write-ahead-log mode with its log open: the server ends as ever, and the
// download folder keeps both databases as they were received and no other
// file.
TEST_F(FerrolinkDbFile, AStopLeavesOnlyTheReceivedDatabases) {
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string journalled = Database(WithTrigger(kEndlessWork));
    const std::string logged = Database("PRAGMA journal_mode=WAL;" + WithTrigger(kEndlessWork));
    ASSERT_EQ(logged[18], 2); // the file's own mark of write-ahead logging
    std::vector<std::string> replies(2);
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(
            SendOnItsOwn(server_->port(),
                         PostRequest(DbFileBody(i == 0 ? journalled : logged,
                                                Tables({Import("items", "items.csv", "0")}))),
                         replies[i]));
    EXPECT_TRUE(WaitUntil([&] {
        return JournalWritten() && std::ranges::any_of(Files(DownloadFolder()), [](const auto& n) {
                   return n.ends_with("-wal");
               });
    })) << ::testing::PrintToString(Files(DownloadFolder()));
    EXPECT_EQ(server_->Stop(SIGTERM, std::chrono::seconds(60)), 0);
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(replies, std::vector<std::string>(2, kStoppedText));
    std::multiset<std::string> kept;
    for (const std::string& name : Files(DownloadFolder()))
        kept.insert(ReadAll(DownloadFolder() + name));
    EXPECT_EQ(kept.size(), 2u) << ::testing::PrintToString(Files(DownloadFolder()));
    EXPECT_TRUE(kept == std::multiset<std::string>({journalled, logged}));
}

// The resident memory of a process and all its descendants, in bytes.
std::uint64_t ResidentWithChildren(pid_t pid) {
    std::uint64_t bytes = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            bytes += std::stoull(line.substr(6)) * 1024;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;)
            bytes += ResidentWithChildren(child);
    }
    return bytes;
}

// Several databases whose triggers make large values, at once: all the work
// on received databases stays within DatabaseMemoryMB, its child processes
// counted, and other commands are answered meanwhile.
TEST_F(FerrolinkDbFile, DatabasesAtOnceStayWithinTheServersMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    constexpr std::uint64_t kBoundMB = 160;
    // The memory bound is read at the start. The runs wait for the room
    // that the others give back, within their time limit, which only a hang
    // reaches however loaded the machine.
    ASSERT_EQ(server_->Stop(), 0);
    Start({"DatabaseMemoryMB=" + std::to_string(kBoundMB), "MaxBodyMB=64",
           "DatabaseTimeLimitSeconds=300"});
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string database =
        Database("CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"
                 "INSERT INTO items (stamp, code) VALUES ('s', 1), ('s', 2), ('s', 3), ('s', 4);"
                 "CREATE TRIGGER large AFTER DELETE ON items BEGIN SELECT "
                 "length(printf('%.*c', 15000000, 'x') || printf('%.*c', 15000000, 'y')); END;");
    const std::string request =
        PostRequest(DbFileBody(database, Tables({Import("items", "items.csv", "0")})));
    const pid_t pid = server_->pid();
    const std::uint64_t before = ResidentWithChildren(pid);
    std::atomic<std::uint64_t> peak{before};
    std::atomic<bool> finished{false};
    std::thread sampler([&] {
        while (!finished.load()) {
            peak.store(std::max(peak.load(), ResidentWithChildren(pid)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    constexpr int kRequests = 4;
    std::vector<std::string> errors(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([&, i, port = server_->port()] {
            try {
                errors[i] = ParseReplyMembers(
                    SendRaw(port, request, std::chrono::minutes(6)).body)["error"];
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    EXPECT_EQ(server_->Post(R"({"cmd":"ping"})").body, R"({"ok":"1","error":""})");
    for (std::thread& client : clients)
        client.join();
    finished = true;
    sampler.join();
    const std::string noRoom = "The server has no room for the work on the received database now";
    for (const std::string& error : errors)
        EXPECT_TRUE(error.empty() || error.rfind(noRoom, 0) == 0) << error;
    EXPECT_NE(std::count(errors.begin(), errors.end(), ""), 0);
    // The bound, and the server's own work on the requests beside it.
    const std::uint64_t grew = peak.load() > before ? peak.load() - before : 0;
    EXPECT_LT(grew, (kBoundMB + 64) << 20) << (grew >> 20) << " MB";
}

// The child processes `pid` has now.
std::set<pid_t> Children(pid_t pid) {
    std::set<pid_t> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;)
            found.insert(child);
    }
    return found;
}
std::size_t ChildCount(pid_t pid) {
    return Children(pid).size();
}

// A request sent on a connection from a loopback address of the test's
// choice (127.0.0.x, each a client address of its own), whose reply is not
// read; the connection closes when the object goes.
class HeldRequest {
public:
    HeldRequest(std::uint16_t port, const std::string& source, std::string_view request)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect from " + source);
        Send(request);
    }
    ~HeldRequest() { ::close(fd_); }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    // Whether anything of a reply (or the close) has arrived.
    bool Answered() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Sends more on the connection.
    void Send(std::string_view bytes) {
        if (!SendAll(fd_, bytes))
            throw std::runtime_error("cannot send");
    }
    // The close when the object goes is a reset, not an orderly end.
    void ResetOnClose() {
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // Sends the end of the stream; the connection stays open for reading.
    void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
    // What arrives until the server closes the connection (a minute at
    // most, which only a hang takes).
    std::string ReadToClose() {
        std::string data;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char block[65536];
        for (; std::chrono::steady_clock::now() < until;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t got = ::recv(fd_, block, sizeof block, 0);
            if (got <= 0)
                return data;
            data.append(block, static_cast<std::size_t>(got));
        }
        throw std::runtime_error("the connection stayed open; got: " + data);
    }

private:
    int fd_;
};

// More slow databases than the server has workers, from one client address
// or from many: while their work runs, another device's commands (checkin,
// getapp, a 4 MB csv chunk) are answered, and closing the connections of
// the databases ends their work (the server's child processes go).
class FerrolinkSlowDatabases : public FerrolinkDbFile,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(FerrolinkSlowDatabases, LeaveOtherCommandsServedAndEndWithTheirClients) {
    const bool manyAddresses = GetParam();
    // Long enough that only the closed connections end the work.
    server_->Setting("DatabaseTimeLimitSeconds", "120");
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    std::string lines;
    for (int i = 0; lines.size() < (std::size_t{5} << 20); ++i)
        lines += "line " + std::to_string(i) + ";" + std::string(40, 'x') + "\r\n";
    WriteFile(ToFolder() + "big.csv", lines);
    WriteFile(AppFolder() + "Stock.kesxxx", "global begin\r\nglobal end\r\n");
    server_->AdmitDevice("T2");
    const std::string database = Database(WithTrigger(kEndlessWork));
    const std::string request =
        PostRequest(DbFileBody(database, Tables({Import("items", "items.csv", "0")})));

    // The server has 16 workers; one address has 18 databases in flight at
    // most (a quarter of 8 runs and of their 64 waiting places).
    constexpr int kDatabases = 18;
    std::vector<std::unique_ptr<HeldRequest>> databases;
    for (int i = 0; i < kDatabases; ++i)
        databases.push_back(std::make_unique<HeldRequest>(
            server_->port(), manyAddresses ? "127.0.0." + std::to_string(10 + i) : "127.0.0.3",
            request));
    // Until more databases have arrived than there are workers.
    ASSERT_GE(WaitForReceived(16), 16u);

    // Another device's commands from another address, all at once; each
    // reply within a minute, which only a hang takes.
    const auto device = [&](const std::string& cmd, const std::string& more) {
        return server_->Post(DeviceRequest(cmd, "T2", R"(,"app":"Stock")" + more)).body;
    };
    std::string checkin;
    std::string getapp;
    std::string csv;
    {
        std::vector<std::thread> others;
        const auto ask = [&](std::string& reply, const std::string& cmd, const std::string& more) {
            others.emplace_back([&reply, cmd, more, &device] {
                try {
                    reply = device(cmd, more);
                } catch (const std::exception& e) {
                    reply = e.what();
                }
            });
        };
        ask(checkin, "checkin", "");
        ask(getapp, "getapp", "");
        ask(csv, "csv", R"(,"filename":"big.csv","offset":"0")");
        for (std::thread& other : others)
            other.join();
    }
    for (const std::string* reply : {&checkin, &getapp, &csv})
        ASSERT_NE(reply->find(R"("error":"")"), std::string::npos) << reply->substr(0, 200);
    EXPECT_EQ(ParseReplyMembers(checkin)["error"], "");
    EXPECT_GT(ParseReplyMembers(csv)["data"].size(), std::size_t{3} << 20);
    // The databases' work still runs.
    for (const auto& held : databases)
        EXPECT_FALSE(held->Answered());

    // Their clients go; so does their work, long before its time limit.
    databases.clear();
    const pid_t pid = server_->pid();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         ChildCount(pid) > 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ChildCount(pid), 0u);
    EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
}

// Waits until `done` holds, a minute at most (which only a hang takes);
// whether it holds.
template <typename Done>
bool WaitUntil(Done done) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !done() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

// How many of `requests` have been answered.
std::size_t AnsweredCount(const std::vector<std::unique_ptr<HeldRequest>>& requests) {
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](const auto& held) { return held->Answered(); }));
}

// The bodies of the replies in `data`, one after the other, each framed by
// its Content-Length.
std::vector<std::string> ReplyBodies(std::string data) {
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t end = data.find("\r\n\r\n", at);
        if (end == std::string::npos)
            throw std::runtime_error("a reply without its whole head: " + data.substr(at));
        std::string head = data.substr(at, end - at);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t length = head.find("\r\ncontent-length:");
        if (length == std::string::npos)
            throw std::runtime_error("a reply without its length: " + head);
        const std::size_t size = std::stoul(head.substr(length + 17));
        bodies.push_back(data.substr(end + 4, size));
        at = end + 4 + size;
    }
    return bodies;
}

// A client that goes ends its run: its child process is killed long before
// the time limit, whatever the client sent after its request. The bytes it
// sent after it wait unread while the run goes on, so only the end of the
// stream or the reset tells that it went. A client that only shuts down its
// sending side cannot be told from one that closed: its run ends the same
// way, without a reply.
class FerrolinkDbFileClientLeaves : public FerrolinkDbFile {};

TEST_F(FerrolinkDbFileClientLeaves, TheRunEndsWhateverTheClientSentAfterItsRequest) {
    // Far beyond the wait for the child's end: only the client's leaving
    // ends the work.
    server_->Setting("DatabaseTimeLimitSeconds", "120");
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string request = PostRequest(DbFileBody(
        Database(WithTrigger(kEndlessWork)), Tables({Import("items", "items.csv", "0")})));
    enum class Leave { Close, Reset, HalfClose };
    const struct {
        const char* name;
        std::string together; // sent with the request
        std::string later;    // sent once the run has begun
        Leave leave;
    } cases[] = {
        {"one byte more, then a close", "", "x", Leave::Close},
        {"a pipelined request, then a close", PostRequest(R"({"cmd":"ping"})"), "", Leave::Close},
        {"one byte more, then a reset", "", "x", Leave::Reset},
        {"a half-close", "", "", Leave::HalfClose},
    };
    const pid_t pid = server_->pid();
    std::size_t received = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<pid_t> before = Children(pid);
        auto client =
            std::make_unique<HeldRequest>(server_->port(), "127.0.0.3", request + c.together);
        ASSERT_EQ(WaitForReceived(++received), received);
        pid_t child = 0;
        ASSERT_TRUE(WaitUntil([&] {
            for (const pid_t now : Children(pid))
                if (before.count(now) == 0)
                    child = now;
            return child != 0;
        }));
        client->Send(c.later);
        switch (c.leave) {
        case Leave::Close:
            break;
        case Leave::Reset:
            client->ResetOnClose();
            break;
        case Leave::HalfClose:
            client->ShutdownSending();
            EXPECT_EQ(client->ReadToClose(), "");
            break;
        }
        const auto left = std::chrono::steady_clock::now();
        client.reset();
        EXPECT_TRUE(WaitUntil([&] { return Children(pid).count(child) == 0; }))
            << "still running "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - left)
                   .count()
            << " ms after the client left";
    }
    EXPECT_EQ(Files(FromFolder()), std::set<std::string>());
}

// A client that stays gets the replies of its pipelined requests in order,
// a database's first.
TEST_F(FerrolinkDbFileClientLeaves, AClientThatStaysGetsItsPipelinedRepliesInOrder) {
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string database = Database(kTerminalSchema);
    HeldRequest client(
        server_->port(), "127.0.0.3",
        PostRequest(DbFileBody(database, Tables({Import("items", "items.csv", "0")}))) +
            PostRequest(R"({"cmd":"ping"})", {"Connection: close"}));
    const std::vector<std::string> bodies = ReplyBodies(client.ReadToClose());
    ASSERT_EQ(bodies.size(), 2u);
    const ReplyMembers reply = ParseReplyMembers(bodies[0]);
    EXPECT_EQ(reply["error"], "");
    EXPECT_EQ(reply.Names(), (std::vector<std::string>{"data", "error"}));
    EXPECT_EQ(bodies[1], R"({"ok":"1","error":""})");
}

// One address sends more slow databases than its share of the runs and
// of their waiting places (a quarter of 8 runs and of 64 places): the
// server works on 2 and keeps 16 waiting, and refuses the others at once,
// while another address's small database is worked on at once.
TEST_F(FerrolinkDbFile, OneAddressLeavesRunsForTheOthers) {
    // Long enough that only the closed connections end the work.
    server_->Setting("DatabaseTimeLimitSeconds", "120");
    WriteFile(ToFolder() + "items.csv", "A\r\nB\r\n");
    const std::string tables = Tables({Import("items", "items.csv", "0")});
    const std::string request =
        PostRequest(DbFileBody(Database(WithTrigger(kEndlessWork)), tables));
    constexpr std::size_t kSlow = 72;
    std::vector<std::unique_ptr<HeldRequest>> slow;
    for (std::size_t i = 0; i < kSlow; ++i)
        slow.push_back(std::make_unique<HeldRequest>(server_->port(), "127.0.0.3", request));
    ASSERT_EQ(WaitForReceived(kSlow), kSlow);
    const pid_t pid = server_->pid();
    ASSERT_TRUE(WaitUntil([&] { return ChildCount(pid) >= 2; }));

    // From 127.0.0.1.
    const auto start = std::chrono::steady_clock::now();
    const ReplyMembers reply = Send(
        Database("CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"), tables);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(reply["error"], "") << "after " << seconds << " s";
    EXPECT_EQ(Sql(Returned(reply), "SELECT count(*) FROM items"), "2\n");

    const auto answered = [&] { return AnsweredCount(slow); };
    EXPECT_TRUE(WaitUntil([&] { return answered() == kSlow - 18; })) << answered();
    EXPECT_EQ(ChildCount(pid), 2u);

    slow.clear();
    EXPECT_TRUE(WaitUntil([&] { return ChildCount(pid) == 0; }));
}

// A database that one address sends beyond its share of the runs and of
// their waiting places is refused at once and leaves no received database
// in the download folder; those that hold a run or a place keep theirs. The
// log tells of each refused one as of any failed request.
TEST_F(FerrolinkDbFile, ARefusedDatabaseLeavesNoFileBehind) {
    // Long enough that only the closed connections end the work.
    server_->Setting("DatabaseTimeLimitSeconds", "120");
    WriteFile(ToFolder() + "items.csv", "A\r\n");
    const std::string tables = Tables({Import("items", "items.csv", "0")});
    const std::string request =
        PostRequest(DbFileBody(Database(WithTrigger(kEndlessWork)), tables));
    // 2 run and 16 wait; the one more is refused once the 18 hold their
    // places.
    constexpr std::size_t kHeld = 18;
    std::vector<std::unique_ptr<HeldRequest>> slow;
    for (std::size_t i = 0; i <= kHeld; ++i)
        slow.push_back(std::make_unique<HeldRequest>(server_->port(), "127.0.0.3", request));
    const auto answered = [&] { return AnsweredCount(slow); };
    ASSERT_TRUE(WaitUntil([&] { return answered() == 1; }));
    const pid_t pid = server_->pid();
    ASSERT_TRUE(WaitUntil([&] { return ChildCount(pid) == 2; }));
    // The received databases, without the journals of the running ones.
    const auto databases = [&] {
        std::set<std::string> found;
        for (const std::string& name : Files(DownloadFolder()))
            if (name.ends_with("db.sqlite"))
                found.insert(name);
        return found;
    };
    const std::set<std::string> before = databases();
    EXPECT_EQ(before.size(), kHeld);

    const std::string small = PostRequest(
        DbFileBody(Database("CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"),
                   tables),
        {"Connection: close"});
    const std::string refused =
        "The server has no room for the work on the received database now (it works on at most "
        "8 received databases at once); try again later.";
    constexpr std::size_t kRefused = 30;
    for (std::size_t i = 0; i < kRefused; ++i) {
        HeldRequest client(server_->port(), "127.0.0.3", small);
        const std::vector<std::string> bodies = ReplyBodies(client.ReadToClose());
        ASSERT_EQ(bodies.size(), 1u);
        ASSERT_EQ(ParseReplyMembers(bodies[0])["error"], refused) << i;
    }
    const std::set<std::string> after = databases();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
    EXPECT_EQ(WaitForReceived(kHeld + 1 + kRefused), kHeld + 1 + kRefused);
    const std::string log = DeviceLog();
    std::size_t told = 0;
    for (auto at = log.find("Error: " + refused + "\r\n"); at != std::string::npos;
         at = log.find("Error: " + refused + "\r\n", at + 1))
        ++told;
    EXPECT_EQ(told, 1 + kRefused);
    EXPECT_EQ(ChildCount(pid), 2u);

    slow.clear();
    EXPECT_TRUE(WaitUntil([&] { return ChildCount(pid) == 0; }));
}

// The child of a run ends at once, without a word, when its parent is not
// the server whose process id it was given (a server that ended before the
// child could ask to end with it); given its own parent, it takes the job
// and answers (here: the database does not exist).
TEST(FerrolinkDbFileChild, EndsAtOnceWhenItsServerHasGone) {
    for (const bool ownParent : {false, true}) {
        SCOPED_TRACE(ownParent ? "its own parent" : "another parent");
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        UniqueFd ours(ends[0]);
        UniqueFd theirs(ends[1]);
        SpawnOptions options;
        options.passFd = theirs.get();
        const pid_t pid =
            SpawnProcess(FerrolinkBinary(),
                         {"/dbfile-work", ownParent ? std::to_string(::getpid()) : "1"}, options);
        theirs.reset();
        DbFileJob job;
        job.databasePath = "/nonexistent/received.sqlite";
        job.codePageName = "windows-1250";
        job.memoryLimit = 64 << 20;
        job.seconds = 60;
        SendAllToSocket(ours.get(), DbFileJobMessage(job));
        std::string heard;
        char block[4096];
        for (ssize_t got; (got = ::read(ours.get(), block, sizeof block)) > 0;)
            heard.append(block, static_cast<std::size_t>(got));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (ownParent) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(heard[0], static_cast<char>(DbFileMessageKind::Error));
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(heard, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FromOneOrManyAddresses, FerrolinkSlowDatabases, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "ManyAddresses" : "OneAddress";
                         });

} // namespace
} // namespace ferro

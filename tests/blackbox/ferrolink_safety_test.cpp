// Nothing torn, nothing left behind, nothing unbounded, through the real
// Ferrolink binary: result files across kills, temporary files never listed
// and removed at start, and the work on a hostile database bounded.
#include "ferrolink_harness.h"
#include "server/commands/append_journal.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/unique_fd.h"
#include "shared/register/sqlite_db.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace ferro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Members = std::vector<std::pair<std::string, std::string>>;

// A server with the admitted device T1 of the app Stock, whose to- and
// from-terminal folders exist; it can be killed and started again on the
// same folders.
class FerrolinkSafety : public ::testing::Test {
protected:
    void Start(std::vector<std::string> settings = {}) {
        FerrolinkProcess::Options options;
        options.settings = std::move(settings);
        if (first_) {
            // The first process keeps the folders; later ones use them.
            options.environment = first_->environment();
            later_.reset();
            later_ = std::make_unique<FerrolinkProcess>(options);
            server_ = later_.get();
        } else {
            first_ = std::make_unique<FerrolinkProcess>(options);
            server_ = first_.get();
        }
        fs::create_directories(server_->DataFolder() + "Clients/T1");
        fs::create_directories(ToFolder());
        fs::create_directories(FromFolder());
        ASSERT_EQ(Send("checkin", {{"app", "Stock"}, {"devicename", "Dock1"}})["error"], "");
    }
    // Keeps the folders for the next Start.
    void Kill() { server_->Stop(SIGKILL); }

    std::string AppFolder() const { return server_->DataFolder() + "Apps/Stock/"; }
    std::string ToFolder() const { return AppFolder() + "ToTerminal/"; }
    std::string FromFolder() const { return AppFolder() + "FromTerminal/"; }

    std::string Body(const std::string& cmd, const Members& members) const {
        std::string body = R"({"cmd":")" + cmd + R"(","appid":"T1","client":"android","ver":"2.1")";
        for (const auto& [name, value] : members)
            body += "," + JsonQuote(name) + ":" + JsonQuote(value);
        return body + "}";
    }
    ReplyMembers Send(const std::string& cmd, const Members& members) {
        return ParseReplyMembers(server_->Post(Body(cmd, members)).body);
    }

    std::unique_ptr<FerrolinkProcess> first_;
    std::unique_ptr<FerrolinkProcess> later_;
    FerrolinkProcess* server_ = nullptr;
};

// 2,000 rows of 2 KB, each naming its number.
std::string LargeRows() {
    std::string rows;
    for (int i = 0; i < 2000; ++i) {
        std::string row = "row" + std::to_string(i) + ";";
        row.resize(2046, 'x');
        rows += row + "\r\n";
    }
    return rows;
}

// Killed at points spread over a large "tbl", the server leaves after its
// next start either none of the rows or all of them, never a part of a row;
// a request that got no reply is sent again and then holds each row once.
TEST_F(FerrolinkSafety, KillDuringALargeTblLeavesWholeRowsAndTheResendAddsThemOnce) {
    Start();
    const std::string rows = LargeRows();
    const auto tbl = [&](const std::string& file) {
        return PostRequest(Body("tbl", {{"filename", file}, {"count", "2000"}, {"data", rows}}));
    };
    // How long one takes here, so that the kills fall inside one.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(ParseReplyMembers(SendRaw(server_->port(), tbl("warm.csv"), 60s).body)["error"], "");
    const auto took = std::chrono::steady_clock::now() - before;

    // The kill moves towards the point between "no rows yet" and "all rows
    // and the reply", where the append lies.
    constexpr int kKills = 10;
    auto early = std::chrono::steady_clock::duration::zero();
    auto late = took;
    int cutBack = 0;
    for (int k = 0; k < kKills; ++k) {
        const std::string file = "orders" + std::to_string(k) + ".csv";
        std::atomic<bool> replied{false};
        std::thread client([&, request = tbl(file), port = server_->port()] {
            try {
                replied = ParseReplyMembers(SendRaw(port, request, 60s).body)["error"].empty();
            } catch (const std::exception&) {
            }
        });
        const auto delay = (early + late) / 2;
        std::this_thread::sleep_for(delay);
        Kill();
        client.join();
        Start();
        const std::string path = FromFolder() + file;
        const bool repaired = server_->RequestLog().find("Cut back " + path) != std::string::npos ||
                              server_->RequestLog().find("Removed " + path) != std::string::npos;
        cutBack += repaired;

        const std::string after = fs::exists(path) ? ReadAll(path) : std::string();
        // All or nothing; anything else would be a torn or a partial request.
        ASSERT_TRUE(after.empty() || after == rows)
            << "kill " << k << " left " << after.size() << " bytes";
        if (after.empty() && !repaired)
            early = delay;
        else if (!after.empty())
            late = delay;
        if (!replied && after.empty()) {
            ASSERT_EQ(ParseReplyMembers(SendRaw(server_->port(), tbl(file), 60s).body)["error"],
                      "");
        }
        EXPECT_EQ(ReadAll(path), rows) << "kill " << k;
    }
    std::cout << "[ info ] " << cutBack << " of " << kKills
              << " kills fell into an append that the next start cut back\n";
}

// The start cuts back what the journal records, whatever cut the append
// off, and removes what the appends created.
TEST_F(FerrolinkSafety, TheStartCutsBackJournalledAppends) {
    Start();
    const std::string kept = FromFolder() + "kept.csv";
    const std::string created = FromFolder() + "created.csv";
    WriteFile(kept, "1;a\r\n");
    server_->Stop();
    std::vector<AppendJournalEntry> entries;
    for (const auto& [path, create] : {std::pair{kept, false}, std::pair{created, true}}) {
        const UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0644));
        ASSERT_TRUE(fd);
        entries.push_back(JournalEntryOf(path, fd.get(), create));
        WriteAllToFd(fd.get(), "2;b\r\n3;", path);
    }
    AppendJournal(server_->DataFolder() + std::string(kResultJournalName)).Record(entries);

    Start();
    EXPECT_EQ(ReadAll(kept), "1;a\r\n");
    EXPECT_FALSE(fs::exists(created));
    EXPECT_FALSE(fs::exists(server_->DataFolder() + std::string(kResultJournalName)));
    EXPECT_NE(server_->RequestLog().find("Cut back " + kept + " to 5 bytes"), std::string::npos)
        << server_->RequestLog();
}

// Files being written are never listed, and those a crash left behind go at
// the next start (files newer than the start would stay).
TEST_F(FerrolinkSafety, TemporaryFilesAreNeverListedAndGoAtStart) {
    Start();
    const std::string key = "pelux407";
    const auto publish = [&](const std::string& cmd, const Members& more) {
        Members members = {{"folder", "Stock"}, {"key", key}};
        members.insert(members.end(), more.begin(), more.end());
        std::string body = "{\"cmd\":" + JsonQuote(cmd);
        for (const auto& [name, value] : members)
            body += "," + JsonQuote(name) + ":" + JsonQuote(value);
        return server_->Post(body + "}").body;
    };
    fs::create_directories(AppFolder() + "Images");
    const std::string app = "global begin\r\nName=Stock\r\nglobal end\r\n"
                            "app begin\r\nAppVersion=1.0\r\napp end\r\n";
    ASSERT_EQ(publish("putapp", {{"filename", "app.kesx"}, {"data", app}}), R"({"error":""})");
    ASSERT_EQ(publish("putimg", {{"filename", "logo.png"}, {"data", "iVBORw=="}}),
              R"({"error":""})");

    // Left by an earlier run: in the app's media folder and the device
    // folder, in the form of this version and of earlier ones.
    const std::vector<std::string> leftovers = {
        AppFolder() + "Images/.ferro-tmp-logo.png-AbC123",
        AppFolder() + "Images/.logo.png.tmp-AbC123",
        server_->DataFolder() + "Clients/T1/.ferro-tmp-Xy1234",
    };
    for (const std::string& path : leftovers) {
        WriteFile(path, "half");
        fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
    }

    // A publish of a large image while "getapp" lists the media.
    std::atomic<bool> publishing{true};
    std::thread publisher([&] {
        const std::string image = EncodeBase64Lines(std::string(2 << 20, 'i'));
        for (int i = 0; i < 10 && publishing; ++i)
            publish("putimg", {{"filename", "big.png"}, {"data", image}});
        publishing = false;
    });
    int listings = 0;
    while (publishing || listings == 0) {
        const std::string reply = server_->Post(Body("getapp", {{"app", "Stock"}})).body;
        ++listings;
        ASSERT_EQ(reply.find("tmp-"), std::string::npos) << reply.substr(0, 2000);
        ASSERT_NE(reply.find("logo.png"), std::string::npos) << reply.substr(0, 2000);
    }
    publishing = false;
    publisher.join();

    Kill();
    Start();
    for (const std::string& path : leftovers)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(AppFolder() + "Images/logo.png"));
    EXPECT_NE(server_->RequestLog().find("temporary files left by an earlier run"),
              std::string::npos);
}

// Names that the temporary-file rules would hide from every listing and the
// start would remove are refused by every command that takes a name, with
// nothing written; a hidden name of another form is stored and kept.
TEST_F(FerrolinkSafety, NamesOfTemporaryFilesAreRefusedAndNothingIsSweptAtStart) {
    Start();
    const std::string reason = "names of temporary files are not allowed";
    const auto refused = [&](const std::string& prefix, const std::string& name) {
        return prefix + "Refused name " + JsonQuote(name) + ": " + reason;
    };
    const auto tbl = [&](const std::string& filename, const std::string& customname = "") {
        return Send("tbl", {{"filename", filename},
                            {"customname", customname},
                            {"count", "1"},
                            {"data", "1;a\r\n"}})["error"];
    };
    const auto sendImg = [&](const std::string& filename) {
        return Send("SendImg", {{"filename", filename}, {"data", "AAEC"}})["error"];
    };
    const auto putimg = [&](const std::string& filename) {
        const std::string body =
            R"({"cmd":"putimg","folder":"Stock","key":"pelux407","filename":)" +
            JsonQuote(filename) + R"(,"data":"AAEC"})";
        return ParseReplyMembers(server_->Post(body).body)["error"];
    };
    const auto headerImg = [&](const std::string& filename, const std::string& msg) {
        std::vector<std::string> headers = {"cmd: img", "appid: T1",  "client: android",
                                            "ver: 2.1", "app: Stock", "filename: " + filename};
        if (!msg.empty())
            headers.push_back("msg: " + msg);
        const HttpReply reply = server_->Post("image", headers);
        EXPECT_FALSE(reply.Header("status")) << filename;
        return reply.Header("error").value_or("");
    };
    fs::create_directories(AppFolder() + "Images");
    fs::create_directories(FromFolder() + "Archive");

    struct Case {
        std::string sent;
        std::string error;
        std::string path; // that must not come into being
    };
    const Case cases[] = {
        {tbl(".ferro-tmp-orders.csv"), refused("Invalid filename: ", ".ferro-tmp-orders.csv"),
         FromFolder() + ".ferro-tmp-orders.csv"},
        {tbl(".orders.csv.tmp-abc123"), refused("Invalid filename: ", ".orders.csv.tmp-abc123"),
         FromFolder() + ".orders.csv.tmp-abc123"},
        {tbl("Archive/.orders.csv.tmp-abc123"),
         refused("Invalid filename: ", "Archive/.orders.csv.tmp-abc123"),
         FromFolder() + "Archive/.orders.csv.tmp-abc123"},
        {tbl(".ferro-tmp-in/orders.csv"), refused("Invalid filename: ", ".ferro-tmp-in/orders.csv"),
         FromFolder() + ".ferro-tmp-in"},
        {tbl("orders.csv", ".ferro-tmp-orders.csv"),
         refused("Invalid customname: ", ".ferro-tmp-orders.csv"),
         server_->DataFolder() + "Clients/T1/download"},
        {sendImg(".ferro-tmp-orders.csv"), refused("Invalid filename: ", ".ferro-tmp-orders.csv"),
         FromFolder() + ".ferro-tmp-orders.csv"},
        {sendImg(".orders.csv.tmp-abc123"), refused("Invalid filename: ", ".orders.csv.tmp-abc123"),
         FromFolder() + ".orders.csv.tmp-abc123"},
        {putimg(".ferro-tmp-orders.csv"), refused("Invalid filename: ", ".ferro-tmp-orders.csv"),
         AppFolder() + "Images/.ferro-tmp-orders.csv"},
        {putimg(".orders.csv.tmp-abc123"), refused("Invalid filename: ", ".orders.csv.tmp-abc123"),
         AppFolder() + "Images/.orders.csv.tmp-abc123"},
        {headerImg(".ferro-tmp-orders.csv", ""),
         refused("Invalid header filename: ", ".ferro-tmp-orders.csv"),
         FromFolder() + ".ferro-tmp-orders.csv"},
        {headerImg(".orders.csv.tmp-abc123", ""),
         refused("Invalid header filename: ", ".orders.csv.tmp-abc123"),
         FromFolder() + ".orders.csv.tmp-abc123"},
        {headerImg("p1.jpg", ".ferro-tmp-Photos"),
         refused("Invalid header msg: ", ".ferro-tmp-Photos"), FromFolder() + ".ferro-tmp-Photos"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sent, c.error);
        EXPECT_FALSE(fs::exists(c.path)) << c.path;
    }
    // A hidden name of no temporary form is a name like any other.
    EXPECT_EQ(tbl(".orders.csv"), "");
    EXPECT_EQ(ReadAll(FromFolder() + ".orders.csv"), "1;a\r\n");

    ASSERT_EQ(server_->Stop(), 0);
    Start();
    EXPECT_EQ(server_->RequestLog().find("temporary files left by an earlier run"),
              std::string::npos)
        << server_->RequestLog();
    EXPECT_EQ(ReadAll(FromFolder() + ".orders.csv"), "1;a\r\n");
}

// A database whose trigger works without end: the time limit stops it, the
// request fails with a text that says so, and no rows of the request reach
// a result file.
class FerrolinkHostileDatabase : public FerrolinkSafety {
protected:
    std::string Database() {
        const std::string path = temp_.path() + "/hostile.sqlite";
        {
            SqliteDatabase db(path, {kSqliteOpenReadWrite | kSqliteOpenCreate});
            db.Execute("CREATE TABLE orders (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"
                       "INSERT INTO orders (stamp, code) VALUES ('s', 'A'), ('s', 'B');"
                       "CREATE TABLE items (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT);"
                       "CREATE TABLE sink (n);"
                       "CREATE TRIGGER endless AFTER INSERT ON items BEGIN "
                       "INSERT INTO sink SELECT count(*) FROM (WITH RECURSIVE c(x) AS "
                       "(SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c); END;");
        }
        return ReadAll(path);
    }
    std::string Request() {
        WriteFile(ToFolder() + "items.csv", "A\r\n");
        const std::string tables =
            R"([{"type":"E","tablename":"orders","filename":"orders.csv","delete":"0"},)"
            R"({"type":"I","tablename":"items","filename":"items.csv","header":"0",)"
            R"("delimiter":";"}])";
        return PostRequest(DeviceRequest("dbFile", "T1",
                                         ",\"data\":" + JsonQuote(EncodeBase64Lines(Database())) +
                                             ",\"tables\":" + tables));
    }

    TempDir temp_;
};

TEST_F(FerrolinkHostileDatabase, TheTimeLimitStopsItAndLeavesNoRows) {
    Start({"DatabaseTimeLimitSeconds=1"});
    const ReplyMembers reply = ParseReplyMembers(SendRaw(server_->port(), Request(), 120s).body);
    EXPECT_EQ(reply.Names(), std::vector<std::string>{"error"});
    EXPECT_EQ(reply["error"],
              "The work on the received database took longer than 1 seconds and was stopped.");
    EXPECT_FALSE(fs::exists(FromFolder() + "orders.csv"));
    // The server goes on serving.
    EXPECT_EQ(Send("checkin", {{"app", "Stock"}})["error"], "");
}

// Stopping the service interrupts the work: the service ends without
// waiting for the limit, and the request gets no rows either.
TEST_F(FerrolinkHostileDatabase, StoppingTheServiceInterruptsIt) {
    Start({"DatabaseTimeLimitSeconds=3600"});
    std::string reply;
    std::thread client([&, request = Request(), port = server_->port()] {
        try {
            reply = SendRaw(port, request, 120s).body;
        } catch (const std::exception&) {
        }
    });
    // Until the work has begun.
    for (int i = 0;
         i < 600 && server_->DeviceLog("T1").find("Received database file") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server_->Stop(SIGTERM, 60s), 0);
    client.join();
    if (!reply.empty()) {
        EXPECT_EQ(ParseReplyMembers(reply)["error"],
                  "The server is stopping; the work on the received database was stopped.");
    }
    EXPECT_FALSE(fs::exists(FromFolder() + "orders.csv"));
}

} // namespace
} // namespace ferro

// "dbFile" against the sqlite3 command-line tool: a request that imports
// 100000 lines into one table and exports a table of 100000 rows, against
// sqlite3 doing the same import and export of the same data; then the
// server's peak resident memory during a "dbFile" of a database of about
// 100 MB. Run by hand: build/bench/dbfile_bench [filler MB].
#include "bench_support.h"
#include "ferrolink_harness.h"
#include "shared/cipher/mime64.h"
#include "shared/platform/exec_and_wait.h"
#include "shared/register/sqlite_db.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ferro;

namespace {

using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::PeakMB;
using bench::ResetPeak;
using bench::Seconds;

// Each timing is the best of this many runs, so one slow run from a cold cache or a busy machine
// does not decide the result.
constexpr int kRuns = 3;
// Rows of the export table and lines of the import file; the size checks require at least 20 bytes
// per row, so an export under 2,000,000 bytes fails.
constexpr int kLines = 100000;

// A database with the empty import table and the export table of `kLines`
// rows, and a filler table of about `fillerMB` megabytes that no table
// object names.
void MakeDatabase(const std::string& path, std::size_t fillerMB) {
    SqliteDatabase db(path, {kSqliteOpenReadWrite | kSqliteOpenCreate});
    // All tables and rows are written inside one transaction that commits only at the final
    // COMMIT, so the inserts are not committed one by one.
    db.Execute("PRAGMA journal_mode=DELETE; BEGIN;"
               "CREATE TABLE imp (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT, name TEXT, "
               "qty INTEGER);"
               "CREATE TABLE exp (id INTEGER PRIMARY KEY, stamp TEXT, code TEXT, name TEXT, "
               "qty INTEGER);"
               "CREATE TABLE filler (id INTEGER PRIMARY KEY, data TEXT);");
    // The stamp is fixed in the statement text and only code, name and qty are bound; the one
    // prepared statement is reset after each run so it can be bound again for the next row.
    SqliteStatement row = db.Prepare("INSERT INTO exp (stamp, code, name, qty) VALUES "
                                     "('2024-03-05 10:00:00', ?1, ?2, ?3)");
    for (int i = 0; i < kLines; ++i) {
        row.BindText(1, "E" + std::to_string(i))
            .BindText(2, "Exported item number " + std::to_string(i))
            .BindInteger(3, i % 1000);
        row.Run();
        row.Reset();
    }
    SqliteStatement fill = db.Prepare("INSERT INTO filler (data) VALUES (?1)");
    const std::string text(1000, 'f');
    // Each filler row holds 1000 bytes of text, so the default of 90 gives 90000 rows and about 90
    // million bytes; 0, as for the small database, gives no filler rows.
    for (std::size_t i = 0; i < fillerMB * 1000; ++i) {
        fill.BindText(1, text);
        fill.Run();
        fill.Reset();
    }
    db.Execute("COMMIT");
}

// The processes the server started that run now.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    // Linux lists the child pids of each thread in /proc/<pid>/task/<tid>/children, so every
    // thread's list is read; with ec a vanished process gives an empty list instead of an
    // exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

std::string Request(const std::string& database) {
    // One import of import.csv into imp with no header line and ";" between fields, and one export
    // of exp into export.csv.
    const std::string tables =
        R"([{"type":"I","tablename":"imp","filename":"import.csv","header":"0","delimiter":";"},)"
        R"({"type":"E","tablename":"exp","filename":"export.csv","delete":"0"}])";
    // The database travels base64-encoded in lines, JSON-quoted, as the "data" member, followed by
    // the tables array.
    return DeviceRequest("dbFile", "T1",
                         ",\"data\":" + JsonQuote(EncodeBase64Lines(database)) +
                             ",\"tables\":" + tables);
}

// One "dbFile"; throws unless it succeeded with the expected result.
double TimeDbFile(FerrolinkProcess& server, const std::string& body, const std::string& result) {
    // Removing the export first keeps a file from an earlier run from passing the size check
    // below.
    fs::remove(result);
    const auto start = SteadyClock::now();
    // The time covers the whole exchange: sending the encoded database, the server's work and
    // reading the reply.
    const std::string reply = bench::Exchange(server.port(), body);
    const double took = Seconds(SteadyClock::now() - start);
    const ReplyMembers members = ParseReplyMembers(reply);
    // Success needs an empty error member and a non-empty data member; otherwise the exception
    // carries whatever error text came back.
    if (members["error"] != "" || members["data"].empty())
        throw std::runtime_error("the server answered: " + members["error"]);
    if (fs::file_size(result) < static_cast<std::uintmax_t>(kLines) * 20)
        throw std::runtime_error("the export is short");
    // Clearing the device's download folder makes every run start from the same folder state.
    fs::remove_all(server.DataFolder() + "Clients/T1/download");
    return took;
}

// The same import and export with the sqlite3 tool on a copy of the
// database.
double TimeSqliteTool(const std::string& folder, const std::string& database,
                      const std::string& importFile) {
    const std::string copy = folder + "/tool.sqlite";
    const std::string out = folder + "/tool_export.csv";
    const std::string script = folder + "/tool.sql";
    // A fresh copy each time gives every run the same starting database, as the server gets the
    // same body each run.
    fs::copy_file(database, copy, fs::copy_options::overwrite_existing);
    fs::remove(out);
    // The file has three fields per line while imp has five columns, so the lines go into a
    // three-column temporary table and are copied into imp inside one transaction; the export uses
    // ";" between fields and CRLF after each row, the same line form as the import file.
    std::ofstream(script) << "BEGIN;\n"
                             "DELETE FROM imp;\n"
                             "CREATE TEMP TABLE t (code TEXT, name TEXT, qty INTEGER);\n"
                             ".mode csv\n"
                             ".separator ;\n"
                             ".import '"
                          << importFile
                          << "' t\n"
                             "INSERT INTO imp (code, name, qty) SELECT code, name, qty FROM t;\n"
                             "COMMIT;\n"
                             ".mode list\n"
                             ".separator ; \"\\r\\n\"\n"
                             ".output '"
                          << out
                          << "'\n"
                             "SELECT code, name, qty FROM exp;\n"
                             ".output stdout\n";
    const auto start = SteadyClock::now();
    // The measured time includes starting the sqlite3 process and reading the script.
    const int code =
        ExecAndWait("sqlite3", true, {"-batch", copy, ".read '" + script + "'"}, false);
    const double took = Seconds(SteadyClock::now() - start);
    // A nonzero exit or an export under 20 bytes per row fails, the same check as for the server.
    if (code != 0 || fs::file_size(out) < static_cast<std::uintmax_t>(kLines) * 20)
        throw std::runtime_error("sqlite3 failed");
    return took;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Filler megabytes from the first argument; the default 90 plus the export table makes a
        // database of about 100 MB.
        const std::size_t fillerMB = argc > 1 ? std::stoul(argv[1]) : 90;
        FerrolinkProcess server;
        // The import file is placed in the app's ToTerminal folder and the export is expected in
        // FromTerminal, so both folders and the device folder exist before the checkin.
        fs::create_directories(server.DataFolder() + "Clients/T1");
        const std::string app = server.DataFolder() + "Apps/Stock/";
        fs::create_directories(app + "ToTerminal");
        fs::create_directories(app + "FromTerminal");
        const ReplyMembers checkin = ParseReplyMembers(
            server.Post(DeviceRequest("checkin", "T1", R"(,"app":"Stock","devicename":"Dock1")"))
                .body);
        // The checkin of T1 for app Stock must succeed before any dbFile request is timed.
        if (checkin["error"] != "")
            throw std::runtime_error("checkin: " + checkin["error"]);

        TempDir work;
        const std::string importFile = app + "ToTerminal/import.csv";
        {
            std::string lines;
            // Lines such as "C1234;Imported item number 1234;234" ending in CRLF; qty is i % 1000.
            for (int i = 0; i < kLines; ++i)
                lines += "C" + std::to_string(i) + ";Imported item number " + std::to_string(i) +
                         ";" + std::to_string(i % 1000) + "\r\n";
            WriteFile(importFile, lines);
        }
        const std::string result = app + "FromTerminal/export.csv";

        // Import and export of 100000 rows each, best of kRuns.
        const std::string small = work.path() + "/small.sqlite";
        MakeDatabase(small, 0);
        // The body is built once and posted unchanged in every run, so encoding the database is
        // not timed.
        const std::string smallBody = PostRequest(Request(ReadAll(small)));
        // 1e9 seconds exceeds any run, so the first run sets each minimum.
        double best = 1e9;
        double tool = 1e9;
        // Server and tool alternate within each run so both meet the same state of the machine.
        for (int run = 0; run < kRuns; ++run) {
            best = std::min(best, TimeDbFile(server, smallBody, result));
            tool = std::min(tool, TimeSqliteTool(work.path(), small, importFile));
        }
        std::printf("dbFile, %d lines imported and %d rows exported (database %.1f MB): "
                    "best %.3f s; sqlite3 tool best %.3f s; ratio %.2f (goal at most 2)\n",
                    kLines, kLines, static_cast<double>(fs::file_size(small)) / 1e6, best, tool,
                    best / tool);

        // Peak memory with a database of about 100 MB.
        const std::string big = work.path() + "/big.sqlite";
        MakeDatabase(big, fillerMB);
        // Measured in units of 2^20 bytes, the unit of the final ratio.
        const double bigMB = static_cast<double>(fs::file_size(big)) / (1024.0 * 1024.0);
        const std::string bigBody = PostRequest(Request(ReadAll(big)));
        // Resetting the server's peak first makes the reading after the request reflect this
        // request rather than the earlier runs.
        ResetPeak(server.pid());
        const double before = PeakMB(server.pid());
        // The work on the database runs in a child process of the server:
        // its peak is read while it runs (it only grows).
        std::atomic<bool> finished{false};
        std::atomic<double> childPeak{0};
        // Polls every millisecond; only the sampler writes childPeak, so its separate load and
        // store meet no other writer.
        std::thread sampler([&] {
            while (!finished.load()) {
                for (const pid_t child : ChildrenOf(server.pid()))
                    childPeak.store(std::max(childPeak.load(), PeakMB(child)));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const double took = TimeDbFile(server, bigBody, result);
        // The sampler stops only after the reply, so the child's whole lifetime within the request
        // is sampled.
        finished = true;
        sampler.join();
        const double peak = PeakMB(server.pid());
        std::printf("dbFile of a %.1f MB database: %.3f s; server peak resident memory %.1f MB "
                    "(%.1f MB before), its child's peak %.1f MB; together %.2f times the "
                    "database (goal at most 1.5)\n",
                    bigMB, took, peak, before, childPeak.load(), (peak + childPeak.load()) / bigMB);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbfile_bench: %s\n", e.what());
        return 1;
    }
}

// The CSV exchange ("csv", "crc", "getcsv") and result files ("tbl")
// through the real Ferrolink binary.
#include "ferrolink_harness.h"
#include "shared/platform/confine.h"
#include "shared/platform/md5.h"
#include "slow_reply_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kSentMembers = {"data",   "count",        "offset", "filename",
                                               "append", "filechecksum", "error"};
const std::vector<std::string> kNothingSent = {"data", "filechecksum", "error"};

std::string Sum(const std::string& content) {
    return DigestToHex(Md5Bytes(content));
}

// Runs request(t, q) for q below `requests` on each of `threads` threads at
// once; the error of each request by thread and order (a request that
// throws gives the exception's text).
std::vector<std::string> ErrorsAtOnce(int threads, int requests,
                                      const std::function<std::string(int, int)>& request) {
    std::vector<std::string> errors(static_cast<std::size_t>(threads * requests));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int q = 0; q < requests; ++q) {
                std::string& error = errors[static_cast<std::size_t>(t * requests + q)];
                try {
                    error = request(t, q);
                } catch (const std::exception& e) {
                    error = std::string("thrown: ") + e.what();
                }
            }
        });
    for (std::thread& thread : running)
        thread.join();
    return errors;
}

// Every path under `folder`, relative, sorted; logs and the register left out.
std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = fs::relative(entry.path(), folder).string();
        if (entry.path().filename() != "log.txt" && path.rfind("clients.abs", 0) != 0)
            paths.insert(path);
    }
    return paths;
}

class FerrolinkCsv : public FerrolinkDeviceTest {
protected:
    void Start(std::vector<std::string> settings = {}) { StartWithDevice(std::move(settings)); }

    std::string Uploads() const { return server_->DataFolder() + "Uploads/"; }
    std::string LastLogLine() const {
        const std::string log = DeviceLog();
        const std::size_t start = log.rfind("\r\n", log.size() - 3);
        return log.substr((start == std::string::npos ? 0 : start + 2) + 21,
                          log.size() - 2 - (start == std::string::npos ? 21 : start + 23));
    }

    std::string Body(const std::string& cmd, const Members& members,
                     const std::string& client = "android") const {
        std::string body = R"({"cmd":")" + cmd + R"(","appid":"T1","client":)" + JsonQuote(client) +
                           R"(,"ver":"2.1")";
        for (const auto& [name, value] : members)
            body += "," + JsonQuote(name) + ":" + JsonQuote(value);
        return body + "}";
    }
    std::string Raw(const std::string& cmd, const Members& members,
                    const std::string& client = "android") {
        return server_->Post(Body(cmd, members, client)).body;
    }
    ReplyMembers Send(const std::string& cmd, const Members& members,
                      const std::string& client = "android") {
        return ParseReplyMembers(Raw(cmd, members, client));
    }
    ReplyMembers Csv(const std::string& filename, const std::string& offset = "0",
                     Members more = {}) {
        more.insert(more.begin(), {{"filename", filename}, {"offset", offset}});
        return Send("csv", more);
    }
    ReplyMembers Crc(const std::string& filename, const std::string& checksum) {
        return Send("crc", {{"filename", filename}, {"filechecksum", checksum}});
    }
    std::set<std::string> Snapshots() const {
        std::error_code ec;
        return fs::exists(Uploads(), ec) ? Tree(Uploads()) : std::set<std::string>();
    }
};

// A file confirmed round by round: skipped while unchanged, only the new
// lines while it grows, whole again once an old line changed.
TEST_F(FerrolinkCsv, DeltaExchangeOverSeveralRounds) {
    Start({"FullUpload=0"});
    std::string content = "id;qty\r\n1;5\r\n";
    WriteFile(ToFolder() + "items.csv", content);

    // Not confirmed: whole, every time, with a snapshot of what was sent.
    for (int round = 0; round < 2; ++round) {
        const ReplyMembers r = Csv("items.csv");
        EXPECT_EQ(r.Names(), kSentMembers);
        EXPECT_EQ(r["data"], content);
        EXPECT_EQ(r["count"], "2");
        EXPECT_EQ(r["offset"], "0");
        EXPECT_EQ(r["filename"], "items.csv");
        EXPECT_EQ(r["append"], "0");
        EXPECT_EQ(r["filechecksum"], Sum(content));
        EXPECT_EQ(r["error"], "");
    }
    EXPECT_EQ(Snapshots(), (std::set<std::string>{Sum(content), Sum(content) + "/items.csv"}));
    EXPECT_EQ(ReadAll(Uploads() + Sum(content) + "/items.csv"), content);
    EXPECT_EQ(LastLogLine(), "Send 2 records from items.csv");

    // Confirmed (in lower case too): skipped.
    std::string lower = Sum(content);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const std::string& confirmed : {Sum(content), lower}) {
        EXPECT_EQ(Crc("items.csv", confirmed)["error"], "");
        EXPECT_EQ(LastLogLine(), "Sent items.csv with checksum " + confirmed);
        const ReplyMembers r = Csv("items.csv");
        EXPECT_EQ(r.Names(), kNothingSent);
        EXPECT_EQ(r["data"], "");
        EXPECT_EQ(r["filechecksum"], "");
        EXPECT_EQ(LastLogLine(), "No need to send items.csv");
    }

    // Grown twice: only the new lines, counted from the first new line.
    for (const std::string& added : {std::string("2;7\r\n3;1\r\n"), std::string("4;4")}) {
        const std::string before = content;
        content += added;
        WriteFile(ToFolder() + "items.csv", content);
        const ReplyMembers r = Csv("items.csv");
        EXPECT_EQ(r["data"], added.back() == '\n' ? added : added + "\r\n");
        EXPECT_EQ(r["append"], "1");
        EXPECT_EQ(r["offset"], "0");
        EXPECT_EQ(r["filechecksum"], Sum(content));
        EXPECT_NE(DeviceLog().find("Read " + r["count"] + " records from items.csv"),
                  std::string::npos);
        EXPECT_EQ(Crc("items.csv", Sum(content))["error"], "");
    }
    EXPECT_EQ(server()
                  .Sql("SELECT Uploads FROM clients")
                  .rfind("[items.csv]\r\nChecksum=" + Sum(content) + "\r\nDateTime=", 0),
              0u);

    // An old line edited and the file grown: whole.
    content = "id;qty\r\n1;6\r\n2;7\r\n3;1\r\n4;4\r\n5;0\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    ReplyMembers r = Csv("items.csv");
    EXPECT_EQ(r["data"], content);
    EXPECT_EQ(r["append"], "0");
    EXPECT_NE(DeviceLog().find("Read 6 records from items.csv"), std::string::npos);

    // "force" sends an unchanged, confirmed file whole and leaves no snapshot.
    EXPECT_EQ(Crc("items.csv", Sum(content))["error"], "");
    content += "6;1\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    const std::set<std::string> before = Snapshots();
    r = Csv("items.csv", "0", {{"force", "1"}});
    EXPECT_EQ(r["data"], content);
    EXPECT_EQ(r["append"], "0");
    EXPECT_EQ(Snapshots(), before);
    // Without it, the same request is a delta.
    r = Csv("items.csv");
    EXPECT_EQ(r["data"], "6;1\r\n");
    EXPECT_EQ(r["append"], "1");
}

// The confirmed content's snapshot swapped, between the server's check of
// its status and its open, for a FIFO without a writer, a link to /dev/zero
// or a link to a sparse file of a tebibyte (a library preloaded into the
// server swaps it right before the open): the file goes whole at once with
// the note, and the server stops as ever.
TEST_F(FerrolinkCsv, ASnapshotSwappedWhenOpenedMakesTheFileWhole) {
    TempDir dir;
    const std::string huge = dir.path() + "/huge";
    WriteFile(huge, "");
    fs::resize_file(huge, std::uintmax_t{1} << 40);
    for (const std::string& swap : {std::string("fifo"), std::string("devzero"), huge}) {
        SCOPED_TRACE(swap);
        server_.reset();
        StartWithDevice({"FullUpload=0"},
                        {"LD_PRELOAD=" SWAP_AT_OPEN_PRELOAD, "FERRO_SWAP_TO=" + swap});
        const std::string confirmed = "id;qty\r\n1;5\r\n2;7\r\n";
        WriteFile(ToFolder() + "items.csv", confirmed);
        ASSERT_EQ(Csv("items.csv")["data"], confirmed);
        ASSERT_EQ(Crc("items.csv", Sum(confirmed))["error"], "");
        const std::string snapshot = Uploads() + Sum(confirmed) + "/items.csv";
        ASSERT_EQ(ReadAll(snapshot), confirmed);
        const std::string content = confirmed + "3;1\r\n";
        WriteFile(ToFolder() + "items.csv", content);

        try {
            const ReplyMembers r = Csv("items.csv");
            EXPECT_EQ(r["error"], "");
            EXPECT_EQ(r["data"], content);
            EXPECT_EQ(r["count"], "4");
            EXPECT_EQ(r["append"], "0");
            EXPECT_EQ(r["filechecksum"], Sum(content));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no answer: " << e.what();
        }
        EXPECT_NE(DeviceLog().find("The upload snapshot of items.csv with checksum " +
                                   Sum(confirmed) +
                                   " does not hold that content; the file goes whole"),
                  std::string::npos);
        // The library did swap it.
        const fs::file_status swapped = fs::symlink_status(snapshot);
        EXPECT_EQ(swapped.type(), swap == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
        EXPECT_EQ(server_->Stop(), 0);
    }
}

// The file swapped, right after its digest, for a FIFO without a writer or
// a link to /dev/zero, at the open that copies it for its snapshot: the
// request is answered at once that the file changed, and the server stops as
// ever.
TEST_F(FerrolinkCsv, AFileSwappedBeforeItsSnapshotCopyIsAnsweredAtOnce) {
    for (const char* swap : {"fifo", "devzero"}) {
        SCOPED_TRACE(swap);
        server_.reset();
        // The second open of the file: the first takes its digest.
        StartWithDevice({"FullUpload=0"},
                        {"LD_PRELOAD=" SWAP_AT_OPEN_PRELOAD, std::string("FERRO_SWAP_TO=") + swap,
                         "FERRO_SWAP_PATH=/ToTerminal/items.csv", "FERRO_SWAP_AT=2"});
        WriteFile(ToFolder() + "items.csv", "id;qty\r\n1;5\r\n");
        try {
            EXPECT_EQ(Csv("items.csv")["error"], "The file items.csv changed while it was read");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no answer: " << e.what();
        }
        EXPECT_EQ(fs::symlink_status(ToFolder() + "items.csv").type(),
                  std::string_view(swap) == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
        EXPECT_EQ(server_->Stop(), 0);
    }
}

// The file shrank below the content the terminal confirmed: that content's
// snapshot, longer than the file, is no base for it, and the file goes whole
// with the note.
TEST_F(FerrolinkCsv, ASnapshotLongerThanTheFileMakesItWhole) {
    Start({"FullUpload=0"});
    const std::string confirmed = "id;qty\r\n1;5\r\n2;7\r\n";
    WriteFile(ToFolder() + "items.csv", confirmed);
    ASSERT_EQ(Csv("items.csv")["data"], confirmed);
    ASSERT_EQ(Crc("items.csv", Sum(confirmed))["error"], "");
    ASSERT_EQ(ReadAll(Uploads() + Sum(confirmed) + "/items.csv"), confirmed);
    const std::string content = "id;qty\r\n3;1\r\n";
    WriteFile(ToFolder() + "items.csv", content);

    const ReplyMembers r = Csv("items.csv");
    EXPECT_EQ(r["error"], "");
    EXPECT_EQ(r["data"], content);
    EXPECT_EQ(r["append"], "0");
    EXPECT_NE(DeviceLog().find("The upload snapshot of items.csv with checksum " + Sum(confirmed) +
                               " does not hold that content; the file goes whole"),
              std::string::npos);
}

// A snapshot whose digest the server remembers, swapped for a FIFO without
// a writer before its next open, which is the delta's read of it: that read
// does not wait on the FIFO and the request is answered at once that the
// snapshot changed; the server forgets its digest, so the next request sends
// the file whole.
TEST_F(FerrolinkCsv, ASnapshotSwappedAfterItsDigestWasRememberedIsRefused) {
    // The third open of the snapshot: the first two take its digest and read
    // it for the first delta.
    StartWithDevice({"FullUpload=0"},
                    {"LD_PRELOAD=" SWAP_AT_OPEN_PRELOAD, "FERRO_SWAP_TO=fifo", "FERRO_SWAP_AT=3"});
    std::string content = "id;qty\r\n1;5\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    ASSERT_EQ(Csv("items.csv")["data"], content);
    ASSERT_EQ(Crc("items.csv", Sum(content))["error"], "");
    const std::string snapshot = Uploads() + Sum(content) + "/items.csv";
    ASSERT_EQ(ReadAll(snapshot), content);
    // A digest is remembered only once the file's change is two seconds
    // older than the digest's start.
    struct stat made {};
    ASSERT_EQ(::stat(snapshot.c_str(), &made), 0);
    const auto settled =
        std::chrono::system_clock::time_point(std::chrono::seconds(made.st_ctim.tv_sec) +
                                              std::chrono::nanoseconds(made.st_ctim.tv_nsec)) +
        std::chrono::milliseconds(2500);
    std::this_thread::sleep_until(settled);

    content += "2;7\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    ReplyMembers r = Csv("items.csv");
    ASSERT_EQ(r["error"], "");
    ASSERT_EQ(r["append"], "1");
    content += "3;1\r\n";
    WriteFile(ToFolder() + "items.csv", content);
    try {
        EXPECT_EQ(Csv("items.csv")["error"],
                  "The upload snapshot of items.csv changed while it was read");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no answer: " << e.what();
    }
    EXPECT_EQ(fs::symlink_status(snapshot).type(), fs::file_type::fifo);
    try {
        r = Csv("items.csv");
        EXPECT_EQ(r["error"], "");
        EXPECT_EQ(r["data"], content);
        EXPECT_EQ(r["append"], "0");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no answer: " << e.what();
    }
    EXPECT_EQ(server_->Stop(), 0);
}

// A checksum in the register that is no digest is never taken for a folder.
TEST_F(FerrolinkCsv, StoredChecksumsThatAreNoDigestsAreIgnored) {
    Start({"FullUpload=0"});
    WriteFile(ToFolder() + "a.csv", "x\r\ny\r\n");
    // Snapshots that an empty or crafted checksum would reach.
    fs::create_directories(Uploads());
    WriteFile(Uploads() + "a.csv", "x\r\n");
    WriteFile(server().DataFolder() + "a.csv", "x\r\n");
    for (const char* stored : {"..", "", "../Uploads"}) {
        SCOPED_TRACE(stored);
        server().Sql(std::string("UPDATE clients SET Uploads='[a.csv]' || char(13,10) || "
                                 "'Checksum=") +
                     stored + "'");
        const ReplyMembers r = Csv("a.csv");
        EXPECT_EQ(r["data"], "x\r\ny\r\n");
        EXPECT_EQ(r["append"], "0");
    }
    for (const char* bad : {"../../etc", "0123", "G123456789ABCDEF0123456789ABCDEF"}) {
        EXPECT_EQ(Crc("a.csv", bad)["error"], "Invalid filechecksum \"" + std::string(bad) +
                                                  "\": a checksum is 32 hexadecimal digits");
    }
}

// ChunkSize 1: 100000 lines of 98 characters come in chunks of 10486 lines
// (the sum first passes 1048576 on the 10486th line).
TEST_F(FerrolinkCsv, ChunksOfOneMegabyte) {
    Start({"ChunkSize=1"});
    std::string content;
    content.reserve(100000 * 100);
    for (int i = 0; i < 100000; ++i) {
        std::string line = std::to_string(i);
        line.resize(98, '.');
        content += line + "\r\n";
    }
    WriteFile(ToFolder() + "big.csv", content);

    std::string received;
    std::string offset = "0";
    std::vector<std::string> offsets;
    do {
        const ReplyMembers r = Csv("big.csv", offset);
        ASSERT_EQ(r["error"], "");
        EXPECT_EQ(r["filechecksum"], Sum(content));
        received += r["data"];
        offset = r["offset"];
        offsets.push_back(offset);
    } while (offset != "0" && offsets.size() < 20);
    EXPECT_EQ(offsets, (std::vector<std::string>{"10486", "20972", "31458", "41944", "52430",
                                                 "62916", "73402", "83888", "94374", "0"}));
    EXPECT_TRUE(received == content);
    // An offset as a number, at the end and beyond it; a bad one.
    std::string numeric = Body("csv", {{"filename", "big.csv"}});
    numeric.insert(numeric.size() - 1, R"(,"offset":99999)");
    const ReplyMembers last = ParseReplyMembers(server().Post(numeric).body);
    EXPECT_EQ(last["data"], content.substr(content.size() - 100));
    EXPECT_EQ(last["count"], "1");
    EXPECT_EQ(last["offset"], "0");
    for (const char* beyond : {"100000", "250000"}) {
        const ReplyMembers r = Csv("big.csv", beyond);
        EXPECT_EQ(r["data"], "");
        EXPECT_EQ(r["count"], "0");
        EXPECT_EQ(r["offset"], "0");
        EXPECT_EQ(r["filechecksum"], Sum(content));
    }
    EXPECT_EQ(Csv("big.csv", "x")["error"], "'x' is not a valid integer value");
    EXPECT_EQ(Csv("big.csv", "-1")["error"], "List index out of bounds (-1)");
}

// A chunk of 8 MB taken by a slow reader while its file is rewritten with
// the same length (over the old bytes, or truncated and written again): the
// reply arrives whole only as the content it was measured from, with that
// content's checksum; otherwise it is cut short (the connection closes
// before the body is as long as announced).
TEST_F(FerrolinkCsv, AFileRewrittenWhileItsChunkIsSentIsNeverMixed) {
    Start({"ChunkSize=8"});
    const auto table = [](const std::string& version) {
        std::string text;
        text.reserve(80000 * 100);
        for (int i = 0; i < 80000; ++i) {
            std::string line = version + "," + std::to_string(i) + ",";
            line.resize(98, '.');
            text += line + "\r\n";
        }
        return text;
    };
    const std::string path = ToFolder() + "big.csv";
    const std::string before = table("old");
    const std::string after = table("new");
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "written over in place" : "truncated and written");
        WriteFile(path, before);
        SlowReplyReader reader(
            server().port(), PostRequest(Body("csv", {{"filename", "big.csv"}, {"offset", "0"}})));
        ASSERT_TRUE(reader.ReadUpTo(200000));
        RewriteFile(path, after, inPlace);
        reader.ReadRest();
        if (reader.Whole()) {
            const ReplyMembers r = ParseReplyMembers(reader.Body());
            EXPECT_EQ(r["count"], "80000");
            EXPECT_TRUE(r["data"] == before) << "a reply of lines of both versions";
            EXPECT_EQ(r["filechecksum"], Sum(before));
        } else {
            EXPECT_TRUE(reader.Closed());
            EXPECT_TRUE(reader.ContentLength().has_value());
        }
    }
    // The file as it is now is sent whole.
    const ReplyMembers r = Csv("big.csv");
    EXPECT_TRUE(r["data"] == after);
    EXPECT_EQ(r["filechecksum"], Sum(after));
}

// A file appended while its last chunk is sent: the bytes the reply carries
// did not change, so it arrives whole, with the lines and the checksum of
// the content it was measured from. The next request sends the new lines.
TEST_F(FerrolinkCsv, AFileAppendedWhileItsLastChunkIsSentArrivesWhole) {
    Start({"ChunkSize=8"});
    std::string before;
    before.reserve(80000 * 100);
    for (int i = 0; i < 80000; ++i) {
        std::string line = std::to_string(i) + ",";
        line.resize(98, '.');
        before += line + "\r\n";
    }
    const std::string path = ToFolder() + "big.csv";
    WriteFile(path, before);
    SlowReplyReader reader(server().port(),
                           PostRequest(Body("csv", {{"filename", "big.csv"}, {"offset", "0"}})));
    ASSERT_TRUE(reader.ReadUpTo(200000));
    const std::string more = "80000,new\r\n80001,new\r\n";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
    }
    reader.ReadRest();
    ASSERT_TRUE(reader.Whole()) << "cut short although the bytes it carries stayed";
    const ReplyMembers r = ParseReplyMembers(reader.Body());
    EXPECT_EQ(r["error"], "");
    EXPECT_EQ(r["count"], "80000");
    EXPECT_EQ(r["offset"], "0");
    EXPECT_TRUE(r["data"] == before);
    EXPECT_EQ(r["filechecksum"], Sum(before));
    const ReplyMembers now = Csv("big.csv");
    EXPECT_TRUE(now["data"] == before + more);
    EXPECT_EQ(now["filechecksum"], Sum(before + more));
}

// Whether the lines sent are those of the content with the checksum: the
// file's bytes, and a line break after a last line that had none.
bool SentAs(const std::string& data, const std::string& checksum) {
    return Sum(data) == checksum ||
           (data.ends_with("\r\n") && Sum(data.substr(0, data.size() - 2)) == checksum);
}

// A file rewritten over and over (truncated and written again, written over
// in place, or replaced by rename) while "csv" requests come six at a time:
// a reply that has no error always carries the bytes its checksum names,
// never an empty table (or lines of another content) under the checksum of
// a full version.
TEST_F(FerrolinkCsv, ChecksumsAlwaysNameTheLinesSentWhileTheFileIsRewritten) {
    Start({"ChunkSize=4"});
    const auto table = [](char version) {
        std::string text;
        for (int i = 0; text.size() < 300000; ++i) {
            std::string line = std::string(1, version) + "," + std::to_string(i) + ",";
            line.resize(60, version);
            text += line + "\r\n";
        }
        return text;
    };
    const std::string versions[2] = {table('a'), table('b')};
    const std::string path = ToFolder() + "race.csv";
    enum class Writer { TruncateAndWrite, InPlace, Rename };
    for (const Writer how : {Writer::TruncateAndWrite, Writer::InPlace, Writer::Rename}) {
        SCOPED_TRACE(how == Writer::TruncateAndWrite ? "truncated and written"
                     : how == Writer::InPlace        ? "written in place"
                                                     : "renamed over");
        WriteFile(path, versions[0]);
        // The writer rewrites the file without pause while the clients get
        // kStorm replies, then leaves it alone while they get kQuiet more.
        // How many replies are sound while it writes depends on the machine
        // and the file system (in memory, hardly any), so only the quiet
        // spells are counted on: of their replies at most one a client (its
        // first) answers a request sent while the file still changed, and
        // the others, kClients or more a spell, must be sound however busy
        // the machine. A server that fails every request, or nearly every
        // one, falls short of that.
        constexpr int kClients = 6;
        constexpr int kStorm = 8 * kClients;
        constexpr int kQuiet = 2 * kClients;
        const int spells = how == Writer::TruncateAndWrite ? 50 : 10;
        std::mutex lock;
        std::condition_variable answered;
        int replies = 0; // these four guarded by `lock`
        int quietSpells = 0;
        bool stop = false;
        std::string wrong;
        std::atomic<int> sound{0};
        std::atomic<int> failed{0};
        std::thread writer([&] {
            std::unique_lock<std::mutex> held(lock);
            for (int round = 1; !stop && quietSpells < spells;) {
                for (const int until = replies + kStorm; !stop && replies < until; ++round) {
                    held.unlock();
                    const std::string& now = versions[round % 2];
                    if (how == Writer::Rename) {
                        WriteFile(path + ".new", now);
                        std::filesystem::rename(path + ".new", path);
                    } else {
                        RewriteFile(path, now, how == Writer::InPlace);
                    }
                    held.lock();
                }
                const int until = replies + kQuiet;
                answered.wait(held, [&] { return stop || replies >= until; });
                if (replies >= until)
                    ++quietSpells;
            }
            stop = true;
        });
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                for (bool going = true; going;) {
                    ReplyMembers r;
                    bool cut = false;
                    try {
                        r = Csv("race.csv");
                    } catch (const std::runtime_error&) {
                        cut = true; // cut short while it was sent
                    }
                    std::string bad;
                    if (cut || r["error"] != "") {
                        ++failed;
                    } else if (!SentAs(r["data"], r["filechecksum"]) ||
                               r["count"] != std::to_string(std::count(r["data"].begin(),
                                                                       r["data"].end(), '\n'))) {
                        bad = "count " + r["count"] + ", " + std::to_string(r["data"].size()) +
                              " bytes of data under " + r["filechecksum"] +
                              " (versions: " + Sum(versions[0]) + ", " + Sum(versions[1]) + ")";
                    } else {
                        ++sound;
                    }
                    const std::lock_guard<std::mutex> guard(lock);
                    ++replies;
                    if (!bad.empty() && wrong.empty()) {
                        wrong = bad;
                        stop = true;
                    }
                    going = !stop;
                    answered.notify_all();
                }
            });
        }
        for (std::thread& client : clients)
            client.join();
        writer.join();
        EXPECT_EQ(wrong, "");
        std::cout << "[ replies ] " << sound.load() << " sound, " << failed.load()
                  << " failed or cut short, " << quietSpells << " quiet spells\n";
        EXPECT_GE(sound.load(), kClients * quietSpells);
        // At rest, the file is sent as it is.
        const ReplyMembers r = Csv("race.csv");
        EXPECT_EQ(r["error"], "");
        EXPECT_TRUE(r["data"] == versions[0] || r["data"] == versions[1]);
        EXPECT_TRUE(SentAs(r["data"], r["filechecksum"]));
    }
}

// FullUpload on (the default) or "force": never skipped, always whole, no
// snapshots; "crc" records all the same.
TEST_F(FerrolinkCsv, FullUploadSendsWholeFilesWithoutSnapshots) {
    Start();
    const std::string content = "a\r\n\r\nb\r\n";
    WriteFile(ToFolder() + "t.csv", content);
    const struct {
        const char* fullUpload;
        bool force;
        bool skipped;
        bool snapshot;
    } cases[] = {
        {"1", false, false, false},
        {"1", true, false, false},
        {"0", true, false, false},
        {"0", false, true, false}, // confirmed: skipped before any snapshot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fullUpload) + (c.force ? " force" : ""));
        server().Setting("FullUpload", c.fullUpload);
        EXPECT_EQ(Crc("t.csv", Sum(content))["error"], "");
        const ReplyMembers r = c.force ? Csv("t.csv", "0", {{"force", "1"}}) : Csv("t.csv", "0");
        if (c.skipped) {
            EXPECT_EQ(r.Names(), kNothingSent);
        } else {
            EXPECT_EQ(r["data"], "a\r\nb\r\n"); // the empty line is not sent
            EXPECT_EQ(r["count"], "2");
            EXPECT_EQ(r["append"], "0");
        }
        EXPECT_EQ(Snapshots().empty(), !c.snapshot);
    }
    EXPECT_NE(server().Sql("SELECT Uploads FROM clients").find(Sum(content)), std::string::npos);
}

TEST_F(FerrolinkCsv, MissingFilesAndFolders) {
    Start({"FullUpload=0"});
    ReplyMembers r = Csv("none.csv");
    EXPECT_EQ(r.Names(), kNothingSent);
    EXPECT_EQ(LastLogLine(), "File not on server " + ToFolder() + "ToTerminal/none.csv");
    EXPECT_EQ(Send("getcsv", {{"filename", "none.csv"}})["error"],
              "none.csv is not on the server.");

    fs::remove_all(ToFolder());
    fs::remove_all(FromFolder());
    EXPECT_EQ(Csv("a.csv")["error"], ToFolder() + " does not exist.");
    EXPECT_EQ(Send("getcsv", {{"filename", "a.csv"}})["error"], ToFolder() + " does not exist.");
    EXPECT_EQ(Send("tbl", {{"filename", "r.csv"}, {"data", "1"}, {"count", "1"}})["error"],
              FromFolder() + " does not exist.");
    // The download folder is made before the from-terminal folder is looked at.
    EXPECT_TRUE(fs::is_directory(server().DataFolder() + "Clients/T1/download"));
    EXPECT_EQ(Send("csv", {{"filename", "a.csv"}})["error"],
              "The request has no member \"offset\"");
}

// "getcsv" sends the text whole, decoded, its line breaks as they are.
TEST_F(FerrolinkCsv, GetCsvSendsTheWholeText) {
    Start();
    fs::create_directories(ToFolder() + "ToTerminal/sub");
    // UTF-16 little-endian with LF line breaks, in the ToTerminal sub-folder.
    const std::u16string text = u"k\u0161\tx\nline 2\n";
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    WriteFile(ToFolder() + "ToTerminal/sub/u.csv", bytes);
    EXPECT_EQ(Raw("getcsv", {{"filename", "sub\\u.csv"}}),
              "{\"data\":\"k\u0161\tx\\nline 2\\n\",\"filename\":\"u.csv\","
              "\"filename\":\"u.csv\",\"error\":\"\"}");
    EXPECT_EQ(LastLogLine(), "Send table sub\\u.csv");
    // iOS terminals get tabs escaped too; ANSI files are decoded.
    WriteFile(ToFolder() + "a.csv", "\x8A\tb\r\n");
    EXPECT_EQ(Raw("getcsv", {{"filename", "a.csv"}}, "IOS"),
              "{\"data\":\"\u0160\\tb\\r\\n\",\"filename\":\"a.csv\",\"filename\":\"a.csv\","
              "\"error\":\"\"}");
    EXPECT_EQ(Raw("csv", {{"filename", "a.csv"}, {"offset", "0"}}, "ios")
                  .rfind("{\"data\":\"\u0160\\tb\\r\\n\",\"count\":1,", 0),
              0u);
}

TEST_F(FerrolinkCsv, RowsGoIntoResultFiles) {
    Start();
    const std::string result = FromFolder() + "orders_Dock1_" + LocalDate() + ".csv";
    const Members rows = {{"filename", "orders.csv"},
                          {"customname", "orders_[ClientName]_[ServerDate].csv"},
                          {"data", "1;a\r\n2;\xE8\n"}, // ANSI: the body has no mark
                          {"count", "2"}};
    EXPECT_EQ(Raw("tbl", rows), R"({"error":""})");
    EXPECT_EQ(ReadAll(result), "1;a\r\n2;\xE8\r\n"); // ANSI
    EXPECT_EQ(LastLogLine(), "OK");
    EXPECT_NE(DeviceLog().find("Received orders.csv (2 rows)"), std::string::npos);

    // A last line without its break; two backups in one second.
    WriteFile(result, ReadAll(result) + "3;edited by hand");
    fs::create_directories(FromFolder() + "backup");
    EXPECT_EQ(Send("tbl", rows)["error"], "");
    EXPECT_EQ(Send("tbl", rows)["error"], "");
    EXPECT_EQ(ReadAll(result),
              "1;a\r\n2;\xE8\r\n3;edited by hand\r\n1;a\r\n2;\xE8\r\n1;a\r\n2;\xE8\r\n");
    EXPECT_EQ(Tree(FromFolder() + "backup").size(), 2u);
    const std::set<std::string> copies = Tree(server().DataFolder() + "Clients/T1/download");
    EXPECT_EQ(copies.size(), 3u);
    for (const std::string& copy : copies) {
        EXPECT_EQ(copy.substr(copy.size() - 11), " orders.csv");
        EXPECT_EQ(ReadAll(server().DataFolder() + "Clients/T1/download/" + copy),
                  "1;a\r\n2;\xE8\r\n");
    }

    // Counts that do not match: the download copy stays, the result file is
    // untouched; no rows at all with rows announced is no success either.
    const std::string before = ReadAll(result);
    const struct {
        std::string data;
        std::string count;
        std::string error;
        std::size_t copies;
    } cases[] = {
        {"9;z\r\n", "2", "Number of records do not match", 4},
        {"9;z", "x", "'x' is not a valid integer value", 5},
        {"", "3", "Number of records do not match", 5},
        {"", "0", "", 5}, // no rows, none announced: nothing to do
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data + "/" + c.count);
        EXPECT_EQ(Send("tbl",
                       {{"filename", "orders.csv"}, {"data", c.data}, {"count", c.count}})["error"],
                  c.error);
        EXPECT_EQ(Tree(server().DataFolder() + "Clients/T1/download").size(), c.copies);
    }
    EXPECT_EQ(ReadAll(result), before);
    EXPECT_FALSE(fs::exists(FromFolder() + "orders.csv"));
    EXPECT_NE(DeviceLog().find("Empty orders.csv"), std::string::npos);
}

// UTF-8 text (of characters below U+10000) in UTF-16 little-endian after
// its mark.
std::string Utf16Le(std::string_view utf8) {
    std::string out = "\xFF\xFE";
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        unsigned value = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
        for (std::size_t k = 1; k < length; ++k)
            value = value << 6 | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
        at += length;
    }
    return out;
}

// A body over 1 MiB waits in a file, and "tbl" reads its rows from there
// in blocks: the same rows as from a small body, in ANSI, in UTF-8 after
// its mark or in UTF-16, with the member's name escaped or the member twice
// (the first counts), escapes and line breaks of every kind across the
// blocks; rows whose count does not match leave the result file as it was.
TEST_F(FerrolinkCsv, LargeBodiesGiveTheirRowsFromTheSpooledBody) {
    Start();
    const auto same = [](std::string body) { return body; };
    const auto escapedName = [](std::string body) {
        return body.replace(body.find("\"data\":"), 6, "\"\\u0064ata\"");
    };
    const auto twice = [](std::string body) {
        return body.insert(body.size() - 1, ",\"data\":\"0;not these\"");
    };
    const struct {
        std::string name;
        std::string mark;
        std::string letter; // U+010D as the body carries it
        std::function<std::string(std::string)> spell;
    } encodings[] = {
        {"ANSI", "", "\xE8", same},
        {"UTF-8", "\xEF\xBB\xBF", "\xC4\x8D", same},
        {"UTF-8, escaped name", "\xEF\xBB\xBF", "\xC4\x8D", escapedName},
        {"UTF-8, member twice", "\xEF\xBB\xBF", "\xC4\x8D", twice},
        {"UTF-16", "", "\xC4\x8D", [](std::string body) { return Utf16Le(body); }},
    };
    std::string expected;
    std::multiset<std::uintmax_t> copySizes;
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        std::string data;
        std::string rows;
        int count = 0;
        while (data.size() < 1536 * 1024) {
            const std::string n = std::to_string(count);
            const std::string breaks[] = {"\r\n", "\n", "\r"};
            data += n + ";\"" + e.letter + n + "\"\t\\;x" + breaks[count % 3];
            rows += n + ";\"\xE8" + n + "\"\t\\;x\r\n";
            ++count;
        }
        data += "last";
        rows += "last\r\n";
        ++count;
        const auto send = [&](int announced) {
            return ParseReplyMembers(
                server()
                    .Post(e.mark + e.spell(Body("tbl", {{"filename", "big.csv"},
                                                        {"data", data},
                                                        {"count", std::to_string(announced)}})))
                    .body)["error"];
        };
        EXPECT_EQ(send(count), "");
        expected += rows;
        copySizes.insert({rows.size(), rows.size()});
        EXPECT_EQ(ReadAll(FromFolder() + "big.csv"), expected);
        EXPECT_NE(DeviceLog().find("Received big.csv (" + std::to_string(count) + " rows)"),
                  std::string::npos);
        EXPECT_EQ(send(count + 1), "Number of records do not match");
        EXPECT_EQ(ReadAll(FromFolder() + "big.csv"), expected);
    }
    // Each request left its download copy, the refused ones too.
    std::multiset<std::uintmax_t> sizes;
    for (const std::string& copy : Tree(DownloadFolder()))
        sizes.insert(fs::file_size(DownloadFolder() + copy));
    EXPECT_EQ(sizes, copySizes);
}

// Requests of several devices append to one result file at once: each
// request's rows stay together.
TEST_F(FerrolinkCsv, ConcurrentRowsNeverInterleave) {
    Start();
    constexpr int kThreads = 8;
    constexpr int kRequests = 6;
    constexpr int kRows = 200;
    const std::vector<std::string> errors = ErrorsAtOnce(kThreads, kRequests, [&](int t, int q) {
        std::string data;
        for (int row = 0; row < kRows; ++row)
            data +=
                std::to_string(t) + ";" + std::to_string(q) + ";" + std::to_string(row) + "\r\n";
        return ParseReplyMembers(Raw(
            "tbl",
            {{"filename", "all.csv"}, {"data", data}, {"count", std::to_string(kRows)}}))["error"];
    });
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(), [](const auto& e) { return !e.empty(); }),
              0);

    // Read back: blocks of kRows lines of one request each, rows in order.
    const std::string text = ReadAll(FromFolder() + "all.csv");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRequests * kRows));
    std::set<std::string> requests;
    for (std::size_t block = 0; block < lines.size(); block += kRows) {
        const std::string request = lines[block].substr(0, lines[block].rfind(';'));
        requests.insert(request);
        for (int row = 0; row < kRows; ++row)
            ASSERT_EQ(lines[block + static_cast<std::size_t>(row)],
                      request + ";" + std::to_string(row));
    }
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(kThreads * kRequests));
    // Every request left its own download copy, also within one second.
    EXPECT_EQ(Tree(server().DataFolder() + "Clients/T1/download").size(),
              static_cast<std::size_t>(kThreads * kRequests));
}

// Names from the terminal never leave their folder, and a refused one
// changes nothing.
TEST_F(FerrolinkCsv, HostileNamesAreRefused) {
    Start({"FullUpload=0"});
    WriteFile(ToFolder() + "a.csv", "1\r\n");
    WriteFile(server().DataFolder() + "secret.csv", "s\r\n");
    fs::create_directories(server().DataFolder() + "Clients/T1/download");
    const std::set<std::string> before = Tree(server().DataFolder());
    const std::string uploadsBefore = server().Sql("SELECT quote(Uploads) FROM clients");

    const std::vector<std::string> names = {
        "../../../secret.csv",
        "..\\..\\..\\secret.csv",
        "/etc/passwd",
        "\\etc\\passwd",
        "C:\\x.csv",
        "",
        ".",
        "sub/../../a.csv",
        "a\nb.csv",
        "a\u0001.csv",
        std::string(300, 'n'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        const struct {
            std::string cmd;
            Members members;
            std::string error; // the start of the error text
        } requests[] = {
            {"csv", {{"filename", name}, {"offset", "0"}}, "Invalid filename: Refused name"},
            {"getcsv", {{"filename", name}}, "Invalid filename: Refused name"},
            {"crc",
             {{"filename", name}, {"filechecksum", Sum("1\r\n")}},
             "Invalid filename: Refused name"},
            {"tbl",
             {{"filename", name}, {"data", "x"}, {"count", "1"}},
             "Invalid filename: Refused name"},
            {"tbl",
             {{"filename", "r.csv"}, {"customname", name}, {"data", "x"}, {"count", "1"}},
             name.empty() ? "" : "Invalid customname: Refused name"},
        };
        for (const auto& request : requests) {
            if (request.error.empty())
                continue; // an empty customname means "use filename"
            SCOPED_TRACE(request.cmd);
            const ReplyMembers r = Send(request.cmd, request.members);
            EXPECT_EQ(r["error"].rfind(request.error, 0), 0u) << r["error"];
            EXPECT_EQ(r.members.size(), 1u);
        }
    }
    // A device name that would lead out through [ClientName].
    server().Sql("UPDATE clients SET ClientName='../../../x'");
    EXPECT_EQ(Send("tbl", {{"filename", "r.csv"},
                           {"customname", "[ClientName].csv"},
                           {"data", "x"},
                           {"count", "1"}})["error"]
                  .rfind("Invalid customname: Refused name", 0),
              0u);
    EXPECT_EQ(Tree(server().DataFolder()), before);
    EXPECT_EQ(server().Sql("SELECT quote(Uploads) FROM clients"), uploadsBefore);
    // A name with a sub-folder stays allowed.
    fs::create_directories(ToFolder() + "sub");
    WriteFile(ToFolder() + "sub/b.csv", "2\r\n");
    EXPECT_EQ(Csv("sub\\b.csv")["data"], "2\r\n");
}

// A device's upload checksums stay within their bound, also when its "crc"
// requests of new names come at once: those past it are refused and change
// nothing, and a name it holds is still confirmed.
TEST_F(FerrolinkCsv, UploadChecksumsStayWithinTheirBound) {
    Start({"FullUpload=0"});
    // Names of 4000 bytes in parts of at most 255: 16 sections fit in 65536
    // bytes, a 17th does not.
    const auto name = [](int t, int q) {
        std::string n = "t" + std::to_string(t) + "q" + std::to_string(q);
        while (n.size() < 4000)
            n += "/" + std::string(std::min<std::size_t>(254, 3999 - n.size()), 'x');
        return n;
    };
    const std::string refused =
        "The upload checksums of a device may take at most 65536 bytes; the checksum of this "
        "file would take them to ";
    constexpr int kThreads = 8;
    constexpr int kRequests = 4;
    const std::vector<std::string> errors = ErrorsAtOnce(kThreads, kRequests, [&](int t, int q) {
        return Crc(name(t, q), Sum(name(t, q)))["error"];
    });
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const auto& e) { return !e.empty() && e.rfind(refused, 0) != 0; }),
              0);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), ""), 16);
    const auto uploads = [this] { return server().Sql("SELECT Uploads FROM clients"); };
    const std::string text = uploads();
    std::size_t sections = 0;
    for (std::size_t at = text.find("Checksum="); at != std::string::npos;
         at = text.find("Checksum=", at + 1))
        ++sections;
    EXPECT_EQ(sections, 16u);
    EXPECT_EQ(server().Sql("SELECT length(CAST(Uploads AS BLOB)) FROM clients"), "65264\n");

    // One more new name: refused, with the size it would have made, and the
    // text stays as it is.
    EXPECT_EQ(Crc(name(9, 0), Sum("new"))["error"], refused + "69343 bytes");
    EXPECT_TRUE(uploads() == text) << "the refused crc changed the stored text";
    // A stored name is confirmed anew in its place.
    const std::size_t first = text.find('[');
    const std::string storedName = text.substr(first + 1, text.find(']', first) - first - 1);
    EXPECT_EQ(Crc(storedName, Sum("changed"))["error"], "");
    const std::string after = uploads();
    EXPECT_EQ(after.find("[" + storedName + "]\r\nChecksum=" + Sum("changed") + "\r\n"), first);
    EXPECT_EQ(after.size(), text.size());
}

// A name with a blank at either end cannot be kept in the upload checksums:
// its "crc" is refused and stores nothing, so it neither fills the text nor
// confirms the file of the trimmed name; such a file goes whole.
TEST_F(FerrolinkCsv, CrcRefusesNamesWithBlankEdges) {
    Start({"FullUpload=0"});
    const std::string content = "1;5\r\n";
    WriteFile(ToFolder() + "lead.csv", content);
    WriteFile(ToFolder() + " lead.csv", content);
    EXPECT_EQ(Crc("other.csv", Sum("x"))["error"], "");
    const auto uploads = [this] { return server().Sql("SELECT quote(Uploads) FROM clients"); };
    const std::string before = uploads();
    for (int round = 0; round < 2; ++round) {
        for (const std::string name : {" lead.csv", "lead.csv ", "  lead.csv  "}) {
            SCOPED_TRACE(testing::PrintToString(name));
            const ReplyMembers r = Crc(name, Sum(content));
            EXPECT_EQ(r.Names(), std::vector<std::string>{"error"});
            EXPECT_EQ(r["error"], "Invalid filename " + QuoteName(name) +
                                      ": a name that begins or ends with a blank cannot be "
                                      "confirmed");
        }
    }
    EXPECT_EQ(uploads(), before);
    for (const std::string name : {"lead.csv", " lead.csv"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        const ReplyMembers r = Csv(name);
        ASSERT_EQ(r.Names(), kSentMembers) << "not sent";
        EXPECT_EQ(r["data"], content);
        EXPECT_EQ(r["append"], "0");
        EXPECT_EQ(r["error"], "");
    }
}

} // namespace
} // namespace ferro

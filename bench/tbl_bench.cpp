// The server's peak resident memory during a large "tbl" against the size
// of its request body: one "tbl" of about 200 MB of rows, then two at once.
// Run by hand: build/bench/tbl_bench [MB].
#include "bench_support.h"
#include "ferrolink_harness.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

using namespace ferro;

namespace {

using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::PeakMB;
using bench::ResetPeak;
using bench::Seconds;

// Rows of about 100 bytes, quotes in each, to about `megabytes` MB once
// escaped in the JSON text (four quotes and the CR LF of each row escaped,
// the line break as two \u escapes); `rows` gets their number.
std::string Rows(std::size_t megabytes, std::size_t& rows) {
    std::string text;
    text.reserve(megabytes * 1024 * 1024 + 200);
    rows = 0;
    while (text.size() + 14 * rows < megabytes * 1024 * 1024) {
        const std::string n = std::to_string(rows);
        text += "2024-03-05 10:00:00;\"C" + n + "\";\"Counted item number " + n + ", shelf A-" +
                std::to_string(rows % 97) + "\";" + std::to_string(rows % 1000) + ";ok\r\n";
        ++rows;
    }
    return text;
}

std::string TblRequest(const std::string& filename, const std::string& rows, std::size_t count) {
    return PostRequest(DeviceRequest("tbl", "T1",
                                     ",\"filename\":" + JsonQuote(filename) + ",\"count\":\"" +
                                         std::to_string(count) + "\",\"data\":" + JsonQuote(rows)));
}

void Check(const std::string& reply, const std::string& result, std::size_t size) {
    const ReplyMembers members = ParseReplyMembers(reply);
    if (members["error"] != "")
        throw std::runtime_error("the server answered: " + members["error"]);
    if (fs::file_size(result) != size)
        throw std::runtime_error("the result file " + result + " has not the rows");
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
        FerrolinkProcess server;
        fs::create_directories(server.DataFolder() + "Clients/T1");
        const std::string from = server.DataFolder() + "Apps/Stock/FromTerminal/";
        fs::create_directories(from);
        const ReplyMembers checkin = ParseReplyMembers(
            server.Post(DeviceRequest("checkin", "T1", R"(,"app":"Stock","devicename":"Dock1")"))
                .body);
        if (checkin["error"] != "")
            throw std::runtime_error("checkin: " + checkin["error"]);

        std::size_t count = 0;
        std::string body;
        std::size_t rowBytes = 0;
        {
            const std::string rows = Rows(megabytes, count);
            rowBytes = rows.size();
            body = TblRequest("a.csv", rows, count);
        }
        const double bodyMB = static_cast<double>(body.size()) / (1024.0 * 1024.0);

        ResetPeak(server.pid());
        const double before = PeakMB(server.pid());
        const auto start = SteadyClock::now();
        Check(bench::Exchange(server.port(), body), from + "a.csv", rowBytes);
        const double took = Seconds(SteadyClock::now() - start);
        const double peak = PeakMB(server.pid());
        std::printf("tbl of %zu rows, body %.1f MB: %.2f s; server peak resident memory %.1f MB "
                    "(%.1f MB before), %.2f times the body (goal at most 1.5)\n",
                    count, bodyMB, took, peak, before, peak / bodyMB);
        fs::remove_all(server.DataFolder() + "Clients/T1/download");

        // Two at once, to result files of their own.
        const std::string second = TblRequest("b.csv", Rows(megabytes, count), count);
        ResetPeak(server.pid());
        const double beforeTwo = PeakMB(server.pid());
        std::string replyB;
        std::thread other([&] { replyB = bench::Exchange(server.port(), second); });
        const std::string replyA = bench::Exchange(server.port(), body);
        other.join();
        const double peakTwo = PeakMB(server.pid());
        Check(replyA, from + "a.csv", 2 * rowBytes);
        Check(replyB, from + "b.csv", rowBytes);
        std::printf("two such tbl at once: server peak resident memory %.1f MB (%.1f MB before), "
                    "%.2f times one body\n",
                    peakTwo, beforeTwo, peakTwo / bodyMB);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tbl_bench: %s\n", e.what());
        return 1;
    }
}

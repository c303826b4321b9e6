// The server's peak resident memory during a large "tbl" against the size
// of its request body: one "tbl" of about 200 MB of rows, then two at once,
// then one of about half that size in each other spelling the reader
// accepts (an escaped member name, the member twice, a UTF-16 body, rows
// of malformed UTF-8). Run by hand: build/bench/tbl_bench [MB [spelling MB]].
#include "bench_support.h"
#include "ferrolink_harness.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// The body of a "tbl"; `data` is the member's JSON text (name, colon and
// value), `more` further members after it.
std::string TblBody(const std::string& filename, std::size_t count, const std::string& data,
                    const std::string& more = {}) {
    return DeviceRequest("tbl", "T1",
                         ",\"filename\":" + JsonQuote(filename) + ",\"count\":\"" +
                             std::to_string(count) + "\"," + data + more);
}

std::string TblRequest(const std::string& filename, const std::string& rows, std::size_t count) {
    return PostRequest(TblBody(filename, count, "\"data\":" + JsonQuote(rows)));
}

// ASCII text in UTF-16 little-endian with its byte order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    out.reserve(2 * ascii.size() + 2);
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// One "tbl" in another spelling, made when it is sent: the body, the result
// file's name and its size afterwards.
struct Spelling {
    const char* name;
    const char* file;
    std::function<std::string(const std::string& rows, std::size_t count)> body;
    bool malformed = false; // data of bytes that continue a character, not rows
};

const Spelling kSpellings[] = {
    {"escaped member name", "e.csv",
     [](const std::string& rows, std::size_t count) {
         return TblBody("e.csv", count, "\"\\u0064ata\":" + JsonQuote(rows));
     }},
    {"member twice (the first counts)", "r.csv",
     [](const std::string& rows, std::size_t count) {
         return TblBody("r.csv", count, "\"data\":" + JsonQuote(rows), ",\"data\":\"0;not this\"");
     }},
    {"UTF-16 body", "u.csv",
     [](const std::string& rows, std::size_t count) {
         return Utf16Le(TblBody("u.csv", count, "\"data\":" + JsonQuote(rows)));
     }},
    // Bytes that continue a character but follow none: each becomes "?".
    {"malformed UTF-8 without line breaks", "m.csv",
     [](const std::string& rows, std::size_t) {
         return "\xEF\xBB\xBF" + TblBody("m.csv", 1, "\"data\":\"" + rows + "\"");
     },
     true},
};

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
        const std::size_t spellingMegabytes = argc > 2 ? std::stoul(argv[2]) : megabytes / 2;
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
        fs::remove_all(server.DataFolder() + "Clients/T1/download");
        body.clear();
        body.shrink_to_fit();

        for (const Spelling& spelling : kSpellings) {
            std::string request;
            std::size_t resultSize = 0;
            {
                std::string rows;
                if (spelling.malformed) {
                    rows.assign(spellingMegabytes * 1024 * 1024, '\x80');
                    count = 1;
                    resultSize = rows.size() + 2;
                } else {
                    rows = Rows(spellingMegabytes, count);
                    resultSize = rows.size();
                }
                request = spelling.body(rows, count);
            }
            const double size = static_cast<double>(request.size()) / (1024.0 * 1024.0);
            request = PostRequest(request);
            ResetPeak(server.pid());
            const double beforeOne = PeakMB(server.pid());
            const auto begin = SteadyClock::now();
            const std::string reply = bench::Exchange(server.port(), request);
            const double seconds = Seconds(SteadyClock::now() - begin);
            const double peakOne = PeakMB(server.pid());
            Check(reply, from + spelling.file, resultSize);
            std::printf("%s, body %.1f MB: %.2f s; server peak resident memory %.1f MB "
                        "(%.1f MB before), %.2f times the body (goal at most 1.5)\n",
                        spelling.name, size, seconds, peakOne, beforeOne, peakOne / size);
            fs::remove_all(server.DataFolder() + "Clients/T1/download");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tbl_bench: %s\n", e.what());
        return 1;
    }
}

// "csv" of a 100 MB file after 1 MB was appended to the content the terminal
// confirmed, through the real Ferrolink binary on 127.0.0.1, against md5sum
// of the same file; and the server's peak resident memory during that "csv"
// and during a whole transfer of the file in chunks.
//
//   build/bench/csv_bench [MB]
//
// Goals: the delta "csv" at most 2 times md5sum; peak resident memory of the
// server at most 3 times the file's size.
#include "bench_support.h"
#include "ferrolink_harness.h"
#include "shared/platform/md5.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace ferro;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::PeakMB;
using bench::ResetPeak;
using bench::Seconds;

// The number of delta "csv" runs, and of md5sum runs for the reference; each side keeps its best
// time.
constexpr int kRuns = 3;

// Builds whole lines of "article N;" padded with 'x' to 96 characters plus CR LF, which is 98
// bytes each, until at least `bytes`. For example, 1 MiB needs 10,700 lines, or 1,048,600 bytes.
// next carries the numbering across calls, so later lines continue it.
std::string Lines(std::size_t bytes, std::size_t& next) {
    std::string text;
    text.reserve(bytes + 128);
    while (text.size() < bytes) {
        std::string line = "article " + std::to_string(next++) + ";";
        line.resize(96, 'x');
        text += line + "\r\n";
    }
    return text;
}

// Quotes the filename and offset into the JSON body of the csv command; an offset of "0" asks for
// the file from its start.
std::string CsvBody(const std::string& filename, const std::string& offset) {
    return R"({"cmd":"csv","appid":"T1","client":"android","ver":"2.1","filename":)" +
           JsonQuote(filename) + R"(,"offset":)" + JsonQuote(offset) + "}";
}

// Waits up to two minutes for the reply and throws on any non-empty error member, so each caller
// gets only successful replies.
ReplyMembers Post(const FerrolinkProcess& server, const std::string& body) {
    const HttpReply reply = SendRaw(server.port(), PostRequest(body), std::chrono::minutes(2));
    ReplyMembers members = ParseReplyMembers(reply.body);
    if (members["error"] != "")
        throw std::runtime_error("the server answered: " + members["error"]);
    return members;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
        FerrolinkProcess::Options options;
        options.settings = {"FullUpload=0"};
        FerrolinkProcess server(options);
        const std::string data = server.DataFolder();
        // The client's folder and the app's ToTerminal folder must exist before checkin and before
        // the file is written.
        fs::create_directories(data + "Clients/T1");
        fs::create_directories(data + "Apps/Stock/ToTerminal");
        Post(server,
             R"({"cmd":"checkin","appid":"T1","client":"android","ver":"2.1","app":"Stock"})");
        const std::string path = data + "Apps/Stock/ToTerminal/items.csv";

        // The confirmed content, then 1 MB more.
        std::size_t next = 0;
        {
            std::ofstream out(path, std::ios::binary);
            // Starts at 1, so the confirmed file has megabytes − 1 MB; with the default of 100 it
            // is 99 MB, and the appended 1 MB below brings it to 100.
            for (std::size_t mb = 1; mb < megabytes; ++mb)
                out << Lines(std::size_t{1} << 20, next);
        }
        // Resets the peak so that wholePeak covers only the chunked transfer.
        ResetPeak(server.pid());
        std::string offset = "0";
        int chunks = 0;
        std::string sum;
        const auto wholeStart = SteadyClock::now();
        // Follows the offset that each reply returns until the server answers "0". sum keeps the
        // filechecksum of the last reply, which the crc command sends back.
        do {
            const ReplyMembers r = Post(server, CsvBody("items.csv", offset));
            offset = r["offset"];
            sum = r["filechecksum"];
            ++chunks;
        } while (offset != "0");
        const double wholeSeconds = Seconds(SteadyClock::now() - wholeStart);
        const double wholePeak = PeakMB(server.pid());
        Post(server, R"({"cmd":"crc","appid":"T1","client":"android","ver":"2.1",)"
                     R"("filename":"items.csv","filechecksum":")" +
                         sum + R"("})");
        {
            // Appends 1 MB, and next keeps the article numbers going after those already in the
            // file.
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << Lines(std::size_t{1} << 20, next);
        }
        const double fileMB = static_cast<double>(fs::file_size(path)) / 1048576.0;
        const std::string newSum = GetFileMD5(path);

        // Each run makes the snapshot of the new content anew, as the first
        // terminal to see that content does.
        double best = 1e9;
        double first = 0;
        double peak = 0;
        std::size_t sentLines = 0;
        for (int run = 0; run < kRuns; ++run) {
            // The Uploads folder is named by the MD5 of the new content.
            fs::remove_all(data + "Uploads/" + newSum);
            ResetPeak(server.pid());
            const auto start = SteadyClock::now();
            const ReplyMembers r = Post(server, CsvBody("items.csv", "0"));
            const double took = Seconds(SteadyClock::now() - start);
            // The run counts only if the server answered with the appended part; otherwise the
            // benchmark stops with an error.
            if (r["append"] != "1")
                throw std::runtime_error("the file was not sent as a delta");
            sentLines = std::stoul(r["count"]);
            // The printed peak is the highest over all runs, while the time is the best.
            peak = std::max(peak, PeakMB(server.pid()));
            best = std::min(best, took);
            if (run == 0)
                first = took;
        }
        const double md5 = bench::BestMd5sum({path}, kRuns);

        std::printf("file: %.1f MB; whole transfer in %d chunks of ChunkSize 4: %.3f s, "
                    "server peak %.1f MB\n",
                    fileMB, chunks, wholeSeconds, wholePeak);
        std::printf("delta csv (%zu lines appended): best %.3f s, first %.3f s; md5sum best "
                    "%.3f s\n",
                    sentLines, best, first, md5);
        std::printf("ratio csv/md5sum: %.2f (goal at most 2)\n", best / md5);
        std::printf("server peak during the delta csv: %.1f MB = %.2f times the file "
                    "(goal at most 3)\n",
                    peak, peak / fileMB);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csv_bench: %s\n", e.what());
        return 1;
    }
}

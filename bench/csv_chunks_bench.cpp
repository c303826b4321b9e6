// "csv" chunks of large files through the real Ferrolink binary on
// 127.0.0.1, against md5sum of the same file (page cache warm, best of 3):
//
//   build/bench/csv_chunks_bench [whole MB [later MB]]
//
// 1. A file of `whole` MB (1024 by default) sent whole in chunks of
//    ChunkSize 4: the time of all chunks together; goal at most 3 times
//    md5sum of the file.
// 2. A file of `later` MB (48 by default) in chunks of ChunkSize 1: the time
//    of each chunk after the first (the slowest and the mean); goal: the
//    slowest at most 0.35 of md5sum of the whole file.
//
// Files are made, then left alone for 2.5 s, since a file changed in the
// last two seconds is digested and read from its first line on every
// request (coarse time stamps could hide a later edit).
#include "bench_support.h"
#include "ferrolink_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

using namespace ferro;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::Seconds;

// Lines of 98 bytes with CR LF, `megabytes` MB of them.
void MakeFile(const std::string& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::size_t next = 0;
    std::string block;
    for (std::size_t mb = 0; mb < megabytes; ++mb) {
        block.clear();
        while (block.size() < (std::size_t{1} << 20)) {
            std::string line = "article " + std::to_string(next++) + ";";
            line.resize(96, 'x');
            block += line + "\r\n";
        }
        out << block;
    }
}

std::string CsvBody(const std::string& offset) {
    return R"({"cmd":"csv","appid":"T1","client":"android","ver":"2.1","filename":"items.csv",)"
           R"("offset":)" +
           JsonQuote(offset) + "}";
}

std::string Post(const FerrolinkProcess& server, const std::string& body) {
    // A client that reads the reply straight into a text of its length.
    const std::string reply = bench::Exchange(server.port(), PostRequest(body));
    // Only the members after the data are looked at.
    const std::size_t tail = reply.rfind("\"count\":");
    if (tail == std::string::npos)
        throw std::runtime_error("the server answered: " + reply.substr(0, 300));
    const std::string members = "{" + reply.substr(tail);
    ReplyMembers m = ParseReplyMembers(members);
    if (m["error"] != "")
        throw std::runtime_error("the server answered: " + m["error"]);
    return m["offset"];
}

// CPU time (user and system) a process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Transfer {
    int chunks = 0;
    double total = 0;
    double slowestLater = 0;
    double sumLater = 0;
};

Transfer SendInChunks(const FerrolinkProcess& server) {
    Transfer t;
    std::string offset = "0";
    do {
        const auto start = SteadyClock::now();
        offset = Post(server, CsvBody(offset));
        const double took = Seconds(SteadyClock::now() - start);
        t.total += took;
        if (t.chunks > 0) {
            t.slowestLater = std::max(t.slowestLater, took);
            t.sumLater += took;
        }
        ++t.chunks;
    } while (offset != "0");
    return t;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::size_t wholeMB = argc > 1 ? std::stoul(argv[1]) : 1024;
        const std::size_t laterMB = argc > 2 ? std::stoul(argv[2]) : 48;

        for (const bool whole : {true, false}) {
            FerrolinkProcess::Options options;
            options.settings = {whole ? "ChunkSize=4" : "ChunkSize=1"};
            FerrolinkProcess server(options);
            const std::string data = server.DataFolder();
            fs::create_directories(data + "Clients/T1");
            fs::create_directories(data + "Apps/Stock/ToTerminal");
            SendRaw(server.port(),
                    PostRequest(R"({"cmd":"checkin","appid":"T1","client":"android",)"
                                R"("ver":"2.1","app":"Stock"})"));
            const std::string path = data + "Apps/Stock/ToTerminal/items.csv";
            MakeFile(path, whole ? wholeMB : laterMB);
            const auto made = SteadyClock::now();
            const double md5 = bench::BestMd5sum({path});
            std::this_thread::sleep_until(made + std::chrono::milliseconds(2500));
            const double fileMB = static_cast<double>(fs::file_size(path)) / 1048576.0;

            if (whole) {
                const double cpu = CpuSeconds(server.pid());
                const Transfer t = SendInChunks(server);
                std::printf("whole file of %.0f MB in %d chunks of 4 MB: %.2f s (server CPU %.2f "
                            "s); md5sum %.2f s; ratio %.2f (goal <= 3)\n",
                            fileMB, t.chunks, t.total, CpuSeconds(server.pid()) - cpu, md5,
                            t.total / md5);
            } else {
                Transfer best;
                for (int run = 0; run < 3; ++run) {
                    const Transfer t = SendInChunks(server);
                    if (run == 0 || t.slowestLater < best.slowestLater)
                        best = t;
                }
                std::printf("file of %.0f MB in %d chunks of 1 MB: later chunks mean %.1f ms, "
                            "slowest %.1f ms; md5sum %.1f ms; slowest/md5sum %.3f (goal <= "
                            "0.35)\n",
                            fileMB, best.chunks, best.sumLater / (best.chunks - 1) * 1000,
                            best.slowestLater * 1000, md5 * 1000, best.slowestLater / md5);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "csv_chunks_bench: %s\n", e.what());
        return 1;
    }
}

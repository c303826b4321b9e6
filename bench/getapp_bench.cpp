// "getapp" on an app folder of 500 media files (50 MB in all) through the
// real Ferrolink binary on 127.0.0.1: the first request, which digests every
// file, against md5sum of the same files (goal: at most 1.2 times), then
// repeated requests, answered from the remembered media lists (goals: 500
// files under 1.5 ms mean and 3 ms maximum; 5000 files under 10 ms), each
// followed by a "checkin" as the floor of any register command.
//
// Run by hand after a build: build/bench/getapp_bench [files [repeats]]
#include "bench_support.h"
#include "ferrolink_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ferro;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::Seconds;

// Milliseconds.
struct Spread {
    double mean = 0, median = 0, p99 = 0, max = 0;
    int over3 = 0;
};

Spread SpreadOf(std::vector<double> seconds) {
    Spread s;
    if (seconds.empty())
        return s;
    std::sort(seconds.begin(), seconds.end());
    for (double t : seconds) {
        s.mean += t * 1000 / static_cast<double>(seconds.size());
        s.over3 += t > 0.003 ? 1 : 0;
    }
    s.median = seconds[seconds.size() / 2] * 1000;
    s.p99 = seconds[seconds.size() * 99 / 100] * 1000;
    s.max = seconds.back() * 1000;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int fileCount = argc > 1 ? std::atoi(argv[1]) : 500;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::size_t fileSize = 50u * 1024 * 1024 / 500;

    FerrolinkProcess server;
    server.AdmitDevice("B1");
    const std::string app = server.AppsFolder() + "Bench/";
    const char* folders[] = {"Images", "Videos", "Sounds", "Keyboards"};
    for (const char* folder : folders)
        fs::create_directories(app + folder);
    WriteFile(app + "app.kesxxx",
              "global begin\r\napp begin\r\nAppVersion=1\r\napp end\r\nimport begin\r\n"
              "items.csv|load\r\nimport end\r\n");
    WriteFile(app + "items.csv", "1;2\r\n");

    std::vector<std::string> files;
    std::string content(fileSize, '\0');
    for (int i = 0; i < fileCount; ++i) {
        for (std::size_t j = 0; j < content.size(); j += 64)
            content[j] = static_cast<char>(i + j / 64);
        files.push_back(app + folders[i % 4] + "/file" + std::to_string(i) + ".bin");
        WriteFile(files.back(), content);
    }
    const auto written = SteadyClock::now();
    std::printf("%d media files of %zu KB (%.1f MB in all)\n", fileCount, fileSize / 1024,
                static_cast<double>(fileSize) * fileCount / 1048576.0);

    // Both sides read the files from the page cache: md5sum runs first.
    const double md5sum = bench::BestMd5sum(files);

    // Files changed in the last two seconds are digested anew on every
    // request; the repeated requests should show the cache.
    std::this_thread::sleep_until(written + std::chrono::milliseconds(2500));

    const std::string request = PostRequest(DeviceRequest("getapp", "B1", R"(,"app":"Bench")"));
    const auto firstStart = SteadyClock::now();
    const HttpReply first = SendRaw(server.port(), request, std::chrono::seconds(120));
    const double firstTook = Seconds(SteadyClock::now() - firstStart);
    if (first.body.find("\"error\":\"\"}") == std::string::npos) {
        std::fprintf(stderr, "getapp failed: %.300s\n", first.body.c_str());
        return 1;
    }

    // Each repeated "getapp" is followed by a "checkin", the floor of every
    // register command (it registers and replies), so that both see the same
    // load of the machine.
    const std::string checkin = PostRequest(DeviceRequest("checkin", "B1", R"(,"app":"Bench")"));
    std::vector<double> times;
    std::vector<double> checkins;
    for (int i = 0; i < repeats; ++i) {
        auto start = SteadyClock::now();
        const HttpReply reply = SendRaw(server.port(), request);
        times.push_back(Seconds(SteadyClock::now() - start));
        if (reply.body != first.body) {
            std::fprintf(stderr, "a repeated reply differs from the first\n");
            return 1;
        }
        start = SteadyClock::now();
        SendRaw(server.port(), checkin);
        checkins.push_back(Seconds(SteadyClock::now() - start));
    }

    std::printf("md5sum of the files (best of 3):  %8.1f ms\n", md5sum * 1000);
    std::printf("first getapp:                     %8.1f ms   ratio %.2f (goal <= 1.2)\n",
                firstTook * 1000, firstTook / md5sum);
    const Spread getapps = SpreadOf(times);
    std::printf("repeated getapp (%d requests):   mean %.2f ms, median %.2f ms, 99th %.2f ms, "
                "max %.2f ms, %d over 3 ms (goal: 500 files mean < 1.5 ms, max < 3 ms; "
                "5000 files < 10 ms)\n",
                repeats, getapps.mean, getapps.median, getapps.p99, getapps.max, getapps.over3);
    const Spread floor = SpreadOf(checkins);
    std::printf("checkin between them:             mean %.2f ms, median %.2f ms, 99th %.2f ms, "
                "max %.2f ms, %d over 3 ms\n",
                floor.mean, floor.median, floor.p99, floor.max, floor.over3);
    std::printf("reply size: %zu bytes\n", first.body.size());
    return 0;
}

// Many open connections against the real Ferrolink binary on 127.0.0.1:
// its resident memory idle, then with 10,000 idle keep-alive connections
// (each has sent one "ping") and the time another client waits for "ping"
// meanwhile, then with 2,000 slowloris connections (headers sent a byte a
// second, never finished) and whether "ping" from another client is still
// answered, and how fast.
//
//   build/bench/conn_bench [idle connections [slowloris connections [seconds]]]
//
// Goals: at most 15 MB resident idle; with 10,000 idle connections at most
// 64 MB resident and "ping" answered within 10 ms; with 2,000 slowloris
// connections "ping" still answered. The server gets limits that admit
// them all from one address (MaxConnections, MaxConnectionsPerAddress).
#include "bench_support.h"
#include "ferrolink_harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace ferro;
using SteadyClock = std::chrono::steady_clock;

const std::string kPing =
    "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 14\r\n\r\n{\"cmd\":\"ping\"}";
const std::string kPong = "{\"ok\":\"1\",\"error\":\"\"}";

double ResidentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed (descriptor limit?)");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends a ping and reads its reply; false on a failure or after 5 s.
bool PingOn(int fd) {
    if (::send(fd, kPing.data(), kPing.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kPing.size()))
        return false;
    std::string got;
    const auto until = SteadyClock::now() + std::chrono::seconds(5);
    while (got.find(kPong) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

struct Latency {
    int answered = 0;
    int asked = 0;
    std::vector<double> ms;
    void Print(const char* what) {
        std::sort(ms.begin(), ms.end());
        const double median = ms.empty() ? -1 : ms[ms.size() / 2];
        const double worst = ms.empty() ? -1 : ms.back();
        std::printf("%s: %d of %d answered, median %.2f ms, max %.2f ms\n", what, answered, asked,
                    median, worst);
    }
};

// "ping" from another client, each on a new connection (connect included).
void MeasurePing(std::uint16_t port, int count, Latency& latency) {
    for (int i = 0; i < count; ++i) {
        const auto start = SteadyClock::now();
        ++latency.asked;
        try {
            const int fd = Connect(port);
            const bool ok = PingOn(fd);
            ::close(fd);
            if (ok) {
                ++latency.answered;
                latency.ms.push_back(
                    std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
            }
        } catch (const std::exception&) {
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const int idleCount = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int slowCount = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (static_cast<rlim_t>(std::max(idleCount, slowCount) + 100) > limit.rlim_cur) {
        std::fprintf(stderr, "conn_bench: the descriptor limit %llu is too low\n",
                     static_cast<unsigned long long>(limit.rlim_cur));
        return 1;
    }

    FerrolinkProcess::Options options;
    const int most = std::max(idleCount, slowCount) + 100;
    options.settings = {"MaxConnections=" + std::to_string(most),
                        "MaxConnectionsPerAddress=" + std::to_string(most)};
    FerrolinkProcess server(options);
    const pid_t pid = server.pid();
    const std::uint16_t port = server.port();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("resident idle:           %.1f MB (goal <= 15 MB)\n", ResidentMB(pid));

    // Idle keep-alive connections, each after one ping.
    std::vector<int> open;
    open.reserve(static_cast<std::size_t>(idleCount));
    int failed = 0;
    for (int i = 0; i < idleCount; ++i) {
        const int fd = Connect(port);
        open.push_back(fd);
        if (!PingOn(fd))
            ++failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("%d idle connections:   %.1f MB resident (goal <= 64 MB), %d pings failed\n",
                idleCount, ResidentMB(pid), failed);
    Latency idleLatency;
    MeasurePing(port, 200, idleLatency);
    idleLatency.Print("ping beside them        ");
    std::printf("                         (goal: answered within 10 ms)\n");
    for (int fd : open)
        ::close(fd);
    open.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // Slowloris: headers that never end, a byte a second.
    const std::string header = "POST / HTTP/1.1\r\nHost: x\r\nX-a: ";
    for (int i = 0; i < slowCount; ++i) {
        const int fd = Connect(port);
        ::send(fd, header.data(), header.size(), MSG_NOSIGNAL);
        open.push_back(fd);
    }
    Latency slowLatency;
    const auto until = SteadyClock::now() + std::chrono::seconds(seconds);
    double peak = 0;
    while (SteadyClock::now() < until) {
        for (int fd : open)
            ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        MeasurePing(port, 10, slowLatency);
        peak = std::max(peak, ResidentMB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
    }
    std::printf("%d slowloris connections for %d s: %.1f MB resident at most\n", slowCount, seconds,
                peak);
    slowLatency.Print("ping beside them        ");
    for (int fd : open)
        ::close(fd);
    return 0;
}

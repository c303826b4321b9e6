#pragma once

// Small helpers shared by the benchmarks that watch the server process.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ferro::bench {

inline double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Peak resident memory of a process in MB since the last ResetPeak.
// The best of `runs` times of md5sum over the files, its output thrown
// away: the reference of the benchmarks that read files.
inline double BestMd5sum(const std::vector<std::string>& files, int runs = 3) {
    std::vector<std::string> args = {"md5sum"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("cannot start md5sum");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const double took = Seconds(std::chrono::steady_clock::now() - start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("md5sum failed");
        best = std::min(best, took);
    }
    return best;
}

inline double PeakMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// Starts a new peak measurement of the process's resident memory.
inline void ResetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Sends a request on a new connection to 127.0.0.1 and returns the body
// of the response. The client of the timed run, so it stays out of the
// way: the header is read first, then the body goes straight into a text
// of its announced length (no growing buffer, no parsing per read).
inline std::string Exchange(std::uint16_t port, std::string_view request) {
    struct Socket {
        int fd;
        ~Socket() { ::close(fd); }
    } s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    while (!request.empty()) {
        const ssize_t n = ::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        request.remove_prefix(static_cast<std::size_t>(n));
    }
    const auto receive = [&s](char* at, std::size_t size) {
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, 300000) <= 0)
            throw std::runtime_error("no response in time");
        const ssize_t n = ::recv(s.fd, at, size, 0);
        if (n < 0 && errno == EINTR)
            return std::size_t{0};
        if (n <= 0)
            throw std::runtime_error("connection closed");
        return static_cast<std::size_t>(n);
    };
    std::string head;
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
        char buffer[65536];
        const std::size_t from = head.size() < 3 ? 0 : head.size() - 3;
        head.append(buffer, receive(buffer, sizeof buffer));
        end = head.find("\r\n\r\n", from);
    }
    const std::string_view header = std::string_view(head).substr(0, end);
    const std::size_t length = header.find("\r\nContent-Length: ");
    if (header.rfind("HTTP/1.1 200 ", 0) != 0 || length == std::string_view::npos)
        throw std::runtime_error("unexpected response: " + std::string(header));
    const std::size_t size = std::stoul(std::string(header.substr(length + 18, 20)));
    std::string body = head.substr(end + 4, size);
    std::size_t filled = body.size();
    body.resize(size);
    while (filled < size)
        filled += receive(body.data() + filled, size - filled);
    return body;
}

} // namespace ferro::bench

#pragma once

// A client that takes a large reply slowly: a small receive buffer, so that
// the server cannot send far ahead of what it has read, and reads only as
// far as it is told.

#include "ferrolink_harness.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace ferro {

class SlowReplyReader {
public:
    SlowReplyReader(std::uint16_t port, std::string_view request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        // Before connecting, so that the window offered stays small.
        const int small = 8192;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect");
        }
        if (!SendAll(fd_, request)) {
            ::close(fd_);
            throw std::runtime_error("send");
        }
    }
    ~SlowReplyReader() { ::close(fd_); }
    SlowReplyReader(const SlowReplyReader&) = delete;
    SlowReplyReader& operator=(const SlowReplyReader&) = delete;

    // Reads until `bytes` of the reply (head included) have come, the
    // connection closes or a minute passes; false unless they came.
    bool ReadUpTo(std::size_t bytes) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        char buffer[4096];
        while (received_.size() < bytes && !closed_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                closed_ = true;
            else
                received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_.size() >= bytes;
    }
    // Reads the rest of the reply: until its body is as long as its
    // Content-Length says or the connection closes (a minute at most).
    void ReadRest() {
        for (;;) {
            const std::optional<std::size_t> length = ContentLength();
            const std::size_t head = received_.find("\r\n\r\n");
            const std::size_t want =
                length && head != std::string::npos ? head + 4 + *length : received_.size() + 1;
            if (!ReadUpTo(want) || received_.size() >= want)
                return;
        }
    }

    // The Content-Length of the reply's head, when it has come.
    std::optional<std::size_t> ContentLength() const {
        const std::size_t end = received_.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::nullopt;
        std::string head = received_.substr(0, end);
        for (char& c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string_view name = "\r\ncontent-length:";
        const std::size_t at = head.find(name);
        if (at == std::string::npos)
            return std::nullopt;
        return std::stoul(head.substr(at + name.size()));
    }
    // The body received so far.
    std::string Body() const {
        const std::size_t head = received_.find("\r\n\r\n");
        return head == std::string::npos ? std::string() : received_.substr(head + 4);
    }
    // Whether the whole body came (as long as Content-Length says).
    bool Whole() const {
        const std::optional<std::size_t> length = ContentLength();
        return length && Body().size() == *length;
    }
    bool Closed() const { return closed_; }

private:
    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// Gives the file at `path` the content `now` of the same length as it has:
// written over the old bytes in place, or truncated and written again.
inline void RewriteFile(const std::string& path, std::string_view now, bool inPlace) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (inPlace ? 0 : O_TRUNC));
    if (fd < 0)
        throw std::runtime_error("open " + path);
    std::size_t written = 0;
    while (written < now.size()) {
        const ssize_t n =
            ::pwrite(fd, now.data() + written, now.size() - written, static_cast<off_t>(written));
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("write " + path);
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace ferro

#include "server/http/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <limits>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// A joinable thread with a chosen stack size (std::thread has no way to set
// one). The owner joins it; the destructor joins as a last resort.

class StackThread {
public:
    StackThread(std::size_t stackSize, std::function<void()> fn)
        : fn_(std::make_unique<std::function<void()>>(std::move(fn))) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        long page = sysconf(_SC_PAGESIZE);
        std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
               static_cast<std::size_t>(page);
        pthread_attr_setstacksize(&attr, size);
        int rc = pthread_create(&id_, &attr, &StackThread::Run, fn_.get());
        pthread_attr_destroy(&attr);
        if (rc != 0)
            throw std::system_error(rc, std::generic_category(), "cannot create a thread");
        joinable_ = true;
    }
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    ~StackThread() { Join(); }

    void Join() {
        if (joinable_) {
            pthread_join(id_, nullptr);
            joinable_ = false;
        }
    }

private:
    static void* Run(void* arg) {
        try {
            (*static_cast<std::function<void()>*>(arg))();
        } catch (...) {
            // The thread functions below handle their own errors; nothing may
            // escape a thread.
        }
        return nullptr;
    }

    std::unique_ptr<std::function<void()>> fn_;
    pthread_t id_{};
    bool joinable_ = false;
};

// ---------------------------------------------------------------------------
// A blocking socket with time-outs, usable as a Beast sync stream. Sockets
// stay in blocking mode; every read and write first polls with the time
// left, so a time-out or a shutdown from another thread ends the wait.

class SocketStream {
public:
    SocketStream(int fd, std::chrono::milliseconds readTimeout,
                 std::chrono::milliseconds writeTimeout)
        : fd_(fd), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    // Until cleared, reads end at this moment instead of readTimeout after
    // they start.
    void SetReadDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    void ClearReadDeadline() { deadline_.reset(); }
    int fd() const { return fd_; }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
        ec = {};
        net::mutable_buffer target;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
             ++it) {
            net::mutable_buffer b(*it);
            if (b.size() > 0) {
                target = b;
                break;
            }
        }
        if (target.size() == 0)
            return 0;
        Clock::time_point until = deadline_ ? *deadline_ : Clock::now() + readTimeout_;
        for (;;) {
            if (!WaitFor(POLLIN, until, ec))
                return 0;
            ssize_t n = ::recv(fd_, target.data(), target.size(), 0);
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n == 0) {
                ec = net::error::eof;
                return 0;
            }
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            ec = beast::error_code(errno, beast::system_category());
            return 0;
        }
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        beast::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
        ec = {};
        iovec iov[16];
        int count = 0;
        for (auto it = net::buffer_sequence_begin(buffers);
             it != net::buffer_sequence_end(buffers) && count < 16; ++it) {
            net::const_buffer b(*it);
            if (b.size() == 0)
                continue;
            iov[count].iov_base = const_cast<void*>(b.data());
            iov[count].iov_len = b.size();
            ++count;
        }
        if (count == 0)
            return 0;
        Clock::time_point until = Clock::now() + writeTimeout_;
        for (;;) {
            if (!WaitFor(POLLOUT, until, ec))
                return 0;
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            ec = beast::error_code(errno, beast::system_category());
            return 0;
        }
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers) {
        beast::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }

private:
    bool WaitFor(short events, Clock::time_point until, beast::error_code& ec) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                ec = beast::error::timeout;
                return false;
            }
            pollfd p{fd_, events, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (rc > 0)
                return true; // readable, writable, or an error the next call reports
            if (rc < 0 && errno != EINTR) {
                ec = beast::error_code(errno, beast::system_category());
                return false;
            }
        }
    }

    int fd_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    std::optional<Clock::time_point> deadline_;
};

// ---------------------------------------------------------------------------
// Helpers

std::string_view ToStd(beast::string_view s) {
    return {s.data(), s.size()};
}

bool IsTokenChar(unsigned char c) {
    if (std::isalnum(c) && c < 0x80)
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return IsTokenChar(static_cast<unsigned char>(c));
    });
}

// A header value never carries CR, LF or NUL: each run of them becomes one
// space.
std::string CleanHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool inRun = false;
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!inRun)
                out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// The header lines of a raw header block (request line first, ending with
// the empty line), as received.
std::vector<std::string> SplitRawHeader(std::string_view block) {
    std::vector<std::string> lines;
    std::size_t pos = block.find("\r\n");
    if (pos == std::string_view::npos)
        return lines;
    pos += 2; // past the request line
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty())
            break;
        if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            std::size_t first = line.find_first_not_of(" \t");
            lines.back() += ' ';
            if (first != std::string_view::npos)
                lines.back().append(line.substr(first));
            continue;
        }
        lines.emplace_back(line);
    }
    return lines;
}

std::string MediaType(std::string_view contentType) {
    std::string_view t = contentType.substr(0, contentType.find(';'));
    std::size_t b = t.find_first_not_of(" \t");
    std::size_t e = t.find_last_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return std::string(t.substr(b, e - b + 1));
}

std::pair<std::string, std::uint16_t> PeerOf(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return {text, ntohs(a->sin_port)};
    }
    if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return {text, ntohs(a->sin6_port)};
    }
    return {"", 0};
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A complete response with a short text body, for the replies the HTTP layer
// gives by itself (errors and refusals).
std::string SimpleResponseText(unsigned version, unsigned status, std::string_view text,
                               bool keepAlive) {
    std::string out = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += std::string(http::obsolete_reason(static_cast<http::status>(status)));
    out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(text.size());
    if (!keepAlive)
        out += "\r\nConnection: close";
    else if (version == 10)
        out += "\r\nConnection: keep-alive";
    out += "\r\n\r\n";
    out += text;
    return out;
}

// After an error reply the client may still be sending: stop sending, then
// read and drop what arrives for a short while, so that closing does not
// reset the connection before the client has read the reply.
void LingeringClose(int fd, std::chrono::milliseconds limit) {
    ::shutdown(fd, SHUT_WR);
    Clock::time_point until = Clock::now() + limit;
    char sink[4096];
    std::size_t dropped = 0;
    while (dropped < 1024 * 1024) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        dropped += static_cast<std::size_t>(n);
    }
}

} // namespace

// ---------------------------------------------------------------------------

struct HttpServer::Impl {
    struct Connection {
        int fd = -1; // guarded by mutex; -1 once closed
        std::unique_ptr<StackThread> thread;
    };

    Impl(HttpHandler h, HttpServerOptions o) : handler(std::move(h)), options(std::move(o)) {}

    HttpHandler handler;
    HttpServerOptions options;

    mutable std::mutex mutex;
    bool running = false;
    std::atomic<bool> stopping{false};
    std::uint16_t boundPort = 0;
    Fd listener;
    Fd wake; // eventfd: wakes the accept thread
    std::unique_ptr<StackThread> acceptThread;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::vector<std::uint64_t> finished;
    std::size_t active = 0;
    std::uint64_t nextId = 1;

    void Wake() {
        std::uint64_t one = 1;
        ssize_t rc = ::write(wake.get(), &one, sizeof one);
        (void)rc; // a full counter still wakes the reader
    }

    void AcceptLoop();
    void ReapFinished();
    void RejectBusy(int fd);
    void Serve(std::uint64_t id, Connection* conn, int fd, std::string peerAddress,
               std::uint16_t peerPort);
    bool ServeOne(SocketStream& stream, beast::flat_buffer& buffer, const std::string& peerAddress,
                  std::uint16_t peerPort);
};

void HttpServer::Impl::AcceptLoop() {
    while (!stopping) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count;
            ssize_t n = ::read(wake.get(), &count, sizeof count);
            (void)n;
            ReapFinished();
        }
        if (stopping)
            break;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        // The listener is non-blocking, so a connection that goes away between
        // poll and accept cannot stall this loop; accepted sockets block.
        int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of resources: give running connections a moment to end.
                ::poll(nullptr, 0, 50);
            }
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        std::uint64_t id;
        Connection* conn;
        {
            std::lock_guard lock(mutex);
            if (active >= options.maxConnections) {
                conn = nullptr;
            } else {
                id = nextId++;
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                conn = c.get();
                connections.emplace(id, std::move(c));
                ++active;
            }
        }
        if (conn == nullptr) {
            RejectBusy(fd);
            continue;
        }
        auto [peerAddress, peerPort] = PeerOf(addr);
        try {
            conn->thread = std::make_unique<StackThread>(
                options.threadStackSize, [this, id, conn, fd, peerAddress, peerPort] {
                    Serve(id, conn, fd, peerAddress, peerPort);
                });
        } catch (const std::exception&) {
            {
                std::lock_guard lock(mutex);
                connections.erase(id);
                --active;
            }
            RejectBusy(fd);
        }
    }
}

void HttpServer::Impl::ReapFinished() {
    std::vector<std::unique_ptr<Connection>> done;
    {
        std::lock_guard lock(mutex);
        for (std::uint64_t id : finished) {
            auto it = connections.find(id);
            if (it != connections.end()) {
                done.push_back(std::move(it->second));
                connections.erase(it);
            }
        }
        finished.clear();
    }
    for (auto& c : done)
        if (c->thread)
            c->thread->Join();
}

void HttpServer::Impl::RejectBusy(int fd) {
    std::string text = SimpleResponseText(11, 503,
                                          "Too many connections: the server serves at most " +
                                              std::to_string(options.maxConnections) +
                                              " at once; try again later.",
                                          false);
    // Never block the accept thread: the reply fits the socket's send buffer.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

void HttpServer::Impl::Serve(std::uint64_t id, Connection* conn, int fd, std::string peerAddress,
                             std::uint16_t peerPort) {
    try {
        SocketStream stream(fd, options.readTimeout, options.writeTimeout);
        beast::flat_buffer buffer;
        while (!stopping && ServeOne(stream, buffer, peerAddress, peerPort)) {
        }
    } catch (...) {
        // An unexpected failure ends this connection only.
    }
    {
        std::lock_guard lock(mutex);
        ::close(fd);
        conn->fd = -1; // the record outlives the thread: it is joined before it goes
        --active;
        finished.push_back(id);
    }
    Wake();
}

// Serves one request; false when the connection is to be closed.
bool HttpServer::Impl::ServeOne(SocketStream& stream, beast::flat_buffer& buffer,
                                const std::string& peerAddress, std::uint16_t peerPort) {
    const int fd = stream.fd();
    auto fail = [&](unsigned version, unsigned status, std::string_view text) {
        std::string reply = SimpleResponseText(version, status, text, false);
        beast::error_code ec;
        net::write(stream, net::buffer(reply), ec);
        LingeringClose(
            fd, std::min<std::chrono::milliseconds>(options.readTimeout, std::chrono::seconds(2)));
        return false;
    };

    http::request_parser<http::string_body> parser;
    parser.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(options.maxHeaderSize, UINT32_MAX)));
    // The body limit is applied once the header is in, so that a body over it
    // gets a 413 reply. (Not boost::none: this Beast compares a Content-Length
    // against an unset limit as if the limit were below every value.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());

    // The header, recording its bytes exactly as they arrive.
    std::string rawHeader;
    stream.SetReadDeadline(Clock::now() + options.readTimeout);
    beast::error_code ec;
    for (;;) {
        if (buffer.size() > 0) {
            std::size_t n = parser.put(buffer.data(), ec);
            rawHeader.append(static_cast<const char*>(buffer.data().data()), n);
            buffer.consume(n);
            if (!ec && parser.is_header_done())
                break;
            if (ec && ec != http::error::need_more) {
                if (ec == http::error::header_limit)
                    return fail(11, 431,
                                "Request header too large: the limit is " +
                                    std::to_string(options.maxHeaderSize) + " bytes.");
                return fail(11, 400, "Bad request: " + ec.message() + ".");
            }
            if (!ec)
                continue;
        }
        std::size_t n = stream.read_some(buffer.prepare(4096), ec);
        buffer.commit(n);
        if (ec) {
            bool nothingYet = rawHeader.empty() && buffer.size() == 0;
            if (ec == beast::error::timeout && !nothingYet)
                return fail(11, 408, "Request timed out.");
            return false; // idle time-out, or the client closed the connection
        }
    }
    stream.ClearReadDeadline();

    auto& req = parser.get();
    const unsigned version = req.version() == 10 ? 10 : 11;
    bool keepAlive = parser.keep_alive();

    auto contentLength = parser.content_length();
    if (contentLength && *contentLength > options.maxBodySize)
        return fail(version, 413,
                    "Request body too large: the limit is " + std::to_string(options.maxBodySize) +
                        " bytes.");

    if (!parser.is_done()) {
        if (version == 11 && beast::iequals(req[http::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            net::write(stream, net::buffer(kContinue.data(), kContinue.size()), ec);
            if (ec)
                return false;
        }
        parser.body_limit(options.maxBodySize);
        http::read(stream, buffer, parser, ec);
        if (ec == http::error::body_limit)
            return fail(version, 413,
                        "Request body too large: the limit is " +
                            std::to_string(options.maxBodySize) + " bytes.");
        if (ec == beast::error::timeout)
            return fail(version, 408, "Request timed out.");
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec == net::error::eof)
            return false;
        if (ec)
            return fail(version, 400, "Bad request: " + ec.message() + ".");
    }

    HttpRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    request.version = version;
    request.rawHeaders = SplitRawHeader(rawHeader);
    request.isFormPost = beast::iequals(MediaType(ToStd(req[http::field::content_type])),
                                        "application/x-www-form-urlencoded");
    request.peerAddress = peerAddress;
    request.peerPort = peerPort;
    const bool isHead = req.method() == http::verb::head;
    request.body = std::move(req.body());

    HttpResponse response;
    bool handled = false;
    try {
        handler(request, response);
        handled = true;
    } catch (...) {
    }
    request = HttpRequest{};

    http::response<http::string_body> res;
    try {
        if (!handled)
            throw std::runtime_error("handler failed");
        if (response.status < 100 || response.status > 599)
            throw std::runtime_error("bad status");
        res.version(version);
        res.result(static_cast<unsigned>(response.status));
        if (!response.contentType.empty()) {
            std::string type = response.contentType;
            if (!response.charset.empty())
                type += "; charset=" + response.charset;
            res.set(http::field::content_type, CleanHeaderValue(type));
        }
        for (const auto& [name, value] : response.customHeaders) {
            if (!IsToken(name) || beast::iequals(name, "Content-Length") ||
                beast::iequals(name, "Transfer-Encoding") || beast::iequals(name, "Connection"))
                continue;
            res.insert(name, CleanHeaderValue(value));
        }
        res.keep_alive(keepAlive);
        res.body() = std::move(response.content);
        res.prepare_payload();
    } catch (...) {
        std::string reply = SimpleResponseText(version, 500, "Internal server error.", keepAlive);
        net::write(stream, net::buffer(reply), ec);
        return !ec && keepAlive;
    }

    http::response_serializer<http::string_body> sr(res);
    if (isHead)
        http::write_header(stream, sr, ec);
    else
        http::write(stream, sr, ec);
    if (ec)
        return false;
    if (!keepAlive) {
        ::shutdown(fd, SHUT_WR);
        return false;
    }
    if (buffer.capacity() > 64 * 1024)
        buffer.shrink_to_fit();
    return true;
}

// ---------------------------------------------------------------------------

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Start(std::uint16_t port) {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (s.running)
            throw std::logic_error("the HTTP server is already active");
    }
    const std::string where = s.options.bindAddress + " port " + std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int gai = ::getaddrinfo(s.options.bindAddress.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || found == nullptr)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Cannot listen on " + where + ": not a numeric address");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> info(found, &::freeaddrinfo);

    Fd listener(::socket(info->ai_family, info->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         info->ai_protocol));
    if (listener.get() < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot listen on " + where);
    int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener.get(), info->ai_addr, info->ai_addrlen) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot listen on " + where);

    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len);

    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot listen on " + where);

    std::lock_guard lock(s.mutex);
    s.listener = std::move(listener);
    s.wake = std::move(wake);
    s.boundPort = PeerOf(bound).second;
    s.stopping = false;
    s.acceptThread =
        std::make_unique<StackThread>(s.options.threadStackSize, [&s] { s.AcceptLoop(); });
    s.running = true;
}

void HttpServer::Stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running)
            return;
    }
    s.stopping = true;
    s.Wake();
    s.acceptThread->Join();
    s.acceptThread.reset();
    s.listener.Reset();

    std::map<std::uint64_t, std::unique_ptr<Impl::Connection>> open;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [id, c] : s.connections)
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
    }
    // Join outside the lock: an ending connection thread takes it.
    for (;;) {
        std::unique_ptr<Impl::Connection> c;
        {
            std::lock_guard lock(s.mutex);
            if (s.connections.empty())
                break;
            c = std::move(s.connections.begin()->second);
            s.connections.erase(s.connections.begin());
        }
        if (c->thread)
            c->thread->Join();
    }
    std::lock_guard lock(s.mutex);
    s.finished.clear();
    s.wake.Reset();
    s.boundPort = 0;
    s.running = false;
}

bool HttpServer::active() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

std::uint16_t HttpServer::port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->boundPort;
}

std::size_t HttpServer::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->active;
}

} // namespace ferro

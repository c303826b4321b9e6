#include "server/http/http_server.h"
#include "server/http/long_work.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a test waits for something that must come: only a hang takes so
// long, however loaded the machine is.
constexpr auto kHang = 60s;

// A raw HTTP client on 127.0.0.1, so that tests control every byte sent.
class Client {
public:
    // `receiveBuffer`: the socket's receive buffer size, 0 for the default.
    // `source`: the loopback address it connects from (127.0.0.x, each a
    // client address of its own), by default the system's choice.
    explicit Client(std::uint16_t port, int receiveBuffer = 0, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd_);
                throw std::runtime_error("bind");
            }
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(std::string_view data) {
        if (!TrySend(data))
            throw std::runtime_error("send failed");
    }
    // Sends what the socket takes at once of `data`; returns how much.
    std::size_t SendSome(std::string_view data) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    bool TrySend(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until `pred` holds for the received bytes, the peer closes, or
    // the time is up; returns what was received so far.
    template <class Pred>
    std::string ReadUntil(Pred pred, std::chrono::milliseconds limit = kHang) {
        auto until = Clock::now() + limit;
        while (!pred(pending_)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        return pending_;
    }

    // Hands the bytes that arrive to `take`, which returns false once it
    // has all it wants, and keeps none of them; reads at `pace` bytes a
    // second, making up for a pause of its own by reading faster, but not
    // for a time in which nothing came. False when the peer closes or the
    // time is up first.
    template <class Take>
    bool ReadPaced(std::uint64_t pace, Take take, std::chrono::milliseconds limit = kHang) {
        const auto until = Clock::now() + limit;
        std::string first;
        first.swap(pending_);
        if (!first.empty() && !take(std::string_view(first)))
            return true;
        auto due = Clock::now(); // when the next read may be made
        char buf[16384];
        while (Clock::now() < until) {
            std::this_thread::sleep_until(due);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
                if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                    break;
                due = Clock::now();
            }
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            if (!take(std::string_view(buf, static_cast<std::size_t>(n))))
                return true;
            due += std::chrono::microseconds(static_cast<std::uint64_t>(n) * 1000000 / pace);
        }
        return false;
    }

    struct Response {
        int status = 0;
        std::string head; // status line and header lines, CR LF each
        std::string body;
    };

    // One complete response (framed by Content-Length), taken off the input.
    Response ReadResponse() {
        auto complete = [](const std::string& s) { return FrameSize(s) != std::string::npos; };
        ReadUntil(complete);
        std::size_t size = FrameSize(pending_);
        if (size == std::string::npos)
            throw std::runtime_error("no complete response; received: " + pending_);
        std::size_t headEnd = pending_.find("\r\n\r\n");
        Response r;
        r.head = pending_.substr(0, headEnd + 2);
        r.body = pending_.substr(headEnd + 4, size - headEnd - 4);
        r.status = std::stoi(pending_.substr(9, 3));
        pending_.erase(0, size);
        return r;
    }

    // True when the server drops the connection within the limit, looked
    // at without reading.
    bool DroppedWithin(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            pollfd p{fd_, POLLRDHUP, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0)
                return true;
        }
        return false;
    }

    // True when the server closes the connection within the limit.
    bool ClosedWithin(std::chrono::milliseconds limit = kHang) {
        ReadUntil([](const std::string&) { return false; }, limit);
        return closed_;
    }

    const std::string& pending() const { return pending_; }

    // Closes the connection now.
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Makes Close reset the connection rather than end it in order.
    void ResetOnClose() {
        const linger reset{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }

    // Whether bytes, or the end of the connection, wait to be read.
    bool Readable() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    // Looks at the head only: called at every read of a large reply.
    static std::size_t FrameSize(const std::string& s) {
        std::size_t headEnd = s.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return std::string::npos;
        const std::string head = s.substr(0, headEnd + 2);
        std::size_t length = 0;
        std::size_t cl = head.find("Content-Length: ");
        if (cl != std::string::npos)
            length = std::stoul(head.substr(cl + 16));
        std::size_t total = headEnd + 4 + length;
        return s.size() >= total ? total : std::string::npos;
    }

    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};

std::string Post(std::string_view body, std::string_view extraHeaders = "") {
    return "POST /x?y=1 HTTP/1.1\r\nHost: t\r\n" + std::string(extraHeaders) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Records the requests it sees and answers with the body.
struct Recorder {
    std::mutex mutex;
    std::vector<HttpRequest> requests;
    HttpHandler Handler() {
        return [this](const HttpRequest& req, HttpResponse& res) {
            {
                std::lock_guard lock(mutex);
                requests.push_back(req);
            }
            res.content = "echo:" + req.body;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

// Time-outs that only a hang reaches: a test of a time-out sets its own.
HttpServerOptions TestOptions() {
    HttpServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.readTimeout = kHang;
    o.headerTimeout = kHang;
    o.keepAliveTimeout = kHang;
    o.ioThreads = 2;
    o.workerThreads = 4;
    return o;
}

// Sends a body byte every `gap` until the server cuts the connection; false
// when it has not within a minute.
bool CutWhileTrickling(Client& client, std::chrono::milliseconds gap) {
    for (const auto until = Clock::now() + kHang; Clock::now() < until;)
        if (!client.TrySend("x") || client.ClosedWithin(gap))
            return true;
    return false;
}

// A client that sends a body at a pace the server must accept proves it only
// when it kept that pace itself: a loaded machine may stall it for longer
// than the server's rate window. Runs `attempt` (which sends the body, notes
// the longest pause it made and gives the reply's body) until it has made no
// pause of `pause` or longer, and expects that attempt's reply.
template <class Attempt>
void ExpectServedWhenPaced(Attempt attempt, std::chrono::milliseconds pause,
                           const std::string& expected) {
    for (const auto until = Clock::now() + kHang; Clock::now() < until;) {
        Clock::duration longestPause{};
        const std::string reply = attempt(longestPause);
        if (longestPause < pause) {
            EXPECT_EQ(reply, expected);
            return;
        }
    }
    GTEST_SKIP() << "the client never kept its pace within a minute";
}

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = kHang) {
    auto until = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(HttpServer, SimpleRequestAndResponse) {
    HttpServer server(
        [](const HttpRequest& req, HttpResponse& res) {
            res.content = req.method + " " + req.target + " " + req.body + " from " +
                          req.peerAddress + (req.isFormPost ? " form" : "");
            res.AddCustomHeader("status", "ok");
        },
        TestOptions());
    server.Start(0);
    ASSERT_TRUE(server.active());
    ASSERT_NE(server.port(), 0);

    Client c(server.port());
    c.Send(Post(R"({"cmd":"ping"})"));
    auto r = c.ReadResponse();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"(POST /x?y=1 {"cmd":"ping"} from 127.0.0.1)");
    EXPECT_NE(r.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos)
        << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(r.head.find("\r\nstatus: ok\r\n"), std::string::npos);

    // A HEAD reply has the length of the content but not the content: the
    // next reply follows its header directly.
    c.Send("HEAD /h HTTP/1.1\r\nHost: t\r\n\r\nGET /next HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string both =
        c.ReadUntil([](const std::string& s) { return s.find("GET /next") != std::string::npos; });
    std::size_t second = both.find("\r\n\r\nHTTP/1.1 200 OK\r\n");
    ASSERT_NE(second, std::string::npos) << both;
    // "HEAD /h  from 127.0.0.1" is 23 bytes.
    EXPECT_NE(both.find("Content-Length: 23\r\n"), std::string::npos) << both;
}

TEST(HttpServer, RawHeadersKeptAsReceivedAndFormPostRecognised) {
    Recorder rec;
    HttpServer server(rec.Handler(), TestOptions());
    server.Start(0);
    Client c(server.port());
    c.Send("POST / HTTP/1.1\r\n"
           "Host: t\r\n"
           "cmd:dl\r\n"
           "fileName:  two blanks  \r\n"
           "X-Dup: 1\r\n"
           "Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8\r\n"
           "x-dup: 2\r\n"
           "Folded: a\r\n"
           "\tb\r\n"
           "Content-Length: 9\r\n"
           "\r\n"
           "a=1&b=%41");
    EXPECT_EQ(c.ReadResponse().status, 200);
    ASSERT_EQ(rec.count(), 1u);
    const HttpRequest& req = rec.requests[0];
    const std::vector<std::string> expected = {
        "Host: t",
        "cmd:dl",
        "fileName:  two blanks  ",
        "X-Dup: 1",
        "Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8",
        "x-dup: 2",
        "Folded: a b",
        "Content-Length: 9",
    };
    EXPECT_EQ(req.rawHeaders, expected);
    EXPECT_TRUE(req.isFormPost);
    EXPECT_EQ(req.formParams(), "a=1&b=%41");

    c.Send(Post("{}", "Content-Type: application/json\r\n"));
    EXPECT_EQ(c.ReadResponse().status, 200);
    ASSERT_EQ(rec.count(), 2u);
    EXPECT_FALSE(rec.requests[1].isFormPost);
    EXPECT_EQ(rec.requests[1].formParams(), "");
    EXPECT_EQ(rec.requests[1].body, "{}");
}

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
    Recorder rec;
    auto options = TestOptions();
    // Only the end of a reply closes a connection within the wait below.
    options.keepAliveTimeout = 10 * kHang;
    HttpServer server(rec.Handler(), options);
    server.Start(0);

    Client c(server.port());
    c.Send(Post("one"));
    EXPECT_EQ(c.ReadResponse().body, "echo:one");
    // Two pipelined requests in one write.
    c.Send(Post("two") + Post("three"));
    EXPECT_EQ(c.ReadResponse().body, "echo:two");
    auto last = c.ReadResponse();
    EXPECT_EQ(last.body, "echo:three");
    EXPECT_EQ(last.head.find("Connection:"), std::string::npos) << last.head;
    EXPECT_EQ(rec.count(), 3u);
    std::uint16_t port0 = rec.requests[0].peerPort;
    for (const auto& r : rec.requests)
        EXPECT_EQ(r.peerPort, port0);

    // "Connection: close" and HTTP/1.0 without keep-alive end the connection
    // after the reply; HTTP/1.0 with keep-alive keeps it.
    struct Case {
        std::string request;
        bool staysOpen;
    };
    const Case cases[] = {
        {Post("x", "Connection: close\r\n"), false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", true},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.request);
        Client k(server.port());
        k.Send(cs.request);
        EXPECT_EQ(k.ReadResponse().status, 200);
        if (cs.staysOpen) {
            k.Send("GET /again HTTP/1.1\r\nHost: t\r\n\r\n");
            EXPECT_EQ(k.ReadResponse().status, 200);
        } else {
            EXPECT_TRUE(k.ClosedWithin());
        }
    }
}

// Replies of requests handled on the I/O thread leave at once when the
// socket takes them: many requests pipelined in one write are all answered,
// in order, and the connection then serves the next one as usual.
TEST(HttpServer, PipelinedInlineRequestsAreAllAnsweredInOrder) {
    auto options = TestOptions();
    options.runsInline = [](const HttpRequest&) { return true; };
    HttpServer server(
        [](const HttpRequest& req, HttpResponse& res) { res.content = "echo:" + req.body; },
        options);
    server.Start(0);
    Client c(server.port());
    constexpr int kRequests = 3000;
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += Post(std::to_string(i));
    c.Send(requests);
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(c.ReadResponse().body, "echo:" + std::to_string(i)) << i;
    c.Send(Post("last"));
    EXPECT_EQ(c.ReadResponse().body, "echo:last");
}

// What a client took of a reply is counted from the bytes handed to the
// system before it, whether earlier replies went at once or in part: a
// client that reads its replies is never cut, one that stops is. The window
// is short, so that a reader whose progress were not counted falls behind
// within the time it reads what the system took at once. A reader that
// reads at least every 250 ms takes bytes in every window of 300 ms; an
// attempt in which it paused longer (a loaded machine) proves nothing and
// is made again.
TEST(HttpServer, EveryReplyOnAConnectionIsMeasuredFromItsOwnStart) {
    HttpServerOptions options = TestOptions();
    // A rate any reader keeps; a reader that stops, or one whose progress
    // were not counted, falls behind it.
    options.minBodyBytesPerSecond = 2000;
    options.bodyRateWindow = 300ms;
    const std::string large(6 << 20, 'r');
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            res.content = req.body == "small" ? std::string("s") : large;
        },
        options);
    server.Start(0);
    ExpectServedWhenPaced(
        [&](Clock::duration& longestPause) {
            Client c(server.port(), 65536);
            // Well above the minimum rate, yet slower than the system takes
            // a reply at first: what it took at once must count as taken. A
            // pause counts from a reply's first byte, when bytes (or the
            // end) waited for the reader at its end: a wait for the server
            // is none.
            const auto read = [&](std::size_t size) {
                Clock::time_point last{};
                const auto notePause = [&] {
                    if (last != Clock::time_point{} && c.Readable())
                        longestPause = std::max(longestPause, Clock::now() - last);
                };
                c.ReadUntil([&](const std::string& s) {
                    notePause();
                    if (s.empty() || s.size() >= size)
                        return !s.empty();
                    last = Clock::now();
                    std::this_thread::sleep_for(10ms);
                    return false;
                });
                notePause(); // also the one that ended in a cut
            };
            for (const std::string body : {"small", "large", "small", "large", "large", "small"}) {
                c.Send(Post(body));
                const std::size_t size = body == "small" ? 1 : large.size();
                read(size);
                try {
                    if (c.ReadResponse().body.size() != size)
                        return "a reply of the wrong length to " + body;
                } catch (const std::runtime_error&) {
                    return "cut in the reply to " + body;
                }
            }
            // One that stops taking the next reply is cut.
            c.Send(Post("large"));
            read(100000);
            if (c.pending().size() < 100000)
                return std::string("cut before it stopped");
            return std::string(c.DroppedWithin(kHang) ? "served, then cut" : "never cut");
        },
        250ms, "served, then cut");
}

// Replies leave from the worker that made them when the socket takes them
// whole, else in part, the rest from the I/O thread: a client that reads
// slowly through a small buffer still gets every reply whole and in order.
TEST(HttpServer, RepliesArriveWholeWhateverTheSocketTakesAtOnce) {
    const auto content = [](const std::string& body) {
        std::string text;
        for (std::size_t i = 0; text.size() < 60000; ++i)
            text += body + std::to_string(i) + ";";
        return text;
    };
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) { res.content = content(req.body); },
        TestOptions());
    server.Start(0);
    for (const int receiveBuffer : {0, 2048}) {
        SCOPED_TRACE(receiveBuffer);
        Client c(server.port(), receiveBuffer);
        // Enough pipelined replies to fill the server's send buffer while the
        // client does not read.
        std::string requests;
        for (int i = 0; i < 80; ++i)
            requests += Post(std::to_string(i));
        c.Send(requests);
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ(c.ReadResponse().body, content(std::to_string(i))) << i;
        c.Send(Post("d", "Connection: close\r\n"));
        EXPECT_EQ(c.ReadResponse().body, content("d"));
        EXPECT_TRUE(c.ClosedWithin());
    }
}

TEST(HttpServer, ExpectContinueIsAnsweredBeforeTheBody) {
    Recorder rec;
    auto options = TestOptions();
    options.maxBodySize = 100;
    HttpServer server(rec.Handler(), options);
    server.Start(0);

    Client c(server.port());
    c.Send("POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(c.ReadUntil([&](const std::string& s) { return s.size() >= kContinue.size(); }),
              kContinue);
    EXPECT_EQ(rec.count(), 0u);
    c.Send("hello");
    // The final response follows the interim one on the same connection.
    c.ReadUntil([](const std::string& s) { return s.find("echo:hello") != std::string::npos; });
    EXPECT_NE(c.pending().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_EQ(rec.count(), 1u);

    // Over the limit: 413 at once, never a 100 Continue.
    Client big(server.port());
    big.Send("POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 101\r\n\r\n");
    auto r = big.ReadResponse();
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(rec.count(), 1u);
}

TEST(HttpServer, ChunkedBodyIsDecoded) {
    Recorder rec;
    HttpServer server(rec.Handler(), TestOptions());
    server.Start(0);
    Client c(server.port());
    c.Send("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
           "5\r\n{\"cmd\r\n"
           "B;ext=1\r\n\":\"ping\"}\r\n\r\n"
           "0\r\nTrailer: x\r\n\r\n");
    auto r = c.ReadResponse();
    EXPECT_EQ(r.body, "echo:{\"cmd\":\"ping\"}\r\n");
    // The connection stays usable after a chunked request.
    c.Send(Post("next"));
    EXPECT_EQ(c.ReadResponse().body, "echo:next");
}

TEST(HttpServer, BodyOverTheLimitGets413AndNeverReachesTheHandler) {
    Recorder rec;
    auto options = TestOptions();
    options.maxBodySize = 1000;
    HttpServer server(rec.Handler(), options);
    server.Start(0);

    {
        Client c(server.port());
        c.Send(Post(std::string(1000, 'a')));
        EXPECT_EQ(c.ReadResponse().status, 200); // at the limit
    }
    const std::string over(1001, 'a');
    const std::string chunked = "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "200\r\n" +
                                std::string(512, 'a') +
                                "\r\n"
                                "200\r\n" +
                                std::string(512, 'b') + "\r\n0\r\n\r\n";
    for (const std::string& request : {Post(over), chunked}) {
        Client c(server.port());
        c.Send(request);
        auto r = c.ReadResponse();
        EXPECT_EQ(r.status, 413);
        EXPECT_NE(r.body.find("limit is 1000 bytes"), std::string::npos) << r.body;
        EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(c.ClosedWithin());
    }
    EXPECT_EQ(rec.count(), 1u);
}

// A full server closes the connection that has waited longest for a
// request to let a new client in; when every connection is busy with a
// request, the new one gets 503.
TEST(HttpServer, ConnectionLimitClosesTheOldestIdleConnectionOrAnswers503) {
    Recorder rec;
    auto options = TestOptions();
    options.maxConnections = 2;
    // No connection ends by a deadline while the test waits.
    options.headerTimeout = options.keepAliveTimeout = 600s;
    HttpServer server(rec.Handler(), options);
    server.Start(0);

    // Which connection waits longest is the server's view: the first has
    // begun to wait (after its reply went out) before the second connects.
    const auto holdAndWait = [&](Client& c, std::size_t idle) {
        c.Send(Post("hold"));
        EXPECT_EQ(c.ReadResponse().status, 200);
        return WaitFor([&] { return server.idleConnectionCount() == idle; }, 60s);
    };
    auto first = std::make_unique<Client>(server.port());
    ASSERT_TRUE(holdAndWait(*first, 1));
    Client second(server.port());
    ASSERT_TRUE(holdAndWait(second, 2));
    EXPECT_EQ(server.connectionCount(), 2u);

    Client third(server.port());
    third.Send(Post("welcome"));
    EXPECT_EQ(third.ReadResponse().body, "echo:welcome");
    EXPECT_TRUE(first->ClosedWithin(60s));
    EXPECT_EQ(first->pending(), "");
    second.Send(Post("still here"));
    EXPECT_EQ(second.ReadResponse().body, "echo:still here");
    ASSERT_TRUE(WaitFor([&] { return server.connectionCount() == 2; }, 60s));

    // Both busy with a request (idle after their replies first, so that
    // none becomes idle again): no room.
    ASSERT_TRUE(WaitFor([&] { return server.idleConnectionCount() == 2; }, 60s));
    second.Send("POST / HTTP/1.1\r\nHost: t\r\n");
    third.Send("POST / HTTP/1.1\r\nHost: t\r\n");
    ASSERT_TRUE(WaitFor([&] { return server.idleConnectionCount() == 0; }, 60s));
    Client fourth(server.port());
    fourth.Send(Post("refused"));
    auto r = fourth.ReadResponse();
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("at most 2"), std::string::npos) << r.body;
    EXPECT_TRUE(fourth.ClosedWithin(60s));
    EXPECT_EQ(rec.count(), 4u);

    first.reset();
    third.Send("Content-Length: 4\r\n\r\ndone");
    EXPECT_EQ(third.ReadResponse().body, "echo:done");
}

TEST(HttpServer, DeadlinesCloseIdleAndSlowConnections) {
    Recorder rec;
    auto options = TestOptions();
    options.readTimeout = 200ms;
    options.headerTimeout = 200ms;
    options.keepAliveTimeout = 200ms;
    options.minBodyBytesPerSecond = 1000;
    HttpServer server(rec.Handler(), options);
    server.Start(0);

    // Idle keep-alive connection after a request: closed without a word, not
    // before the time-out (counted here from before the request).
    Client idle(server.port());
    auto start = Clock::now();
    idle.Send(Post("a"));
    EXPECT_EQ(idle.ReadResponse().status, 200);
    EXPECT_TRUE(idle.ClosedWithin());
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(idle.pending(), "");

    // A header that trickles in: the deadline covers the whole header, so
    // sending a byte now and then (far more often than the time-out) does
    // not keep it open.
    Client slow(server.port());
    slow.Send("POST / HTTP/1.1\r\nHost: t\r\nX-Slow: ");
    for (const auto until = Clock::now() + kHang; Clock::now() < until;)
        if (!slow.TrySend("a") || slow.ClosedWithin(20ms) || !slow.pending().empty())
            break;
    auto r = slow.ReadResponse();
    EXPECT_EQ(r.status, 408);
    EXPECT_TRUE(slow.ClosedWithin());

    // A body that stops arriving, and one that trickles below the minimum
    // rate.
    Client stalled(server.port());
    stalled.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_TRUE(stalled.ClosedWithin());
    EXPECT_NE(stalled.pending().find(" 408 "), std::string::npos) << stalled.pending();
    Client trickle(server.port());
    trickle.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n");
    EXPECT_TRUE(CutWhileTrickling(trickle, 20ms));
    EXPECT_EQ(rec.count(), 1u);
    EXPECT_TRUE(WaitFor([&] { return server.connectionCount() == 0; }));
}

// A body must keep the minimum rate over every window, whatever it sent
// before: an early burst earns no time to trickle later. One above the
// rate, and one whose little rest comes within a window, pass.
TEST(HttpServer, ABodyBelowTheMinimumRateOverTheLastWindowIsCut) {
    Recorder rec;
    auto options = TestOptions();
    options.minBodyBytesPerSecond = 1000;
    options.bodyRateWindow = 300ms;
    HttpServer server(rec.Handler(), options);
    server.Start(0);

    Client burst(server.port());
    burst.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n" +
               std::string(200000, 'x'));
    EXPECT_TRUE(CutWhileTrickling(burst, 30ms));
    EXPECT_NE(burst.pending().find(" 408 "), std::string::npos) << burst.pending();

    // 200 bytes every 40 ms, over several windows: served as long as no
    // pause of this client reaches 100 ms (then every window of the server
    // holds two pieces, more than its 300 bytes).
    ExpectServedWhenPaced(
        [&](Clock::duration& longestPause) {
            Client steady(server.port());
            steady.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 4000\r\n\r\n");
            auto last = Clock::now();
            for (int i = 0; i < 20; ++i) {
                if (!steady.TrySend(std::string(200, 'y')))
                    return std::string("cut");
                longestPause = std::max(longestPause, Clock::now() - last);
                last = Clock::now();
                std::this_thread::sleep_for(40ms);
            }
            return steady.ReadResponse().body;
        },
        100ms, "echo:" + std::string(4000, 'y'));

    // The rest 100 ms after the start, well within the first window.
    ExpectServedWhenPaced(
        [&](Clock::duration& longestPause) {
            Client rest(server.port());
            const auto start = Clock::now();
            rest.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n12345");
            std::this_thread::sleep_for(100ms);
            if (!rest.TrySend("67890"))
                return std::string("cut");
            longestPause = Clock::now() - start;
            return rest.ReadResponse().body;
        },
        200ms, "echo:1234567890");
}

TEST(HttpServer, StartFailuresAreReported) {
    Recorder rec;
    HttpServer first(rec.Handler(), TestOptions());
    first.Start(0);
    HttpServer second(rec.Handler(), TestOptions());
    try {
        second.Start(first.port());
        FAIL() << "a port in use was accepted";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use);
        EXPECT_NE(std::string(e.what()).find("port " + std::to_string(first.port())),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(second.active());
    EXPECT_EQ(second.port(), 0);
    EXPECT_THROW(first.Start(0), std::logic_error);

    auto options = TestOptions();
    options.bindAddress = "not-an-address";
    HttpServer third(rec.Handler(), options);
    EXPECT_THROW(third.Start(0), std::system_error);
}

TEST(HttpServer, StopShutsOpenConnectionsAndJoinsEveryThread) {
    std::mutex m;
    std::condition_variable cv;
    bool inHandler = false;
    std::atomic<int> finishedHandlers{0};
    auto options = TestOptions();
    // Stop must not wait for a time-out: none comes within the waits below.
    options.readTimeout = 10 * kHang;
    options.headerTimeout = 10 * kHang;
    options.keepAliveTimeout = 10 * kHang;
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.body == "slow") {
                {
                    std::lock_guard lock(m);
                    inHandler = true;
                }
                cv.notify_all();
                std::this_thread::sleep_for(200ms);
            }
            res.content = "done";
            ++finishedHandlers;
        },
        options);
    server.Start(0);
    const std::uint16_t port = server.port();

    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        idle.back()->Send(Post("x"));
        EXPECT_EQ(idle.back()->ReadResponse().body, "done");
    }
    Client partial(port);
    partial.Send("POST / HTTP/1.1\r\nHost: t\r\n"); // header not finished
    Client busy(port);
    busy.Send(Post("slow"));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kHang, [&] { return inHandler; }));
    }

    auto start = Clock::now();
    server.Stop();
    EXPECT_LT(Clock::now() - start, kHang);
    EXPECT_FALSE(server.active());
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_EQ(finishedHandlers, 4); // the running handler was waited for
    for (auto& c : idle)
        EXPECT_TRUE(c->ClosedWithin());
    EXPECT_TRUE(partial.ClosedWithin());
    EXPECT_TRUE(busy.ClosedWithin());
    server.Stop(); // a second Stop does nothing

    // The listener is gone, and the server can start again.
    EXPECT_THROW(Client{port}, std::runtime_error);
    server.Start(0);
    Client again(server.port());
    again.Send(Post("x"));
    EXPECT_EQ(again.ReadResponse().body, "done");
}

TEST(HttpServer, ResponseHeadersNeverCarryLineBreaks) {
    HttpServer server(
        [](const HttpRequest&, HttpResponse& res) {
            res.AddCustomHeader("status", "error");
            res.AddCustomHeader("error", "bad\r\nInjected: yes\r\n\r\n<html>");
            res.AddCustomHeader("lf", std::string("a\nb\rc\0d", 7));
            res.AddCustomHeader("Bad Name", "x");
            res.AddCustomHeader("Bad\r\nName", "x");
            res.AddCustomHeader("Content-Length", "5");
            res.AddCustomHeader("Connection", "close");
            res.contentType = "text/plain\r\nX-Evil: 1";
            res.content = "body";
        },
        TestOptions());
    server.Start(0);
    Client c(server.port());
    c.Send(Post(""));
    auto r = c.ReadResponse();
    EXPECT_EQ(r.body, "body");
    EXPECT_NE(r.head.find("\r\nstatus: error\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nerror: bad Injected: yes <html>\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nlf: a b c d\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Type: text/plain X-Evil: 1; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_EQ(r.head.find("\r\nInjected"), std::string::npos);
    EXPECT_EQ(r.head.find("\r\nX-Evil"), std::string::npos);
    EXPECT_EQ(r.head.find("Name"), std::string::npos);
    EXPECT_EQ(r.head.find("Connection"), std::string::npos);
    EXPECT_EQ(r.head.find("Content-Length: 5"), std::string::npos);
    // Still framed correctly: the connection carries the next request.
    c.Send(Post(""));
    EXPECT_EQ(c.ReadResponse().body, "body");
}

TEST(HttpServer, FailingHandlerGets500AndTheConnectionSurvives) {
    HttpServer server(
        [](const HttpRequest& req, HttpResponse& res) {
            if (req.body == "throw")
                throw std::runtime_error("boom");
            if (req.body == "int")
                throw 42;
            if (req.body == "status")
                res.status = 1234;
            res.content = "fine";
        },
        TestOptions());
    server.Start(0);
    Client c(server.port());
    for (const char* body : {"throw", "int", "status"}) {
        SCOPED_TRACE(body);
        c.Send(Post(body));
        auto r = c.ReadResponse();
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "Internal server error.");
        c.Send(Post("ok"));
        EXPECT_EQ(c.ReadResponse().body, "fine");
    }
}

TEST(HttpServer, MalformedRequestsGetAClearErrorAndAClose) {
    Recorder rec;
    auto options = TestOptions();
    options.maxHeaderSize = 1024;
    HttpServer server(rec.Handler(), options);
    server.Start(0);
    const std::pair<std::string, int> cases[] = {
        {"NOT HTTP AT ALL\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nBad Header: x\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& [request, status] : cases) {
        SCOPED_TRACE(request.substr(0, 40));
        Client c(server.port());
        c.Send(request);
        EXPECT_EQ(c.ReadResponse().status, status);
        EXPECT_TRUE(c.ClosedWithin());
    }
    EXPECT_EQ(rec.count(), 0u);
}

// Gives `size` bytes of a pattern, `step` at most at a time; fails after
// `failAt` bytes when that is less.
class PatternProducer final : public HttpBodyProducer {
public:
    PatternProducer(std::uint64_t size, std::uint64_t failAt = UINT64_MAX)
        : size_(size), failAt_(failAt) {}
    std::uint64_t size() const override { return size_; }
    void Produce(std::string& out, std::size_t maxBytes) override {
        if (made_ >= failAt_)
            throw std::runtime_error("the source went away");
        const std::size_t n = std::min<std::size_t>(maxBytes, 100000);
        for (std::size_t i = 0; i < n; ++i)
            out += Byte(made_++);
    }
    static char Byte(std::uint64_t at) { return static_cast<char>('A' + at % 23); }

private:
    std::uint64_t size_;
    std::uint64_t failAt_;
    std::uint64_t made_ = 0;
};

std::string Pattern(std::uint64_t size) {
    std::string out;
    for (std::uint64_t i = 0; i < size; ++i)
        out += PatternProducer::Byte(i);
    return out;
}

// Content-Length is the whole body's, and the bytes of ready, shared and
// produced segments are all sent in order, also to a client that takes them
// slowly; HEAD gets the length and no body.
TEST(HttpServer, ProducedBodiesAreSentWholeWithTheirLength) {
    static constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 17;
    const auto shared = std::make_shared<const std::string>(Pattern(2 * 1024 * 1024 + 5));
    HttpServer server(
        [shared](const HttpRequest&, HttpResponse& res) {
            res.content = "<";
            res.segments.push_back({"[", nullptr});
            res.segments.push_back({"", nullptr, shared});
            res.segments.push_back({"", std::make_shared<PatternProducer>(kSize)});
            res.segments.push_back({"", std::make_shared<PatternProducer>(0)});
            res.segments.push_back({"", nullptr, std::make_shared<const std::string>()});
            res.segments.push_back({"]", nullptr});
            res.segments.push_back({"", nullptr, std::make_shared<const std::string>(">")});
        },
        TestOptions());
    server.Start(0);
    const std::string expected = "<[" + *shared + Pattern(kSize) + "]>";
    {
        Client c(server.port());
        c.Send(Post("x") + Post("y"));
        // The client waits before reading: the server writes as it can.
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 2; ++i) {
            const auto r = c.ReadResponse();
            EXPECT_EQ(r.status, 200);
            EXPECT_NE(r.head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
                      std::string::npos);
            EXPECT_TRUE(r.body == expected);
        }
    }
    Client c(server.port());
    c.Send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n");
    const std::string head =
        c.ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
              std::string::npos);
    c.Send(Post("z", "Connection: close\r\n"));
    EXPECT_TRUE(c.ClosedWithin());
    // Nothing followed the HEAD reply's head but the next reply.
    const std::string all = c.pending();
    EXPECT_EQ(all.compare(head.find("\r\n\r\n") + 4, 15, "HTTP/1.1 200 OK"), 0);
}

// A producer that fails part of the way closes the connection: the client
// sees fewer bytes than announced, never a body that looks complete.
TEST(HttpServer, AProducerThatFailsClosesTheConnection) {
    static constexpr std::uint64_t kSize = 2 * 1024 * 1024;
    HttpServer server(
        [](const HttpRequest&, HttpResponse& res) {
            res.segments.push_back({"", std::make_shared<PatternProducer>(kSize, kSize / 2)});
        },
        TestOptions());
    server.Start(0);
    Client c(server.port());
    c.Send(Post("x"));
    EXPECT_TRUE(c.ClosedWithin());
    const std::string all = c.pending();
    const std::size_t headEnd = all.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(all.find("Content-Length: " + std::to_string(kSize)), std::string::npos);
    EXPECT_LT(all.size() - headEnd - 4, kSize);
}

// A client that stops taking a produced reply is cut off (reset) once it
// has fallen below the minimum rate over the rate window, long before the
// whole reply would have gone at that rate; it holds no more than a piece
// of the reply meanwhile.
TEST(HttpServer, AReaderThatStopsTakingItsReplyIsCut) {
    static constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
    HttpServerOptions options = TestOptions();
    options.minBodyBytesPerSecond = 100000;
    // Longer than a reader at full speed pauses, however busy the machine.
    options.bodyRateWindow = 2s;
    HttpServer server(
        [](const HttpRequest&, HttpResponse& res) {
            res.segments.push_back({"", std::make_shared<PatternProducer>(kSize)});
        },
        options);
    server.Start(0);
    Client c(server.port());
    c.Send(Post("x"));
    const std::string some =
        c.ReadUntil([](const std::string& s) { return s.size() >= 1000000; }, 30000ms);
    ASSERT_GE(some.size(), 1000000u);
    EXPECT_TRUE(c.DroppedWithin(60000ms));
    EXPECT_TRUE(WaitFor([&] { return server.connectionCount() == 0; }, 30000ms));
}

// Replies held whole take room in the reply budget while they are written:
// an address holds at most a share of it beside its first reply; what does
// not fit gets 503 at once, and the room is free again once the reply went.
TEST(HttpServer, RepliesHeldWholeShareTheReplyBudget) {
    HttpServerOptions options = TestOptions();
    // Larger than what the sockets' buffers take at once.
    options.replyBudget = 64 * 1024 * 1024; // a share of 16 MiB
    const std::string large(16 * 1024 * 1024, 'r');
    HttpServer server(
        [&large](const HttpRequest& req, HttpResponse& res) {
            res.content = req.body == "small" ? "s" : large;
        },
        options);
    server.Start(0);
    // Takes the head only: the rest waits for it in the server.
    Client holder(server.port());
    holder.Send(Post("large"));
    holder.ReadUntil([](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    Client other(server.port());
    other.Send(Post("large"));
    auto refused = other.ReadResponse();
    ASSERT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "The server is busy sending other replies; try again later.");
    other.Send(Post("small"));
    EXPECT_EQ(other.ReadResponse().body, "s");

    EXPECT_TRUE(holder.ReadResponse().body == large);
    EXPECT_TRUE(WaitFor([&] {
        Client again(server.port());
        again.Send(Post("large"));
        return again.ReadResponse().status == 200;
    }));
}

// A body over the threshold reaches the handler as a file; one whose client
// stops half-way leaves no file behind.
TEST(HttpServer, LargeBodiesReachTheHandlerSpooled) {
    char folderTemplate[] = "/tmp/ferro_spool_XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    HttpServerOptions options = TestOptions();
    options.spoolThreshold = 1000;
    options.spoolFolder = folder;
    std::atomic<int> spooled{0};
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.spooledBody)
                ++spooled;
            res.content = "echo:" + req.BodyBytes();
        },
        options);
    server.Start(0);
    const std::string body = Pattern(300000);
    {
        Client c(server.port());
        c.Send(Post(body) + Post("small"));
        EXPECT_TRUE(c.ReadResponse().body == "echo:" + body);
        EXPECT_EQ(c.ReadResponse().body, "echo:small");
        EXPECT_EQ(spooled, 1);
    }
    {
        Client c(server.port());
        c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 300000\r\n\r\n" +
               body.substr(0, 150000));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(WaitFor([&] { return server.connectionCount() == 0; }));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(spooled, 1);
    server.Stop();
    std::filesystem::remove_all(folder);
}

// A spooled body takes disk room in steps as it arrives and no memory room,
// so bodies held in memory pass beside it; a new spooled body waits for
// disk room and gets 503 when none frees up in time.
TEST(HttpServer, SpooledBodiesTakeDiskRoomNotMemory) {
    char folderTemplate[] = "/tmp/ferro_spool_XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    HttpServerOptions options = TestOptions();
    options.headerTimeout = 500ms;
    // The slow body waits on the others: no time-out of its own may cut it.
    options.readTimeout = 10 * kHang;
    options.bodyRateWindow = 10 * kHang;
    options.spoolThreshold = 32768;
    options.spoolFolder = folder;
    options.bodyBudget = 40000;
    options.spoolBudget = 49152;
    std::atomic<std::uint64_t> spooledSize{0};
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.spooledBody)
                spooledSize = req.spooledBody->size();
            res.content = "size:" + std::to_string(req.BodyBytes().size());
        },
        options);
    server.Start(0);
    const auto head = [](std::size_t size, std::string_view extra = "") {
        return "POST / HTTP/1.1\r\nHost: t\r\n" + std::string(extra) +
               "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    };

    // Announces the whole memory budget and takes its time.
    Client slow(server.port());
    slow.Send(head(40000, "Expect: 100-continue\r\n"));
    ASSERT_EQ(slow.ReadResponse().status, 100);
    slow.Send(std::string(1000, 'a'));

    Client inMemory(server.port());
    inMemory.Send(head(20000) + std::string(20000, 'b'));
    EXPECT_EQ(inMemory.ReadResponse().body, "size:20000");

    Client waits(server.port());
    waits.Send(head(40000));
    const auto refused = waits.ReadResponse();
    EXPECT_EQ(refused.status, 503);

    slow.Send(std::string(39000, 'a'));
    EXPECT_EQ(slow.ReadResponse().body, "size:40000");
    EXPECT_EQ(spooledSize, 40000u);
    Client next(server.port());
    next.Send(head(40000) + std::string(40000, 'c'));
    EXPECT_EQ(next.ReadResponse().body, "size:40000");

    // A chunked body that outgrows the disk room on its way.
    Client chunked(server.port());
    chunked.Send("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "8000\r\n" + std::string(0x8000, 'd') + "\r\n";
    for (int i = 0; i < 3 && chunked.TrySend(chunk); ++i) {
    }
    chunked.TrySend("0\r\n\r\n");
    EXPECT_EQ(chunked.ReadResponse().status, 503);
    server.Stop();
    std::filesystem::remove_all(folder);
}

// Bodies in memory take room as their bytes arrive; one that needs more
// than is free stops being read until it gets it. Two that each hold half
// of the budget and need more do not wait for each other for ever: the
// first to give up (503) frees its room, and the other one completes.
TEST(HttpServer, BodiesThatNeedEachOthersRoomDoNotWaitForEver) {
    HttpServerOptions options = TestOptions();
    options.headerTimeout = 500ms;
    options.bodyBudget = 65536;
    HttpServer server(
        [](const HttpRequest& req, HttpResponse& res) {
            res.content = "size:" + std::to_string(req.body.size());
        },
        options);
    server.Start(0);
    const std::string head = "POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                             "Content-Length: 40000\r\n\r\n";
    // Each gets room for its first 32 KiB: the budget is full.
    Client first(server.port());
    first.Send(head);
    ASSERT_EQ(first.ReadResponse().status, 100);
    Client second(server.port());
    second.Send(head);
    ASSERT_EQ(second.ReadResponse().status, 100);
    first.Send(std::string(40000, 'a'));
    second.Send(std::string(40000, 'b'));
    const int statuses[] = {first.ReadResponse().status, second.ReadResponse().status};
    EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 503), 1);
    EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 200), 1);
    // Room is free again.
    Client next(server.port());
    next.Send(Post(std::string(40000, 'c')));
    EXPECT_EQ(next.ReadResponse().body, "size:40000");
    server.Stop();
}

// A flag that threads wait for.
class Signal {
public:
    void Give() {
        {
            const std::lock_guard lock(mutex_);
            given_ = true;
        }
        changed_.notify_all();
    }
    // Whether it was given within the limit.
    bool WaitFor(std::chrono::milliseconds limit = kHang) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return given_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool given_ = false;
};

// A handler that begins long work no longer holds a worker: with a single
// worker, other connections' requests are answered meanwhile. Its
// cancellation (the same for every call) is given when its client closes the
// connection, not when the client sends its next request; handlers run
// inline or outside a server get one that is never given.
TEST(HttpServer, LongWorkLeavesTheWorkersToOthersAndEndsWithItsClient) {
    EXPECT_FALSE(BeginLongWork()->cancelled());
    HttpServerOptions options = TestOptions();
    options.workerThreads = 1;
    options.runsInline = [](const HttpRequest& req) { return req.body == "inline"; };
    Signal started;
    Signal cancelled;
    Signal release;
    std::atomic<int> sameCancellation{0};
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.body == "long" || req.body == "released") {
                const std::shared_ptr<Cancellation> cancellation = BeginLongWork();
                if (BeginLongWork() == cancellation)
                    ++sameCancellation;
                const auto subscription = cancellation->OnCancel([&] { cancelled.Give(); });
                started.Give();
                if (req.body == "long")
                    cancelled.WaitFor();
                else
                    release.WaitFor();
                res.content = cancellation->cancelled() ? "cancelled" : "done";
                return;
            }
            if (req.body == "inline") {
                res.content = BeginLongWork()->cancelled() ? "?" : "inline";
                return;
            }
            res.content = "echo:" + req.body;
        },
        options);
    server.Start(0);

    // The next request of a long one's client does not end it.
    Client pipelining(server.port());
    pipelining.Send(Post("released"));
    ASSERT_TRUE(started.WaitFor());
    pipelining.Send(Post("next"));

    auto gone = std::make_unique<Client>(server.port());
    gone->Send(Post("long"));
    Client other(server.port());
    other.Send(Post("checkin") + Post("inline"));
    EXPECT_EQ(other.ReadResponse().body, "echo:checkin");
    EXPECT_EQ(other.ReadResponse().body, "inline");

    gone.reset();
    EXPECT_TRUE(cancelled.WaitFor());
    release.Give();
    EXPECT_EQ(pipelining.ReadResponse().body, "done");
    EXPECT_EQ(pipelining.ReadResponse().body, "echo:next");
    EXPECT_EQ(sameCancellation, 2);
    // The cancelled request's connection has gone; the others stay.
    EXPECT_TRUE(WaitFor([&] { return server.connectionCount() == 2; }));
}

// A stop gives the cancellation of long work that runs, runs the requests
// queued for the workers and ends; each request that a handler answered
// (the long work the stop ended among them) has its reply, and the
// connections close after it.
TEST(HttpServer, StopEndsLongWorkAndTheQueuedRequests) {
    HttpServerOptions options = TestOptions();
    options.workerThreads = 1;
    Signal started;
    std::atomic<bool> longCancelled{false};
    std::atomic<int> slowStarted{0};
    std::atomic<int> slowDone{0};
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.body == "long") {
                const std::shared_ptr<Cancellation> cancellation = BeginLongWork();
                Signal ended;
                const auto subscription = cancellation->OnCancel([&] { ended.Give(); });
                started.Give();
                ended.WaitFor();
                longCancelled = cancellation->cancelled();
                res.content = "stopped";
                return;
            }
            ++slowStarted;
            std::this_thread::sleep_for(100ms);
            ++slowDone;
            res.content = "slow";
        },
        options);
    server.Start(0);
    Client longClient(server.port());
    longClient.Send(Post("long"));
    ASSERT_TRUE(started.WaitFor());
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<Client>(server.port()));
        slow.back()->Send(Post("slow"));
    }
    ASSERT_TRUE(WaitFor([&] { return slowStarted > 0; }));
    server.Stop();
    EXPECT_TRUE(longCancelled);
    EXPECT_EQ(slowDone.load(), slowStarted.load());
    EXPECT_EQ(server.connectionCount(), 0u);
    const Client::Response stopped = longClient.ReadResponse();
    EXPECT_EQ(stopped.body, "stopped");
    EXPECT_NE(stopped.head.find("Connection: close\r\n"), std::string::npos) << stopped.head;
    EXPECT_TRUE(longClient.ClosedWithin());
    // A request that came after the stop began is closed unanswered.
    int answered = 0;
    for (const auto& client : slow) {
        EXPECT_TRUE(client->ClosedWithin());
        if (!client->pending().empty()) {
            EXPECT_NE(client->pending().find("\r\n\r\nslow"), std::string::npos);
            ++answered;
        }
    }
    EXPECT_EQ(answered, slowDone.load());
}

// The stop waits only a moment for a reply that its client does not take.
TEST(HttpServer, StopDoesNotWaitForAClientThatDoesNotRead) {
    Signal started;
    Signal release;
    HttpServer server(
        [&](const HttpRequest&, HttpResponse& res) {
            started.Give();
            release.WaitFor();
            res.content.assign(16 << 20, 'x');
        },
        TestOptions());
    server.Start(0);
    Client client(server.port(), 4096);
    client.Send(Post("large"));
    ASSERT_TRUE(started.WaitFor());
    std::thread stop([&] { server.Stop(); });
    release.Give();
    const auto start = Clock::now();
    stop.join();
    // The client's time to take a reply would be a minute; the
    // stop waits two seconds.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(server.active());
}

// A stop that gives a handler's cancellation answers it whatever the moment:
// here the cancellation's call wakes the handler and then holds the stopping
// thread until the client has its reply or has given up on it. (The call
// stays subscribed after the handler returns, as work of another object
// may.) A reply held back behind the stopping thread would come only once
// the call lets go, after a minute: the client waits far less long.
TEST(HttpServer, StopAnswersWorkWhoseCancellationHoldsTheStoppingThread) {
    // A reply this small that has not come by then is held back.
    constexpr auto kReplyDue = 10s;
    Signal started;
    // Given on the stopping thread: it lives as long as the test.
    Signal ended;
    Signal settled;
    struct Held {
        std::shared_ptr<Cancellation> cancellation;
        std::unique_ptr<Cancellation::Subscription> subscription;
    } held;
    HttpServer server(
        [&](const HttpRequest&, HttpResponse& res) {
            held.cancellation = BeginLongWork();
            held.subscription = held.cancellation->OnCancel([&] {
                ended.Give();
                settled.WaitFor();
            });
            started.Give();
            ended.WaitFor();
            res.content = "stopped";
        },
        TestOptions());
    server.Start(0);
    Client client(server.port());
    client.Send(Post("long"));
    ASSERT_TRUE(started.WaitFor());
    std::thread stop([&] { server.Stop(); });
    const std::string received = client.ReadUntil(
        [](const std::string& s) { return s.find("\r\n\r\nstopped") != std::string::npos; },
        kReplyDue);
    settled.Give();
    stop.join();
    held.subscription.reset();
    EXPECT_NE(received.find("\r\n\r\nstopped"), std::string::npos) << received;
}

// The reply of work that the stop ended goes out whole, also one larger than
// the sockets hold, while its client reads it. (How fast the client reads is
// the machine's business: the stop's reply wait here is one only a hang
// reaches.)
TEST(HttpServer, StopLetsALargeReplyOfEndedWorkGoOutWhole) {
    constexpr std::size_t kSize = 8 << 20;
    Signal started;
    HttpServerOptions options = TestOptions();
    options.stopReplyWait = kHang;
    HttpServer server(
        [&](const HttpRequest&, HttpResponse& res) {
            const std::shared_ptr<Cancellation> cancellation = BeginLongWork();
            Signal ended;
            const auto subscription = cancellation->OnCancel([&] { ended.Give(); });
            started.Give();
            ended.WaitFor();
            res.content.assign(kSize, 'x');
        },
        options);
    server.Start(0);
    Client client(server.port(), 64 * 1024);
    client.Send(Post("long"));
    ASSERT_TRUE(started.WaitFor());
    std::thread stop([&] { server.Stop(); });
    Client::Response reply;
    try {
        reply = client.ReadResponse();
    } catch (const std::runtime_error&) {
        // Cut short: the size below tells.
    }
    stop.join();
    EXPECT_EQ(reply.body.size(), kSize) << "received " << client.pending().size() << " bytes";
    EXPECT_EQ(reply.body.find_first_not_of('x'), std::string::npos);
}

// A reply counted for the stop whose client closed (or reset) its
// connection before the handler returned is no longer waited for: the stop
// ends long before its reply wait of a minute. Every handler returns after
// the stop has begun, so every reply is counted, both small (sent from the
// worker) and large (written by the I/O thread), with and without long work
// (which sees its client go first).
TEST(HttpServer, StopDoesNotWaitForRepliesWhoseClientsWent) {
    struct Case {
        bool longWork;
        bool reset;
        bool large;
    };
    const std::vector<Case> cases = {
        {false, false, false}, {false, false, true}, {false, true, false}, {false, true, true},
        {true, false, false},  {true, false, true},  {true, true, false},  {true, true, true},
    };
    HttpServerOptions options = TestOptions();
    options.workerThreads = 8; // more than the handlers that hold one
    options.stopReplyWait = kHang;
    Signal stopGiven;
    std::atomic<int> running{0};
    std::atomic<int> sawClientGo{0};
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.body == "sentinel") {
                // Its client stays: only the stop gives its cancellation.
                const std::shared_ptr<Cancellation> cancellation = BeginLongWork();
                const auto subscription = cancellation->OnCancel([&] { stopGiven.Give(); });
                ++running;
                stopGiven.WaitFor();
                return;
            }
            const Case& c = cases.at(std::stoul(req.body));
            std::shared_ptr<Cancellation> cancellation;
            std::unique_ptr<Cancellation::Subscription> subscription;
            if (c.longWork) {
                cancellation = BeginLongWork();
                subscription = cancellation->OnCancel([&] { ++sawClientGo; });
            }
            ++running;
            stopGiven.WaitFor();
            res.content.assign(c.large ? 1 << 20 : 16, 'x');
        },
        options);
    server.Start(0);
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->Send(Post(std::to_string(i)));
    }
    Client sentinel(server.port());
    sentinel.Send(Post("sentinel"));
    ASSERT_TRUE(WaitFor([&] { return running == static_cast<int>(cases.size()) + 1; }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].reset)
            clients[i]->ResetOnClose();
        clients[i]->Close();
    }
    const auto longWork =
        std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.longWork; });
    ASSERT_TRUE(WaitFor([&] { return sawClientGo == longWork; }));
    const auto start = Clock::now();
    server.Stop();
    EXPECT_LT(Clock::now() - start, 10s);
}

// Replies that their clients took no longer count: a stop with keep-alive
// connections that wait for their next request ends long before its reply
// wait of a minute.
TEST(HttpServer, StopWithIdleConnectionsEndsWithoutTheReplyWait) {
    HttpServerOptions options = TestOptions();
    options.stopReplyWait = kHang;
    HttpServer server(
        [](const HttpRequest& req, HttpResponse& res) {
            res.content = req.body == "large" ? std::string(256 * 1024, 'x') : "done";
        },
        options);
    server.Start(0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        // A large reply is written by the I/O thread, a small one may go
        // from the worker.
        clients.back()->Send(Post(i % 2 == 0 ? "small" : "large"));
        EXPECT_EQ(clients.back()->ReadResponse().body.size(), i % 2 == 0 ? 4u : 256u * 1024);
    }
    const auto start = Clock::now();
    server.Stop();
    EXPECT_LT(Clock::now() - start, 10s);
    for (auto& c : clients)
        EXPECT_TRUE(c->ClosedWithin());
}

// Gives the pattern as PatternProducer does, but before the byte at
// `stallAt` tells `stalled` and waits for `release`: the server's own stall
// (a slow disk, a busy machine), for as long as the test wants.
class StallingProducer final : public HttpBodyProducer {
public:
    StallingProducer(std::uint64_t size, std::uint64_t stallAt, Signal& stalled, Signal& release)
        : pattern_(size), stallAt_(stallAt), stalled_(stalled), release_(release) {}
    std::uint64_t size() const override { return pattern_.size(); }
    void Produce(std::string& out, std::size_t maxBytes) override {
        if (made_ == stallAt_) {
            stalled_.Give();
            release_.WaitFor();
        }
        if (made_ < stallAt_)
            maxBytes =
                static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, stallAt_ - made_));
        const std::size_t before = out.size();
        pattern_.Produce(out, maxBytes);
        made_ += out.size() - before;
    }

private:
    PatternProducer pattern_;
    std::uint64_t stallAt_;
    Signal& stalled_;
    Signal& release_;
    std::uint64_t made_ = 0;
};

// The rate that a reply's reader must keep counts only the time when there
// is something to take. The reader takes its reply at four times the
// minimum rate and makes up for its own pauses, so it keeps that rate over
// every window of two seconds unless the machine stops it for most of one.
// The server stalls for three windows with nothing to send, and makes the
// rest of the reply while every worker is busy. Were the stall counted, the
// reader would be cut: over the stall, in which it takes nothing, or over
// the first window after it, in which it takes far less than the minimum
// rate for the stall and that window.
TEST(HttpServer, ProducedRepliesAreNotCutForTheServersOwnStalls) {
    static constexpr std::uint64_t kRate = 1 << 20;
    static constexpr auto kWindow = 2s;
    // Beyond what the server's send buffer (up to 4 MiB) and the reader's
    // receive buffer hold: the reader is measured before the stall too.
    static constexpr std::uint64_t kStallAt = 8 << 20;
    static constexpr std::uint64_t kSize = 16 << 20;
    Signal stalled;
    Signal release;
    Signal workersFree;
    std::atomic<unsigned> busy{0};
    HttpServerOptions options = TestOptions();
    options.workerThreads = 2;
    options.minBodyBytesPerSecond = kRate;
    options.bodyRateWindow = kWindow;
    HttpServer server(
        [&](const HttpRequest& req, HttpResponse& res) {
            if (req.body == "busy") {
                ++busy;
                workersFree.WaitFor();
                return;
            }
            res.segments.push_back(
                {"", std::make_shared<StallingProducer>(kSize, kStallAt, stalled, release)});
        },
        options);
    server.Start(0);

    // A small receive buffer: what the reader takes is what it reads.
    Client reader(server.port(), 65536);
    reader.Send(Post("reply"));
    const std::string head = reader.ReadUntil(
        [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; });
    ASSERT_NE(head.find("\r\n\r\n"), std::string::npos);
    std::atomic<std::uint64_t> received{0}; // bytes of the body, each checked
    std::atomic<bool> intact{true};
    std::atomic<bool> ended{false};
    std::jthread reading([&, skip = head.find("\r\n\r\n") + 4]() mutable {
        reader.ReadPaced(4 * kRate, [&](std::string_view bytes) {
            const std::size_t headBytes = std::min(skip, bytes.size());
            skip -= headBytes;
            bytes.remove_prefix(headBytes);
            std::uint64_t at = received;
            for (const char c : bytes)
                if (at >= kSize || c != PatternProducer::Byte(at++))
                    intact = false;
            received = at;
            return intact && at < kSize;
        });
        ended = true;
    });
    // Whatever fails, nothing in the server waits for the test any longer.
    struct ReleaseAtEnd {
        Signal& release;
        Signal& workersFree;
        ~ReleaseAtEnd() {
            release.Give();
            workersFree.Give();
        }
    } releaseAtEnd{release, workersFree};

    std::vector<std::unique_ptr<Client>> busyClients;
    for (unsigned i = 0; i < options.workerThreads; ++i) {
        busyClients.push_back(std::make_unique<Client>(server.port()));
        busyClients.back()->Send(Post("busy"));
    }
    ASSERT_TRUE(WaitFor([&] { return busy == options.workerThreads; }));
    ASSERT_TRUE(stalled.WaitFor());
    ASSERT_TRUE(WaitFor([&] { return received == kStallAt || ended; }));
    ASSERT_EQ(received, kStallAt);
    // The stall: nothing to take for three windows.
    WaitFor([&] { return ended.load(); }, 3 * kWindow);
    release.Give();
    reading.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(received, kSize);
    workersFree.Give();
    for (auto& c : busyClients)
        EXPECT_EQ(c->ReadResponse().status, 200);
}

// The bytes of the spooled bodies of this process in `folder` (unnamed
// files, open and deleted).
std::uint64_t SpooledBytes(const std::string& folder) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(folder, 0) != 0)
            continue;
        const auto size = std::filesystem::file_size(entry.path(), ec);
        if (!ec)
            bytes += size;
    }
    return bytes;
}

// A stop while bodies from many addresses wait for spool room ends cleanly:
// no waiting body outlives the server's I/O.
TEST(HttpServer, StopWhileBodiesWaitForSpoolRoom) {
    char folderTemplate[] = "/tmp/ferro_spool_XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    HttpServerOptions options = TestOptions();
    options.spoolThreshold = 64 * 1024;
    options.spoolBudget = 512 * 1024;
    options.spoolFolder = folder;
    {
        HttpServer server(
            [](const HttpRequest& req, HttpResponse& res) {
                res.content = "size:" + std::to_string(req.BodyBytes().size());
            },
            options);
        server.Start(0);
        // Each client sends what the server takes of the first 256 KiB of a
        // body of 400 KiB, until the room is taken: the rest wait for more.
        // (Whole steps of room: a body whose client has sent all it will
        // fills the room it holds, so the spooled bytes reach the budget.)
        constexpr int kClients = 12;
        const std::string begun = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 409600\r\n\r\n" +
                                  std::string(256 * 1024, 'b');
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::size_t> sent(kClients, 0);
        for (int i = 0; i < kClients; ++i) {
            const std::string source = "127.0.0." + std::to_string(2 + i);
            clients.push_back(std::make_unique<Client>(server.port(), 0, source.c_str()));
        }
        EXPECT_TRUE(WaitFor([&] {
            for (int i = 0; i < kClients; ++i)
                sent[i] += clients[i]->SendSome(std::string_view(begun).substr(sent[i]));
            return SpooledBytes(folder) >= options.spoolBudget;
        }));
        server.Stop();
        EXPECT_EQ(server.connectionCount(), 0u);
        for (auto& c : clients)
            ASSERT_TRUE(c->ClosedWithin());
    }
    EXPECT_EQ(SpooledBytes(folder), 0u);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace ferro

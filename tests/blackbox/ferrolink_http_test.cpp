// The HTTP front door of the real Ferrolink binary: message framing,
// deadlines, connection limits, the body budget, IPv6 and failures that
// cannot even be logged.
#include "ferrolink_harness.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kPing = R"({"cmd":"ping"})";
const std::string kPong = R"({"ok":"1","error":""})";

// A raw client on the loopback address, IPv4 or IPv6, that sees every byte
// and notices when the server closes. `source`: the IPv4 loopback address it
// connects from (127.0.0.x, each a client address of its own), by default
// the system's choice.
class RawClient {
public:
    RawClient(std::uint16_t port, bool ipv6 = false, const char* source = nullptr) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (ipv6 || ::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd_);
                throw std::runtime_error("bind");
            }
        }
        int rc;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr = in6addr_loopback;
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (rc != 0) {
            ::close(fd_);
            throw std::runtime_error("connect");
        }
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Send(std::string_view data) { return SendAll(fd_, data); }

    // Sends what the socket takes at once of `data`; returns how much.
    std::size_t SendSome(std::string_view data) {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // One whole response (framed by Content-Length); nullopt when the
    // connection closes first or nothing complete arrives in time (by
    // default a minute, which only a hang takes).
    std::optional<HttpReply> Read(std::chrono::milliseconds limit = 60s) {
        const auto until = Clock::now() + limit;
        for (;;) {
            if (auto reply = TakeResponse())
                return reply;
            if (closed_ || !Fill(until))
                return std::nullopt;
        }
    }

    // Whether the server closes the connection within the limit; what
    // arrives meanwhile is kept.
    bool ClosedWithin(std::chrono::milliseconds limit = 60s) {
        const auto until = Clock::now() + limit;
        while (!closed_ && Fill(until)) {
        }
        return closed_;
    }

    const std::string& pending() const { return pending_; }

private:
    // Reads what arrives until `until`; false on a time-out or the close.
    bool Fill(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    std::optional<HttpReply> TakeResponse() {
        const std::size_t headEnd = pending_.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return std::nullopt;
        HttpReply reply;
        std::size_t lineEnd = pending_.find("\r\n");
        reply.statusLine = pending_.substr(0, lineEnd);
        reply.status = std::stoi(reply.statusLine.substr(9, 3));
        std::size_t pos = lineEnd + 2;
        while (pos < headEnd) {
            lineEnd = pending_.find("\r\n", pos);
            const std::string line = pending_.substr(pos, lineEnd - pos);
            const std::size_t colon = line.find(':');
            reply.headers.emplace_back(line.substr(0, colon),
                                       line.substr(line.find_first_not_of(' ', colon + 1)));
            pos = lineEnd + 2;
        }
        const std::size_t length = std::stoul(reply.Header("Content-Length").value_or("0"));
        if (pending_.size() < headEnd + 4 + length)
            return std::nullopt;
        reply.body = pending_.substr(headEnd + 4, length);
        pending_.erase(0, headEnd + 4 + length);
        return reply;
    }

    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};

std::string PingRequest(std::string_view extraHeaders = "Host: x\r\n") {
    return "POST / HTTP/1.1\r\n" + std::string(extraHeaders) +
           "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
}

::testing::AssertionResult PingAnswered(std::uint16_t port, bool ipv6 = false) {
    RawClient client(port, ipv6);
    client.Send(PingRequest());
    const auto reply = client.Read();
    if (reply && reply->status == 200 && reply->body == kPong)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ping not answered: " << client.pending()
                                         << (reply ? reply->body : std::string("(nothing)"));
}

// Each raw request with the status it gets and whether the connection
// stays open for a next request.
TEST(FerrolinkHttp, FramingByTheStandard) {
    FerrolinkProcess server;
    const std::string ping = kPing;
    const std::string length = std::to_string(ping.size());
    const struct {
        const char* what;
        std::string request;
        int status;
        bool staysOpen;
    } cases[] = {
        {"plain ping", PingRequest(), 200, true},
        {"chunked ping",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\ne\r\n" + ping +
             "\r\n0\r\n\r\n",
         200, true},
        {"codings are case-blind",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\ne\r\n" + ping +
             "\r\n0\r\n\r\n",
         200, true},
        {"HTTP/1.0 closes", "POST / HTTP/1.0\r\nContent-Length: " + length + "\r\n\r\n" + ping, 200,
         false},
        {"HTTP/1.0 keep-alive",
         "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: " + length + "\r\n\r\n" +
             ping,
         200, true},
        {"empty Host", PingRequest("Host:\r\n"), 200, true},
        {"Host with port", PingRequest("Host: [::1]:8060\r\n"), 200, true},
        // A smuggled request behind a coding that is not a final chunked.
        {"chunked, gzip",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + PingRequest(),
         400, false},
        {"gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + PingRequest(),
         400, false},
        {"identity",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + PingRequest(), 400,
         false},
        {"xchunked",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + PingRequest(), 400,
         false},
        {"gzip, chunked",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400,
         false},
        {"chunked twice",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0\r\n\r\n",
         400, false},
        {"Transfer-Encoding and Content-Length",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: " + length +
             "\r\n\r\n" + ping,
         400, false},
        {"Content-Length and Transfer-Encoding",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + length +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + ping,
         400, false},
        {"gzip and Content-Length",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: " + length +
             "\r\n\r\n" + ping,
         400, false},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400, false},
        {"Content-Length not a number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n",
         400, false},
        {"negative Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400,
         false},
        {"conflicting Content-Length list",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 14, 15\r\n\r\n" + ping + " ", 400, false},
        {"conflicting Content-Length lines",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 14\r\nContent-Length: 15\r\n\r\n" + ping +
             " ",
         400, false},
        {"no Host", "POST / HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n" + ping, 400, false},
        {"two Hosts", PingRequest("Host: x\r\nHost: y\r\n"), 400, false},
        {"invalid Host", PingRequest("Host: a b\r\n"), 400, false},
        {"HTTP/2.0", "POST / HTTP/2.0\r\nHost: x\r\nContent-Length: " + length + "\r\n\r\n" + ping,
         505, false},
        {"not HTTP", "HELLO\r\n\r\n", 400, false},
        {"empty lines before the request", "\r\n\n" + PingRequest(), 200, true},
        {"HTTP/1.2 served as HTTP/1.1",
         "POST / HTTP/1.2\r\nHost: x\r\nContent-Length: " + length + "\r\n\r\n" + ping, 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(server.port());
        client.Send(c.request);
        const auto reply = client.Read();
        ASSERT_TRUE(reply) << client.pending();
        EXPECT_EQ(reply->status, c.status) << reply->body;
        EXPECT_TRUE(reply->Header("Date")) << "every reply carries Date";
        if (c.request.find(" HTTP/1.2\r\n") != std::string::npos) {
            EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
        }
        if (c.staysOpen) {
            client.Send(PingRequest());
            const auto next = client.Read();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->body, kPong);
        } else {
            // Closed, and nothing hidden in the request was answered.
            EXPECT_TRUE(client.ClosedWithin());
            EXPECT_EQ(client.pending(), "");
        }
    }
    EXPECT_EQ(server.RequestLog(), "");
}

// The server's peak of resident memory in KiB.
std::size_t PeakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

// A chunk line, trailer fields or empty lines that never end are refused
// once they pass the header limit (64 KiB): the server does not hold what
// follows.
TEST(FerrolinkHttp, EndlessFramingIsRefusedAtTheHeaderLimit) {
    FerrolinkProcess server;
    const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* what;
        std::string start;
        std::string endless;
        int status;
    } cases[] = {
        {"chunk extension", chunked + "1;x=", "a", 400},
        {"chunk size of zeros", chunked + "0", "0", 400},
        {"trailer", chunked + "0\r\nX: ", "a", 431},
        {"empty lines", "", "\r\n", 431},
    };
    const std::size_t peakBefore = PeakMemoryKiB(server.pid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(server.port());
        ASSERT_TRUE(client.Send(c.start));
        std::string piece;
        while (piece.size() < 65536)
            piece += c.endless;
        std::optional<HttpReply> reply;
        for (std::size_t sent = 0; sent < 16 * 1048576 && !reply; sent += piece.size()) {
            if (!client.Send(piece))
                break;
            reply = client.Read(1ms);
        }
        if (!reply)
            reply = client.Read();
        ASSERT_TRUE(reply) << client.pending();
        EXPECT_EQ(reply->status, c.status) << reply->body;
        EXPECT_EQ(reply->Header("Connection"), "close");
    }
    // Each connection held at most about the limit.
    EXPECT_LT(PeakMemoryKiB(server.pid()) - peakBefore, 8192u);
    EXPECT_TRUE(PingAnswered(server.port()));
}

TEST(FerrolinkHttp, SlowClientsAreCutOffWhileOthersAreServed) {
    FerrolinkProcess::Options options;
    options.settings = {"HeaderTimeoutSeconds=2", "ReadTimeoutSeconds=2",
                        "MinBodyBytesPerSecond=100000"};
    FerrolinkProcess server(options);

    RawClient slowHeader(server.port());
    RawClient slowBody(server.port());
    slowBody.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n{");
    const std::string header = PingRequest();
    const auto until = Clock::now() + 60s;
    bool headerCut = false;
    bool bodyCut = false;
    // Both trickle a byte at a time; another client is served meanwhile.
    for (std::size_t i = 0; Clock::now() < until && !(headerCut && bodyCut); ++i) {
        if (!headerCut)
            headerCut = !slowHeader.Send(header.substr(i % header.size(), 1)) ||
                        slowHeader.ClosedWithin(100ms);
        if (!bodyCut)
            bodyCut = !slowBody.Send(" ") || slowBody.ClosedWithin(100ms);
        EXPECT_TRUE(PingAnswered(server.port()));
    }
    EXPECT_TRUE(headerCut);
    EXPECT_TRUE(bodyCut);
    EXPECT_NE(slowHeader.pending().find(" 408 "), std::string::npos) << slowHeader.pending();
    EXPECT_NE(slowBody.pending().find(" 408 "), std::string::npos) << slowBody.pending();
}

TEST(FerrolinkHttp, ConnectionsPerAddressAreLimited) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxConnectionsPerAddress=3"};
    FerrolinkProcess server(options);

    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<RawClient>(server.port()));
        open.back()->Send(PingRequest());
        ASSERT_TRUE(open.back()->Read());
    }
    RawClient refused(server.port());
    refused.Send(PingRequest());
    const auto reply = refused.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_NE(reply->body.find("Too many connections from 127.0.0.1"), std::string::npos)
        << reply->body;
    EXPECT_TRUE(refused.ClosedWithin());

    // Another address is not affected.
    EXPECT_TRUE(PingAnswered(server.port(), true));

    // A place that frees up is taken again.
    open.pop_back();
    bool served = false;
    for (const auto until = Clock::now() + 60s; !served && Clock::now() < until;) {
        served = PingAnswered(server.port());
        if (!served)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served);
}

TEST(FerrolinkHttp, BodiesWaitForRoomInTheBudgetOrGet503) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxBodyMB=1", "BodyBudgetMB=1", "HeaderTimeoutSeconds=2",
                        "ReadTimeoutSeconds=60"};
    FerrolinkProcess server(options);
    const std::size_t size = 1048576;
    const std::string body = R"({"cmd":"ping","pad":")" + std::string(size - 23, 'x') + "\"}";
    ASSERT_EQ(body.size(), size);
    const std::string head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";

    const std::string askFirst = head.substr(0, head.size() - 2) + "Expect: 100-continue\r\n\r\n";

    // The first takes the whole budget with all but the last bytes of its
    // body: the server asks for the body once it has room for its start.
    RawClient first(server.port());
    first.Send(askFirst);
    const auto goOn = first.Read();
    ASSERT_TRUE(goOn);
    ASSERT_EQ(goOn->status, 100);
    first.Send(body.substr(0, size - 1000));
    // Another waits for room and gives up with 503 (while the server has not
    // yet taken the first's bytes, it finds room and is asked for its body).
    std::optional<HttpReply> refused;
    for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
        RawClient second(server.port());
        second.Send(askFirst);
        refused = second.Read();
        if (!refused || refused->status != 100)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // Small requests without a body still pass.
    EXPECT_TRUE(PingAnswered(server.port()));

    // The first completes; then the room is free for the next one.
    first.Send(body.substr(size - 1000));
    const auto done = first.Read();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, kPong);
    RawClient third(server.port());
    third.Send(head + body);
    const auto served = third.Read();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, kPong);

    // A body over the body limit is refused before it is read.
    RawClient tooLarge(server.port());
    tooLarge.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size + 1) +
                  "\r\n\r\n");
    const auto over = tooLarge.Read();
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
}

// Uploads that go to a file take no memory room while they trickle in, so
// a body held in memory is served beside them at once.
TEST(FerrolinkHttp, SlowSpooledUploadsLeaveTheBodyBudgetToOthers) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxBodyMB=2", "BodyBudgetMB=1", "HeaderTimeoutSeconds=2"};
    FerrolinkProcess server(options);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(slow.back()->Send(
            "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n{\"cmd\":\"ping\""));
        ASSERT_TRUE(slow.back()->Send(std::string(1000, ' ')));
    }
    const std::string body = R"({"cmd":"ping","pad":")" + std::string(100000, 'x') + "\"}";
    RawClient other(server.port());
    other.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    const auto reply = other.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->body, kPong);
}

// Bodies held in memory take their room as their bytes arrive: bodies that
// are announced and never come hold almost none of it, so another client's
// body is received beside them at once.
TEST(FerrolinkHttp, AnnouncedBodiesThatNeverArriveHoldNoBodyRoom) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxBodyMB=1", "BodyBudgetMB=16", "HeaderTimeoutSeconds=10"};
    FerrolinkProcess server(options);
    // Two addresses announce the whole budget in bodies of 1 MiB and send
    // a little of each (the server asks for them once it has their room).
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (int i = 0; i < 16; ++i) {
        trickling.push_back(
            std::make_unique<RawClient>(server.port(), false, i % 2 ? "127.0.0.2" : "127.0.0.3"));
        RawClient& client = *trickling.back();
        ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                "Content-Length: 1048576\r\n\r\n"));
        const auto goOn = client.Read(60s);
        ASSERT_TRUE(goOn) << i;
        ASSERT_EQ(goOn->status, 100) << i;
        ASSERT_TRUE(client.Send("{\"cmd\":\"ping\"," + std::string(1100, ' ')));
    }
    const std::string body = R"({"cmd":"ping","pad":")" + std::string(100000, 'x') + "\"}";
    RawClient other(server.port(), false, "127.0.0.4");
    other.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    const auto reply = other.Read(60s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->body, kPong);
}

// The bytes of the bodies that the server keeps in unnamed files of the
// data folder (their descriptors show the folder's path, "(deleted)").
std::uint64_t SpooledBytes(pid_t pid, const std::string& folder) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        const auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind(folder, 0) != 0 || target.find(" (deleted)") == std::string::npos)
            continue;
        const auto size = std::filesystem::file_size(entry.path(), ec);
        if (!ec)
            bytes += size;
    }
    return bytes;
}

// One address that fills the spool room with bodies it then keeps alive
// holds more than its share while another address waits: its bodies must be
// in within the read time-out, and the other's body gets the room.
TEST(FerrolinkHttp, OneAddressCannotHoldTheSpoolRoom) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxBodyMB=2", "SpoolBudgetMB=8", "ReadTimeoutSeconds=2",
                        "HeaderTimeoutSeconds=20"};
    FerrolinkProcess server(options);
    const std::size_t length = 2000000;
    const std::size_t sent = 1900000;
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<RawClient>(server.port(), false, "127.0.0.2"));
        ASSERT_TRUE(holders.back()->Send(
            "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
            "\r\n\r\n{\"cmd\":\"ping\"," + std::string(sent - 14, ' ')));
    }
    // All of it is on disk: the spool room (8 MiB) is taken.
    const auto until = Clock::now() + 60s;
    while (SpooledBytes(server.pid(), server.DataFolder()) < 4 * sent && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(SpooledBytes(server.pid(), server.DataFolder()), 4 * sent);

    const std::string body = R"({"cmd":"ping","pad":")" + std::string(1500000, 'x') + "\"}";
    RawClient other(server.port(), false, "127.0.0.3");
    other.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body);
    const auto reply = other.Read(60s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->body, kPong);
    for (auto& holder : holders) {
        const auto cut = holder->Read(60s);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->status, 408) << cut->body;
    }
}

// A stop while the bodies of many clients wait for spool room ends the
// program cleanly: nothing that waits for room outlives the server.
TEST(FerrolinkHttp, AStopWhileBodiesWaitForSpoolRoomEndsCleanly) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxBodyMB=4", "SpoolBudgetMB=8"};
    FerrolinkProcess server(options);
    constexpr std::size_t kLength = 3000000;
    constexpr std::size_t kSent = 2000000;
    constexpr int kClients = 40;
    const std::string head =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kLength) + "\r\n\r\n";
    const std::string begun = head + "{\"cmd\":\"ping\"," + std::string(kSent - 14, ' ');
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::size_t> sent(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i);
        clients.push_back(std::make_unique<RawClient>(server.port(), false, source.c_str()));
    }
    // Each sends what the server takes of its first 2 MB, until the spool
    // room (8 MiB) is nearly all taken: the others wait for room.
    constexpr std::uint64_t kTaken = 7 * 1024 * 1024;
    const auto until = Clock::now() + 60s;
    while (SpooledBytes(server.pid(), server.DataFolder()) < kTaken && Clock::now() < until) {
        for (int i = 0; i < kClients; ++i)
            sent[i] += clients[i]->SendSome(std::string_view(begun).substr(sent[i]));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(SpooledBytes(server.pid(), server.DataFolder()), kTaken);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

// A full server closes the connection that has waited longest for its next
// request to let a new client in.
TEST(FerrolinkHttp, AFullServerClosesTheOldestIdleConnection) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxConnections=3"};
    FerrolinkProcess server(options);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(server.port()));
        idle.back()->Send(PingRequest());
        ASSERT_TRUE(idle.back()->Read());
    }
    // A client may read its reply before the server has counted the
    // connection idle: the others are made idle once more, after the first
    // has long been so.
    for (int i = 1; i < 3; ++i) {
        idle[i]->Send(PingRequest());
        ASSERT_TRUE(idle[i]->Read());
    }
    EXPECT_TRUE(PingAnswered(server.port()));
    EXPECT_TRUE(idle[0]->ClosedWithin());
    EXPECT_EQ(idle[0]->pending(), "");
    // The others are still served.
    idle[2]->Send(PingRequest());
    const auto reply = idle[2]->Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, kPong);
}

// A client at its own limit gets 503 and takes nothing from the others: a
// full server makes room (by closing the connection idle the longest) only
// for a newcomer that it admits.
TEST(FerrolinkHttp, AClientAtItsLimitClosesNoOtherClientsConnection) {
    FerrolinkProcess::Options options;
    options.settings = {"MaxConnections=6", "MaxConnectionsPerAddress=3"};
    FerrolinkProcess server(options);
    const auto openIdle = [&](const char* source) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<RawClient>(server.port(), false, source));
            clients.back()->Send(PingRequest());
            const auto reply = clients.back()->Read(60s);
            EXPECT_TRUE(reply && reply->body == kPong) << source;
        }
        return clients;
    };
    // The other client's connections have waited longest.
    auto other = openIdle("127.0.0.2");
    auto flood = openIdle("127.0.0.3");

    for (int attempt = 0; attempt < 6; ++attempt) {
        RawClient refused(server.port(), false, "127.0.0.3");
        refused.Send(PingRequest());
        const auto reply = refused.Read(60s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_NE(reply->body.find("Too many connections from 127.0.0.3"), std::string::npos)
            << reply->body;
        EXPECT_TRUE(refused.ClosedWithin(60s));
        // The other client keeps every connection.
        for (std::size_t i = 0; i < other.size(); ++i) {
            ASSERT_TRUE(other[i]->Send(PingRequest()));
            const auto pong = other[i]->Read(60s);
            ASSERT_TRUE(pong) << "connection " << i << " of 127.0.0.2 closed at attempt "
                              << attempt;
            EXPECT_EQ(pong->body, kPong);
        }
    }

    // A newcomer is admitted, in place of the connection idle the longest:
    // now the flooding client's first.
    RawClient newcomer(server.port(), false, "127.0.0.4");
    newcomer.Send(PingRequest());
    const auto welcome = newcomer.Read(60s);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->body, kPong);
    EXPECT_TRUE(flood[0]->ClosedWithin(60s));
    EXPECT_EQ(flood[0]->pending(), "");
}

TEST(FerrolinkHttp, ListensOnIpv6Loopback) {
    FerrolinkProcess server;
    bool ipv6 = true;
    try {
        RawClient probe(server.port(), true);
    } catch (const std::exception&) {
        ipv6 = false;
    }
    if (!ipv6)
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    EXPECT_TRUE(PingAnswered(server.port(), true));
    EXPECT_TRUE(PingAnswered(server.port(), false));
}

// A disk that takes no more bytes: the command's error still comes back as
// JSON, although not even its log line can be written.
TEST(FerrolinkHttp, FailureThatCannotBeLoggedIsAnsweredAsJson) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FerrolinkProcess server;
    std::filesystem::create_symlink("/dev/full", server.DataFolder() + "log.txt");
    RawClient client(server.port());
    const std::string body = R"({"cmd":"nosuch"})";
    client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
    const auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply->body, R"({"error":"Unknown command nosuch"})");
    // The connection serves on.
    client.Send(PingRequest());
    const auto next = client.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, kPong);
}

} // namespace
} // namespace ferro

// Replies that their clients do not take: large replies made from files
// are made as the client reads them, and a client that stops reading is
// cut off.
#include "ferrolink_harness.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that sends one request and then reads only what it is told to.
class Reader {
public:
    explicit Reader(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
    }
    ~Reader() { ::close(fd_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Send(std::string_view data) {
        if (!SendAll(fd_, data))
            throw std::runtime_error("send");
    }
    // Reads until `bytes` have come in all; false when the connection
    // closes first or the limit passes.
    bool ReadUpTo(std::size_t bytes, std::chrono::milliseconds limit = 60s) {
        const auto until = Clock::now() + limit;
        char buffer[16384];
        while (received_ < bytes && Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, bytes - received_), 0);
            if (n <= 0)
                return false;
            received_ += static_cast<std::size_t>(n);
        }
        return received_ >= bytes;
    }
    // Whether the server drops the connection within the limit, looked at
    // without reading (reading would be taking the reply).
    bool DroppedWithin(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            pollfd p{fd_, POLLRDHUP, 0};
            if (::poll(&p, 1, 200) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0)
                return true;
        }
        return false;
    }
    std::size_t received() const { return received_; }

private:
    int fd_ = -1;
    std::size_t received_ = 0;
};

std::size_t PeakMemoryKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

// Bytes that Base64 and JSON leave as they are, so that the reply is as
// long as the file (or a third longer).
std::string Filler(std::size_t size) {
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i) + ",abcdefghijklmnopqrstuvwxyz,0123456789\r\n";
    text.resize(size);
    return text;
}

class FerrolinkReply : public FerrolinkDeviceTest {
protected:
    void Put(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string Request(const std::string& cmd, const std::string& more) const {
        return PostRequest(DeviceRequest(cmd, "T1", R"(,"app":"Stock")" + more));
    }
    // How many lines of the device log hold `text`.
    std::size_t LogLines(std::string_view text) const {
        const std::string log = DeviceLog();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
};

// Clients that ask for 8 MB csv chunks and images and never read cost the
// server little memory each: the replies are made as they are read.
TEST_F(FerrolinkReply, RepliesThatAreNotReadAreNotHeldWhole) {
    StartWithDevice({"ChunkSize=8", "FullUpload=1"});
    constexpr std::size_t kMB = 1048576;
    Put(ToFolder() + "big.csv", Filler(9 * kMB));
    Put(AppFolder() + "Images/big.png", Filler(6 * kMB));
    // The first chunk digests the file: done once before the peak is taken.
    ASSERT_EQ(server().Send(Request("csv", R"(,"filename":"big.csv","offset":"0")")).status, 200);
    ASSERT_EQ(server().Send(Request("getimg", R"(,"filename":"big.png")")).status, 200);
    const std::size_t before = PeakMemoryKiB(server().pid());

    constexpr int kChunks = 16;
    constexpr int kImages = 8;
    std::vector<std::unique_ptr<Reader>> idle;
    for (int i = 0; i < kChunks + kImages; ++i) {
        idle.push_back(std::make_unique<Reader>(server().port()));
        idle.back()->Send(i < kChunks ? Request("csv", R"(,"filename":"big.csv","offset":"0")")
                                      : Request("getimg", R"(,"filename":"big.png")"));
        // A little of each reply arrives.
        ASSERT_TRUE(idle.back()->ReadUpTo(1000));
    }
    EXPECT_EQ(LogLines("Send image big.png"), 1u + kImages);
    // Sixteen whole chunks alone would be 128 MB, the images 64 MB more.
    const std::size_t grown = PeakMemoryKiB(server().pid()) - before;
    EXPECT_LT(grown, 64u * 1024) << "KiB";

    // Others are served meanwhile.
    const HttpReply pong = server().Post(R"({"cmd":"ping"})");
    EXPECT_EQ(pong.status, 200);
}

// A client that stops reading a large reply is cut off within the rate
// window (30 s) as a slow body is, not after the time the whole reply
// would take at the minimum rate (over 400 s here).
TEST_F(FerrolinkReply, AReaderThatStopsIsCutOff) {
    StartWithDevice({"MinBodyBytesPerSecond=20000", "ReadTimeoutSeconds=2"});
    Put(AppFolder() + "Images/big.png", Filler(6 * 1048576));
    Reader reader(server().port());
    reader.Send(Request("getimg", R"(,"filename":"big.png")"));
    ASSERT_TRUE(reader.ReadUpTo(100000));
    EXPECT_TRUE(reader.DroppedWithin(90s));
    EXPECT_LT(reader.received(), 8000000u);
}

} // namespace
} // namespace ferro

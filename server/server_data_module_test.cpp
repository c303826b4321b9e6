/*
 * Tests that StartServer reads the settings file in the data folder and listens on its Port, and
 * that a port in use or out of range is written to log.txt instead of thrown, with the settings
 * still read.
 */
#include "server/server_data_module.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferro {
namespace {

// A listening socket on every IPv4 address that holds a port.
class PortHolder {
public:
    // Binding port 0 on the all-zero IPv4 address lets the kernel pick a free port; getsockname
    // then reads back which one, in network byte order.
    PortHolder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot hold a port");
        port_ = ntohs(a.sin_port);
    }
    ~PortHolder() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(TServerDataModule, StartReadsSettingsAndListens) {
    TempDir dir;
    std::uint16_t port = 0;
    {
        // The holder closes at the end of this block, so the port is free again when the module
        // binds it.
        PortHolder holder; // only to find a free port
        port = holder.port();
    }
    WriteFile(dir.path() + "/Ferrolink.ini",
              "[Settings]\r\nPort=" + std::to_string(port) + "\r\nChunkSize=1\r\nHistory=0\r\n");
    TServerDataModule module(dir.path() + "/");
    module.StartServer();
    EXPECT_EQ(module.ListeningPort(), port);
    EXPECT_EQ(module.IniFileName, dir.path() + "/Ferrolink.ini");
    EXPECT_EQ(module.ConfigFileName, dir.path() + "/client_config.csv");
    // ChunkSize counts mebibytes: 1 in the file gives 1 × 1048576 bytes.
    EXPECT_EQ(module.chunkSize, 1048576);
    EXPECT_EQ(module.keepHistoryDays, 0);
    module.StopServer();
    EXPECT_EQ(module.ListeningPort(), 0);
}

TEST(TServerDataModule, StartFailuresAreLoggedNotThrown) {
    // Held for the whole loop, so the first case's port is already taken when the module tries to
    // listen on it.
    PortHolder holder;
    const struct {
        std::string port;
        std::string logged;
    } cases[] = {
        {std::to_string(holder.port()),
         "Error Cannot listen on 0.0.0.0 port " + std::to_string(holder.port())},
        {"70000", "Error Port 70000 is not a TCP port number (1 to 65535)"},
        {"0", "Error Port 0 is not a TCP port number (1 to 65535)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        TempDir dir;
        WriteFile(dir.path() + "/Ferrolink.ini", "[Settings]\r\nPort=" + c.port + "\r\n");
        TServerDataModule module(dir.path() + "/");
        EXPECT_NO_THROW(module.StartServer());
        EXPECT_EQ(module.ListeningPort(), 0);
        // These files have no ChunkSize line, so the default of 4 MiB is read even though
        // listening failed.
        EXPECT_EQ(module.chunkSize, 4 * 1048576);
        EXPECT_NE(ReadAll(dir.path() + "/log.txt").find(c.logged), std::string::npos)
            << ReadAll(dir.path() + "/log.txt");
    }
}

} // namespace
} // namespace ferro

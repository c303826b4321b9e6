/*
 * Tests TServerDataModule with real sockets, temporary data folders and the sqlite tool: the
 * inline-answer test on a table of request bodies, StartServer reading the settings file and
 * listening, start failures written to log.txt instead of thrown, the register created once and
 * then kept, and Timer1Timer running the daily clean-up. PortHolder binds a port the system picks,
 * so a test can either learn a free port (released when the holder goes) or keep one in use to
 * make the module's listen fail.
 */
#include "server/host/server_data_module.h"
#include "shared/register/device_register.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferro {
namespace {

// A listening socket on every IPv4 address that holds a port.
class PortHolder {
public:
    // A zeroed sockaddr_in binds the IPv4 any address with port 0, so the system picks a free
    // port; getsockname then reads that port back into the same struct.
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

// Only the commands that touch nothing are answered on the I/O thread; the
// quick word test before the parse never sends another command there.
TEST(TServerDataModule, RunsInlineOnlyTheCommandsThatTouchNothing) {
    struct Case {
        std::string body;
        bool inlined;
    };
    // Only exact raw bytes are inlined: a JSON escape that decodes to the same word, a longer
    // word, an array, a non-ASCII byte or a body padded past 600 bytes all go to a worker, while
    // extra spaces around the colon are still accepted.
    const Case cases[] = {
        {R"({"cmd":"ping"})", true},
        {R"({"cmd":"cmd"})", true},
        {R"({ "cmd" : "history" })", true},
        {R"({"cmd":"checkin","appid":"dev1"})", false},
        {R"({"cmd":"checkin","appid":"ping"})", false},
        {R"({"appid":"ping"})", false},
        {R"({"cmd":"p\u0069ng"})", false}, // answered by a worker all the same
        {R"({"cmd":"pings"})", false},
        {R"(["cmd","ping"])", false},
        {"{\"cmd\":\"ping\",\"x\":\"\xC3\xA9\"}", false},
        {R"({"cmd":"ping","pad":")" + std::string(600, 'x') + R"("})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HttpRequest request;
        request.body = c.body;
        EXPECT_EQ(RunsWithoutBlocking(request), c.inlined);
    }
    // A raw "cmd" header makes this a header command, which is never inlined even though its body
    // alone would be.
    HttpRequest headerCommand;
    headerCommand.body = R"({"cmd":"ping"})";
    headerCommand.rawHeaders = {"cmd: img"};
    EXPECT_FALSE(RunsWithoutBlocking(headerCommand));
}

TEST(TServerDataModule, StartReadsSettingsAndListens) {
    TempDir dir;
    std::uint16_t port = 0;
    {
        // The holder closes at the end of this block, so the module can bind the port it found.
        PortHolder holder; // only to find a free port
        port = holder.port();
    }
    // ChunkSize is given in megabytes: 1 here becomes a chunkSize of 1048576 below, and a file
    // without ChunkSize leaves the default of 4 * 1048576.
    WriteFile(dir.path() + "/Ferrolink.ini",
              "[Settings]\r\nPort=" + std::to_string(port) + "\r\nChunkSize=1\r\nHistory=0\r\n");
    TServerDataModule module(dir.path() + "/");
    module.StartServer();
    EXPECT_EQ(module.ListeningPort(), port);
    EXPECT_EQ(module.IniFileName, dir.path() + "/Ferrolink.ini");
    EXPECT_EQ(module.ConfigFileName, dir.path() + "/client_config.csv");
    EXPECT_EQ(module.chunkSize, 1048576);
    EXPECT_EQ(module.keepHistoryDays, 0);
    module.StopServer();
    // After StopServer the module reports 0, as it does when it has no listener.
    EXPECT_EQ(module.ListeningPort(), 0);
}

TEST(TServerDataModule, StartFailuresAreLoggedNotThrown) {
    // The holder stays open through the whole loop, so the first case's port is taken; the logged
    // line names "::", the IPv6 any address the module tries.
    PortHolder holder;
    const struct {
        std::string port;
        std::string logged;
    } cases[] = {
        {std::to_string(holder.port()),
         "Error Cannot listen on :: port " + std::to_string(holder.port())},
        {"70000", "Error Port 70000 is not a TCP port number (1 to 65535)"},
        {"0", "Error Port 0 is not a TCP port number (1 to 65535)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // Each case gets its own folder, so each log.txt holds only that case's failure.
        TempDir dir;
        WriteFile(dir.path() + "/Ferrolink.ini", "[Settings]\r\nPort=" + c.port + "\r\n");
        TServerDataModule module(dir.path() + "/");
        EXPECT_NO_THROW(module.StartServer());
        EXPECT_EQ(module.ListeningPort(), 0);
        EXPECT_EQ(module.chunkSize, 4 * 1048576);
        EXPECT_NE(ReadAll(dir.path() + "/log.txt").find(c.logged), std::string::npos)
            << ReadAll(dir.path() + "/log.txt");
    }
}

TEST(TServerDataModule, StartCreatesAMissingRegisterAndKeepsAnExistingOne) {
    TempDir dir;
    const std::string data = dir.path() + "/";
    // Port 0 fails as out of range, so nothing listens, yet the register is still created.
    WriteFile(data + "Ferrolink.ini", "[Settings]\r\nPort=0\r\n"); // no listener needed
    TServerDataModule module(data);
    EXPECT_EQ(module.RegisterFileName(), data + "clients.abs");
    module.StartServer();
    EXPECT_EQ(QueryWithSqliteTool(module.RegisterFileName(), "PRAGMA journal_mode"), "wal\n");
    // A row added from outside must survive the second StartServer: the query then returns exactly
    // that one row, with Id 1.
    QueryWithSqliteTool(module.RegisterFileName(), "INSERT INTO clients (ClientId) VALUES ('d')");
    module.StartServer();
    EXPECT_EQ(QueryWithSqliteTool(module.RegisterFileName(), "SELECT Id, ClientId FROM clients"),
              "1|d\n");
}

TEST(TServerDataModule, RegisterThatCannotBeCreatedIsLogged) {
    TempDir dir;
    const std::string data = dir.path() + "/";
    WriteFile(data + "Ferrolink.ini", "[Settings]\r\nPort=0\r\n");
    // A folder at the register's path makes its creation fail; the logged line gives the path,
    // then ": " and the database's message.
    std::filesystem::create_directory(data + "clients.abs"); // a folder in its place
    TServerDataModule module(data);
    EXPECT_NO_THROW(module.StartServer());
    EXPECT_NE(ReadAll(data + "log.txt")
                  .find("Error Cannot create the device register " + data + "clients.abs: "),
              std::string::npos)
        << ReadAll(data + "log.txt");
}

// The timer runs the daily clean-up with the History read at the start; a
// failing job is logged in the request log.
TEST(TServerDataModule, TimerRunsTheDailyCleanup) {
    TempDir dir;
    const std::string data = dir.path() + "/";
    std::uint16_t port = 0;
    {
        PortHolder holder; // only to find a free port
        port = holder.port();
    }
    WriteFile(data + "Ferrolink.ini",
              "[Settings]\r\nPort=" + std::to_string(port) + "\r\nHistory=2\r\n");
    std::filesystem::create_directories(data + "Clients/dev1");
    const std::string oldLog = data + "Clients/dev1/log.txt";
    const std::string newLog = data + "Clients/dev1/download.txt";
    WriteFile(oldLog, "x");
    WriteFile(newLog, "x");
    // Both the access and modification times are set three days back, which is past History=2, so
    // only oldLog is due for removal.
    const struct timespec threeDaysAgo[2] = {{::time(nullptr) - 3 * 86400, 0},
                                             {::time(nullptr) - 3 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, oldLog.c_str(), threeDaysAgo, 0), 0);

    TServerDataModule module(data);
    module.StartServer();
    EXPECT_EQ(module.keepHistoryDays, 2);
    module.Timer1Timer();
    EXPECT_FALSE(std::filesystem::exists(oldLog));
    EXPECT_TRUE(std::filesystem::exists(newLog));
    // A tick that succeeds writes nothing to the request log, so log.txt is never created.
    EXPECT_FALSE(std::filesystem::exists(data + "log.txt"));

    // Without a register the silent-device job fails, and the tick says so
    // in the request log.
    TempDir other;
    // This module is never started, so no register exists when its tick runs.
    TServerDataModule bare(other.path() + "/");
    bare.Timer1Timer();
    EXPECT_NE(
        ReadAll(other.path() + "/log.txt")
            .find(": Error unable to open database file: " + other.path() + "/clients.abs\r\n"),
        std::string::npos)
        << ReadAll(other.path() + "/log.txt");
}

} // namespace
} // namespace ferro

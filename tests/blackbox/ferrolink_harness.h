#pragma once

// Black-box harness: runs the real Ferrolink binary on 127.0.0.1 with its
// own temporary data folder and service root, and talks raw HTTP to it.

#include "test_support.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ferro {

// The absolute path of the Ferrolink binary under test.
std::string FerrolinkBinary();

// A port that was free a moment ago (bound to port 0 on 127.0.0.1, then
// closed).
std::uint16_t FindFreePort();

// One HTTP response as received.
struct HttpReply {
    std::string statusLine; // without CR LF
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in order
    std::string body;

    // The value of the first header of that name (ignoring letter case).
    std::optional<std::string> Header(std::string_view name) const;
};

// Sends all of `bytes` on the socket `fd`, going on after partial sends;
// false when the connection fails first.
bool SendAll(int fd, std::string_view bytes);

// Sends `request` as it is on a new connection to 127.0.0.1:port and reads
// one whole response (framed by Content-Length). Throws on a time-out, a
// closed connection or a malformed response.
HttpReply SendRaw(std::uint16_t port, std::string_view request,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

// "POST / HTTP/1.1" with Host, Content-Length, the extra header lines given
// (each without CR LF) and the body.
std::string PostRequest(std::string_view body, const std::vector<std::string>& extraHeaders = {});

// The body of a command that registers the device first: `cmd`, `appid`,
// `client` and `ver`, then `more` (further members, each with a leading
// comma, as JSON text).
std::string DeviceRequest(std::string_view cmd, std::string_view appId, std::string_view more = {},
                          std::string_view client = "android", std::string_view ver = "2.1");

// A text as a JSON string, quotes included: quote, backslash and control
// characters escaped, everything else as it is.
std::string JsonQuote(std::string_view text);

// Today's local date as "yyyy-mm-dd", the form of the server's file names.
std::string LocalDate();

// The members of a JSON reply object whose values are strings or numbers, in
// order, names repeated as they come; string values unescaped (raw control
// characters inside strings are kept), numbers as their digits. Throws on
// any other form.
struct ReplyMembers {
    std::vector<std::pair<std::string, std::string>> members;

    // The value of the first member of that name; throws when there is none.
    const std::string& operator[](std::string_view name) const;
    bool Has(std::string_view name) const;
    std::vector<std::string> Names() const;
};
ReplyMembers ParseReplyMembers(std::string_view body);

// Puts at `path` what the server must never wait on nor read to its end:
// `kind` "fifo" is a FIFO without a writer, "devzero" a symbolic link to
// /dev/zero.
void PlaceNoRegularFile(const std::string& path, std::string_view kind);

// Runs Ferrolink with `arguments` and the two environment variables, waits
// for it (bounded) and returns its exit code and output.
struct ProgramResult {
    int exitCode = -1; // -1 when it ended by a signal
    std::string out;
    std::string err;
};

// The environment of a Ferrolink run: the common application data folder and
// the service root.
struct FerrolinkEnvironment {
    std::string appData;
    std::string serviceRoot;
    std::string DataFolder() const { return appData + "/Kestrum/Ferrolink/"; }
};

ProgramResult RunFerrolink(const FerrolinkEnvironment& env,
                           const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit = std::chrono::seconds(60));

// A running Ferrolink service in the foreground. By default it gets fresh
// temporary folders and a Ferrolink.ini whose Port is a free port; it is
// ready when it has printed that it serves (or, with expectListener false,
// that it runs without a listener). The destructor stops it with SIGTERM
// and kills it when it has not ended within a minute.
class FerrolinkProcess {
public:
    struct Options {
        // Folders to use in place of fresh temporary ones.
        std::optional<FerrolinkEnvironment> environment;
        // A fixed port in place of a free one.
        std::uint16_t port = 0;
        // Further lines of section [Settings], e.g. "Password=x".
        std::vector<std::string> settings;
        bool expectListener = true;
        // Further variables of its environment, "NAME=value" each.
        std::vector<std::string> variables;
    };

    FerrolinkProcess();
    explicit FerrolinkProcess(Options options);
    ~FerrolinkProcess();
    FerrolinkProcess(const FerrolinkProcess&) = delete;
    FerrolinkProcess& operator=(const FerrolinkProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const FerrolinkEnvironment& environment() const { return env_; }
    std::string DataFolder() const { return env_.DataFolder(); }
    // The request log's content; empty when there is none.
    std::string RequestLog() const;
    // The device log of a device id; empty when there is none.
    std::string DeviceLog(std::string_view deviceId) const;

    // Creates the device folder Clients/<id>, which admits the device.
    void AdmitDevice(const std::string& deviceId) const;
    // The default apps folder (AppsFolder unset): data folder + "Apps/".
    std::string AppsFolder() const { return DataFolder() + "Apps/"; }

    // The device register and what the sqlite3 tool prints for `sql` on it
    // (see QueryWithSqliteTool).
    std::string RegisterFile() const { return DataFolder() + "clients.abs"; }
    std::string Sql(const std::string& sql) const;
    // Writes one key of section [Settings] of Ferrolink.ini; the server reads
    // most keys afresh for each request.
    void Setting(const std::string& key, const std::string& value) const;

    HttpReply Send(std::string_view request) const { return SendRaw(port_, request); }
    HttpReply Post(std::string_view body, const std::vector<std::string>& extraHeaders = {}) const {
        return Send(PostRequest(body, extraHeaders));
    }

    // Whether the process still runs.
    bool Running();
    // Sends `signal` (SIGTERM by default) and waits for the end; kills it
    // after `limit`. Returns the exit code (-1 when it was killed or ended by
    // a signal).
    int Stop(int signal = 15, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // What it wrote so far.
    std::string Output() const;
    // Bounds its address space (RLIMIT_AS), so that a fault that reads
    // without end fails in the server instead of taking the machine's
    // memory. Does nothing in the address sanitizer's build, whose shadow
    // memory needs far more.
    void LimitAddressSpace(std::uint64_t bytes) const;

private:
    bool Launch(const Options& options);

    std::unique_ptr<TempDir> temp_;
    FerrolinkEnvironment env_;
    std::string outPath_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// A running server with one admitted device, T1 named Dock1, on the app
// Stock, whose to- and from-terminal folders exist.
class FerrolinkDeviceTest : public ::testing::Test {
protected:
    // Starts the server with the settings (and further variables of its
    // environment) and checks the device in.
    void StartWithDevice(std::vector<std::string> settings = {},
                         std::vector<std::string> variables = {});

    FerrolinkProcess& server() { return *server_; }
    std::string AppFolder() const { return server_->DataFolder() + "Apps/Stock/"; }
    std::string ToFolder() const { return AppFolder() + "ToTerminal/"; }
    std::string FromFolder() const { return AppFolder() + "FromTerminal/"; }
    std::string DownloadFolder() const { return server_->DataFolder() + "Clients/T1/download/"; }
    std::string DeviceLog() const { return server_->DeviceLog("T1"); }

    std::unique_ptr<FerrolinkProcess> server_;
};

} // namespace ferro

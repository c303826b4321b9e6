/*
 * Runs the Ferrolink binary as a child process for black-box tests and talks to it over loopback
 * HTTP. FerrolinkProcess gives each server its own data and service folders under a temporary
 * folder and writes a Ferrolink.ini with the port. It starts the binary through Spawn, watches the
 * shared output file for the start message, and retries with a new port when the listener could
 * not be opened. Requests are raw HTTP text built by PostRequest and DeviceRequest and sent by
 * SendRaw, which reads until ParseReply sees a whole reply. Stop signals the child, falls back to
 * SIGKILL, and remembers the exit code so later calls return it without signalling again.
 */
#include "ferrolink_harness.h"

#include "server/http/json_reader.h"
#include "shared/ini/ini_file.h"
#include "sqlite_tool.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn takes the environment as an explicit array; Spawn copies the test's own environment
// from here.
extern char** environ;

namespace ferro {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Owns one socket descriptor and closes it on destruction. Copying is deleted so no two objects
// close the same descriptor; a negative descriptor from a failed socket() is kept but never
// closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A missing file, or one whose existence cannot be checked, reads as an empty string, so callers
// need no separate existence test.
std::string ReadFileOrEmpty(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return {};
    return ReadAll(path);
}

// Compares byte by byte after ASCII lower-casing; the cast to unsigned char keeps bytes above 0x7F
// away from the negative arguments that std::tolower does not accept.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Parses a whole response at the front of `data`; nothing while it is
// incomplete.
std::optional<HttpReply> ParseReply(const std::string& data) {
    // Nothing is parsed until the blank line that ends the headers has arrived.
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    HttpReply reply;
    std::size_t pos = data.find("\r\n");
    reply.statusLine = data.substr(0, pos);
    // The status code sits at offsets 9 to 11, as in "HTTP/1.1 200 OK", which gives 200; a status
    // line shorter than 12 characters has no room for it and is refused.
    if (reply.statusLine.rfind("HTTP/1.", 0) != 0 || reply.statusLine.size() < 12)
        throw std::runtime_error("not an HTTP response: " + reply.statusLine);
    reply.status = std::stoi(reply.statusLine.substr(9, 3));
    // pos always points at the CR LF that ends the previous line; the loop stops once it reaches
    // the CR LF at `end`, so the blank line is never taken as a header.
    while (pos < end) {
        const std::size_t next = data.find("\r\n", pos + 2);
        const std::string line = data.substr(pos + 2, next - pos - 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            throw std::runtime_error("malformed header line: " + line);
        std::string value = line.substr(colon + 1);
        // Only leading spaces are stripped from a header value; trailing characters stay.
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(line.substr(0, colon), value);
        pos = next;
    }
    const auto length = reply.Header("Content-Length");
    if (!length)
        throw std::runtime_error("response without Content-Length");
    // The body is complete only once end + 4 + Content-Length bytes are there; with the headers
    // ending at offset 100 and a length of 5, 109 bytes are needed. Bytes beyond that are ignored.
    const std::size_t size = std::stoul(*length);
    if (data.size() < end + 4 + size)
        return std::nullopt;
    reply.body = data.substr(end + 4, size);
    return reply;
}

// Starts the binary with the two environment variables set (and `more`),
// standard input from /dev/null and both output streams into `outPath`, in
// the folder "/".
pid_t Spawn(const FerrolinkEnvironment& env, const std::vector<std::string>& arguments,
            const std::string& outPath, const std::string& errPath,
            const std::vector<std::string>& more = {}) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v = *e;
        // Inherited copies of the two variables are dropped so that the values from `env` are the
        // only ones the child sees.
        if (v.rfind("KESTRUM_COMMON_APPDATA=", 0) != 0 && v.rfind("KESTRUM_SERVICE_ROOT=", 0) != 0)
            variables.emplace_back(v);
    }
    variables.push_back("KESTRUM_COMMON_APPDATA=" + env.appData);
    variables.push_back("KESTRUM_SERVICE_ROOT=" + env.serviceRoot);
    variables.insert(variables.end(), more.begin(), more.end());
    // The pointers point into `variables` and `args`, which must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{FerrolinkBinary()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output is truncated and standard error appended, so when both paths are the same
    // file, as in Launch, both streams land in one file without one of them cutting it short.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // The child runs in "/", so any relative path it uses resolves there and not in the test's
    // working folder.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no signal blocked, whatever the test does.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the mask set above would be ignored and the child would inherit the
    // calling thread's mask.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(error).
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    return pid;
}

// Waits at most `limit` for the child; true with its exit code (-1 for a
// signal) when it ended.
bool WaitChild(pid_t pid, std::chrono::milliseconds limit, int& exitCode) {
    // Polls with WNOHANG every 5 ms; a limit of 0 ms makes it a single check that does not block.
    // An EINTR from waitpid is not an error and the loop simply tries again.
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            // A child that did not exit normally (killed by a signal) reports -1.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (got < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

// FERROLINK_BINARY is a compile-time macro holding the binary's path.
std::string FerrolinkBinary() {
    return FERROLINK_BINARY;
}

std::optional<std::string> HttpReply::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (IEquals(n, name))
            return v;
    return std::nullopt;
}

// Binding to port 0 (the zero left by value-initialising `a`) lets the kernel choose a free
// loopback port, which getsockname then reports. The socket closes on return, so the port is free
// again but may be taken before the server binds it; the constructor's retry loop handles that.
std::uint16_t FindFreePort() {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot find a free port");
    return ntohs(a.sin_port);
}

// Content-Length is always the byte length of `body`; extra header lines go after it and before
// the blank line.
std::string PostRequest(std::string_view body, const std::vector<std::string>& extraHeaders) {
    std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& line : extraHeaders)
        request += line + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

// Values are inserted as they are, without JSON escaping, and `more` lands just before the closing
// brace, so it must begin with a comma: more = ,"app":"Stock" gives
// {"cmd":...,"ver":"2.1","app":"Stock"}.
std::string DeviceRequest(std::string_view cmd, std::string_view appId, std::string_view more,
                          std::string_view client, std::string_view ver) {
    std::string body = R"({"cmd":")";
    body += cmd;
    body += R"(","appid":")";
    body += appId;
    body += R"(","client":")";
    body += client;
    body += R"(","ver":")";
    body += ver;
    body += '"';
    body += more;
    body += '}';
    return body;
}

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an error return
// instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens one connection per request. `limit` covers the whole exchange, not each read.
HttpReply SendRaw(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.get() < 0 || ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    if (!SendAll(s.get(), request))
        throw std::runtime_error("send failed");
    std::string data;
    for (;;) {
        // The data is parsed before each read, so a reply that is already whole returns without
        // waiting again.
        if (auto reply = ParseReply(data))
            return *reply;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= 0ms)
            throw std::runtime_error("no whole response in time; got: " + data);
        pollfd p{s.get(), POLLIN, 0};
        // A timeout or failed poll just goes back to the top, where the deadline check throws once
        // the time is up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(s.get(), buffer, sizeof buffer, 0);
        // The peer closing before the reply is whole is an error, even if some bytes arrived.
        if (n == 0)
            throw std::runtime_error("connection closed; got: " + data);
        if (n < 0 && errno != EINTR)
            throw std::runtime_error("recv failed");
        if (n > 0)
            data.append(buffer, static_cast<std::size_t>(n));
    }
}

// Runs the binary to completion with stdout and stderr in separate files. On timeout the child is
// killed and reaped before the throw, so no zombie is left behind.
ProgramResult RunFerrolink(const FerrolinkEnvironment& env,
                           const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) {
    TempDir out;
    const std::string outPath = out.path() + "/out.txt";
    const std::string errPath = out.path() + "/err.txt";
    const pid_t pid = Spawn(env, arguments, outPath, errPath);
    ProgramResult result;
    if (!WaitChild(pid, limit, result.exitCode)) {
        ::kill(pid, SIGKILL);
        WaitChild(pid, 5s, result.exitCode);
        throw std::runtime_error("Ferrolink did not end in time");
    }
    result.out = ReadFileOrEmpty(outPath);
    result.err = ReadFileOrEmpty(errPath);
    return result;
}

// ---------------------------------------------------------------------------

FerrolinkProcess::FerrolinkProcess() : FerrolinkProcess(Options{}) {}

// The data folder must exist before Launch writes Ferrolink.ini into it.
FerrolinkProcess::FerrolinkProcess(Options options) : temp_(std::make_unique<TempDir>()) {
    if (options.environment) {
        env_ = *options.environment;
    } else {
        env_.appData = temp_->path() + "/appdata";
        env_.serviceRoot = temp_->path() + "/services";
    }
    outPath_ = temp_->path() + "/output.txt";
    std::filesystem::create_directories(env_.DataFolder());
    // A free port may be taken by someone else before the server binds it:
    // then it runs without a listener, and we try another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Launch(options))
            return;
        // Stop reaps the failed child before the next attempt picks a new port.
        Stop();
        // The attempt's "Cannot listen" line is no part of the test (what
        // else it logged, such as the clean-up at start, is).
        const std::string log = env_.DataFolder() + "log.txt";
        std::istringstream lines(ReadFileOrEmpty(log));
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.find("Cannot listen on") == std::string::npos)
                kept += line + "\n";
        // A log that held only that line was not there before the attempt.
        if (kept.empty())
            std::filesystem::remove(log);
        else
            WriteFile(log, kept);
    }
    throw std::runtime_error("Ferrolink did not come up; output: " + Output());
}

// Returns false only when a retry with another port makes sense. With a fixed port a missing
// listener throws instead. A server that started listening when no listener was expected also
// returns false and is retried.
bool FerrolinkProcess::Launch(const Options& options) {
    port_ = options.port != 0 ? options.port : FindFreePort();
    std::string ini = "[Settings]\r\nPort=" + std::to_string(port_) + "\r\n";
    for (const auto& line : options.settings)
        ini += line + "\r\n";
    // Each attempt rewrites the ini, so the Port line always matches port_; the settings from
    // `options` follow it.
    WriteFile(env_.DataFolder() + "Ferrolink.ini", ini);

    // Both streams go into outPath_, which is where Output() looks for the start messages.
    pid_ = Spawn(env_, {}, outPath_, outPath_, options.variables);
    const auto deadline = SteadyClock::now() + 60s;
    while (SteadyClock::now() < deadline) {
        const std::string out = Output();
        if (out.find("serves on port") != std::string::npos)
            return options.expectListener;
        if (out.find("without a listener") != std::string::npos) {
            if (!options.expectListener)
                return true;
            if (options.port != 0)
                throw std::runtime_error("Ferrolink did not listen: " + out);
            return false;
        }
        int code = 0;
        // A child that has already ended cannot print a start message later, so waiting on would
        // only run into the 60 s deadline.
        if (WaitChild(pid_, 0ms, code)) {
            pid_ = -1;
            throw std::runtime_error("Ferrolink ended at its start with " + std::to_string(code) +
                                     ": " + Output());
        }
        std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("Ferrolink did not report its start in time: " + Output());
}

// Exceptions are swallowed because a destructor that throws during stack unwinding would terminate
// the test run.
FerrolinkProcess::~FerrolinkProcess() {
    try {
        Stop();
    } catch (...) {
    }
}

std::string FerrolinkProcess::RequestLog() const {
    return ReadFileOrEmpty(DataFolder() + "log.txt");
}

std::string FerrolinkProcess::DeviceLog(std::string_view deviceId) const {
    return ReadFileOrEmpty(DataFolder() + "Clients/" + std::string(deviceId) + "/log.txt");
}

void FerrolinkProcess::AdmitDevice(const std::string& deviceId) const {
    std::filesystem::create_directories(DataFolder() + "Clients/" + deviceId);
}

// Runs the statement against the register database through the sqlite tool and returns its text
// output, for example "'Client001'|2\n".
std::string FerrolinkProcess::Sql(const std::string& sql) const {
    return QueryWithSqliteTool(RegisterFile(), sql);
}

// Only changes the ini file on disk.
void FerrolinkProcess::Setting(const std::string& key, const std::string& value) const {
    IniWriteString(DataFolder() + "Ferrolink.ini", "Settings", key, value);
}

std::string FerrolinkProcess::Output() const {
    return ReadFileOrEmpty(outPath_);
}

// Applies RLIMIT_AS to the running child only. Under AddressSanitizer nothing is applied, since
// the sanitizer reserves large address ranges that such a cap would deny.
void FerrolinkProcess::LimitAddressSpace(std::uint64_t bytes) const {
#ifndef __SANITIZE_ADDRESS__
    const rlimit limit{bytes, bytes};
    if (pid_ > 0 && ::prlimit(pid_, RLIMIT_AS, &limit, nullptr) != 0)
        throw std::runtime_error(std::string("prlimit: ") + std::strerror(errno));
#else
    (void)bytes;
#endif
}

bool FerrolinkProcess::Running() {
    if (pid_ < 0)
        return false;
    int code = 0;
    // Reaping here records the exit code, so a later Stop returns it without signalling.
    if (WaitChild(pid_, 0ms, code)) {
        exitCode_ = code;
        pid_ = -1;
        return false;
    }
    return true;
}

// A second call, or a call after Running saw the exit, returns the saved code. If the child
// ignores `signal` within `limit`, it is killed and the code is -1.
int FerrolinkProcess::Stop(int signal, std::chrono::milliseconds limit) {
    if (pid_ < 0)
        return exitCode_;
    ::kill(pid_, signal);
    int code = -1;
    if (!WaitChild(pid_, limit, code)) {
        ::kill(pid_, SIGKILL);
        WaitChild(pid_, 5s, code);
        code = -1;
    }
    pid_ = -1;
    exitCode_ = code;
    return code;
}

// ---------------------------------------------------------------------------

void PlaceNoRegularFile(const std::string& path, std::string_view kind) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (kind == "fifo") {
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    } else if (kind == "devzero") {
        std::filesystem::create_symlink("/dev/zero", path);
    } else {
        throw std::invalid_argument("no such kind: " + std::string(kind));
    }
}

std::string LocalDate() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[16];
    // "%Y-%m-%d" yields ten characters plus the terminator, well inside the 16-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// With duplicate names the first one wins; an absent name throws rather than returning an empty
// value.
const std::string& ReplyMembers::operator[](std::string_view name) const {
    for (const auto& member : members)
        if (member.first == name)
            return member.second;
    throw std::runtime_error("the reply has no member " + std::string(name));
}

bool ReplyMembers::Has(std::string_view name) const {
    for (const auto& member : members)
        if (member.first == name)
            return true;
    return false;
}

std::vector<std::string> ReplyMembers::Names() const {
    std::vector<std::string> names;
    for (const auto& member : members)
        names.push_back(member.first);
    return names;
}

// Accepts only a flat object whose members are strings or numbers, keeping their order and giving
// each value as text.
ReplyMembers ParseReplyMembers(std::string_view body) {
    const JsonValue value = ParseJson(body);
    if (!value.IsObject())
        throw std::runtime_error("not a JSON object: " + std::string(body.substr(0, 200)));
    ReplyMembers reply;
    for (const JsonMember& member : value.members()) {
        const JsonValue::Kind kind = member.value.kind();
        if (kind != JsonValue::Kind::String && kind != JsonValue::Kind::Number)
            throw std::runtime_error("member " + member.name + " is neither a string nor a number");
        reply.members.emplace_back(member.name, member.value.AsText());
    }
    return reply;
}

void FerrolinkDeviceTest::StartWithDevice(std::vector<std::string> settings,
                                          std::vector<std::string> variables) {
    FerrolinkProcess::Options options;
    options.settings = std::move(settings);
    options.variables = std::move(variables);
    server_ = std::make_unique<FerrolinkProcess>(options);
    // Creates the same Clients/T1 folder as AdmitDevice, so the checkin below comes from an
    // admitted device.
    std::filesystem::create_directories(server_->DataFolder() + "Clients/T1");
    std::filesystem::create_directories(ToFolder());
    std::filesystem::create_directories(FromFolder());
    const ReplyMembers reply = ParseReplyMembers(
        server_->Post(DeviceRequest("checkin", "T1", R"(,"app":"Stock","devicename":"Dock1")"))
            .body);
    // ASSERT_EQ can only be used in a function returning void, as this one does.
    ASSERT_EQ(reply["error"], "");
}

} // namespace ferro

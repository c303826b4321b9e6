#pragma once

#include "server/http_server.h"
#include "server/publish_grants.h"
#include "shared/code_page.h"
#include "shared/date_time.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ferro {

// The one data module of the running service: it owns the HTTP server, the
// program's two locks, the ANSI code page and the grants of the publishing
// commands, and it runs the timer's work. The service loop fires Timer1Timer
// every Timer1Interval, the first time Timer1Interval after CreatedAt().
class TServerDataModule {
public:
    static constexpr std::chrono::milliseconds Timer1Interval{6000};

    // dataFolder ends with "/".
    explicit TServerDataModule(std::string dataFolder,
                               const Clock& clock = SystemClock::Instance());
    ~TServerDataModule();
    TServerDataModule(const TServerDataModule&) = delete;
    TServerDataModule& operator=(const TServerDataModule&) = delete;

    // Reads Port, ChunkSize, History and the HTTP limits from the settings
    // file and starts listening on Port, every IPv4 address. A failure (the
    // port in use, a port number out of range) is written to the request
    // log as "Error " + message, and the service goes on without a listener
    // until it is restarted. Never throws.
    void StartServer();
    // Closes the listener and every connection; a running request is
    // waited for.
    void StopServer();
    // The timer's work: the daily clean-up, once it is wired in.
    void Timer1Timer();

    // The HTTP server's request handler (see request_handler.h).
    void IdHTTPServer1CommandGet(const HttpRequest& request, HttpResponse& response);

    // Set by StartServer; only read afterwards.
    std::string IniFileName;
    std::string ConfigFileName;
    std::int32_t chunkSize = 0; // bytes
    std::int32_t keepHistoryDays = 0;

    const std::string& DataFolder() const { return dataFolder_; }
    std::mutex& LogLock() { return logLock_; }
    std::mutex& ResultFileLock() { return resultFileLock_; }
    const CodePage& AnsiCodePage() const { return codePage_; }
    const Clock& GetClock() const { return clock_; }
    PublishGrants& Grants() { return grants_; }
    std::chrono::steady_clock::time_point CreatedAt() const { return createdAt_; }

    // The port listened on; 0 without a listener.
    std::uint16_t ListeningPort() const;

    // Appends a line to the request log; throws as TMyLogObject::Log.
    void LogToRequestLog(std::string_view text);

private:
    std::string dataFolder_;
    const Clock& clock_;
    std::chrono::steady_clock::time_point createdAt_;
    std::mutex logLock_;
    std::mutex resultFileLock_;
    CodePage codePage_;
    PublishGrants grants_;
    std::unique_ptr<HttpServer> IdHTTPServer1;
};

} // namespace ferro

#pragma once

#include "server/daily_cleanup.h"
#include "server/digest_cache.h"
#include "server/http_server.h"
#include "server/publish_grants.h"
#include "server/register_pool.h"
#include "shared/class_registry.h"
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

    // Reads Port, ChunkSize, History, CodePage and the HTTP limits from the
    // settings file, creates the device register when it is missing and
    // starts listening on Port, every IPv4 address. A failure (the register
    // cannot be created, the port in use, a port number out of range) is
    // written to the request log as "Error " + message; without a register
    // the server listens all the same and the register commands fail with
    // the database's message, without a listener the service goes on until
    // it is restarted. Never throws.
    void StartServer();
    // Closes the listener and every connection; a running request is
    // waited for.
    void StopServer();
    // The timer's work: one tick of the daily clean-up of the Clients folder
    // and the register; its failure is written to the request log as
    // "Error " + message. Throws only when that line cannot be written.
    void Timer1Timer();

    // The HTTP server's request handler (see request_handler.h).
    void IdHTTPServer1CommandGet(const HttpRequest& request, HttpResponse& response);

    // Set at creation (the two file names) and by StartServer; only read
    // afterwards.
    std::string IniFileName;
    std::string ConfigFileName;
    std::int64_t chunkSize = 0; // bytes
    std::int32_t keepHistoryDays = 0;

    const std::string& DataFolder() const { return dataFolder_; }
    // The device register file: data folder + "clients.abs".
    std::string RegisterFileName() const;
    // The connections to it that requests borrow.
    DeviceRegisterPool& RegisterPool() { return registerPool_; }
    std::mutex& LogLock() { return logLock_; }
    std::mutex& ResultFileLock() { return resultFileLock_; }
    const CodePage& AnsiCodePage() const { return codePage_; }
    const Clock& GetClock() const { return clock_; }
    PublishGrants& Grants() { return grants_; }
    // The checksums of app, import, label and media files, shared by every
    // request.
    DigestCache& Digests() { return digests_; }
    // The classes that form-file text of an app may create; built once,
    // only read afterwards (so every request may use it at once).
    const TClassRegistry& AppClasses() const { return appClasses_; }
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
    DigestCache digests_;
    const TClassRegistry appClasses_;
    DailyCleanup cleanup_;
    DeviceRegisterPool registerPool_;
    std::unique_ptr<HttpServer> IdHTTPServer1;
};

} // namespace ferro

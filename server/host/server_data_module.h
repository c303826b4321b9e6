#pragma once

#include "server/host/daily_cleanup.h"
#include "server/http/http_server.h"
#include "server/protocol/server_state.h"
#include "shared/text/date_time.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ferro {

// The one data module of the running service: it owns the state that the
// requests share, the HTTP server and the daily clean-up, and it runs the
// timer's work. The service loop fires Timer1Timer
// every Timer1Interval, the first time Timer1Interval after CreatedAt().
class TServerDataModule : public ServerState {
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
    // starts listening on Port, every local address (IPv6 and IPv4). A failure (the register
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

    // The HTTP server's request handler (see request_handler.h). A failure
    // that escapes it (its log line could not be written) is still answered
    // in the reply's form: a JSON object with `error`, or the "status" and
    // "error" headers of a header command.
    void IdHTTPServer1CommandGet(const HttpRequest& request, HttpResponse& response);

    std::chrono::steady_clock::time_point CreatedAt() const { return createdAt_; }

    // The port listened on; 0 without a listener.
    std::uint16_t ListeningPort() const;

private:
    std::chrono::steady_clock::time_point createdAt_;
    DailyCleanup cleanup_;
    std::unique_ptr<HttpServer> IdHTTPServer1;
};

class ServerSettings;

// The HTTP server's options from the settings.
HttpServerOptions HttpOptions(const ServerSettings& settings);

// Whether a request is a body command that touches no file, register or log
// ("ping" and the commands that do nothing), so that the I/O thread may
// answer it at once.
bool RunsWithoutBlocking(const HttpRequest& request);

} // namespace ferro

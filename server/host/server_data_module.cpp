#include "server/host/server_data_module.h"

#include "server/commands/request_handler.h"
#include "server/protocol/request_body.h"
#include "server/protocol/settings.h"
#include "shared/register/device_register.h"

#include <algorithm>
#include <malloc.h>
#include <stdexcept>

namespace ferro {

TServerDataModule::TServerDataModule(std::string dataFolder, const Clock& clock)
    : ServerState(std::move(dataFolder), clock), createdAt_(std::chrono::steady_clock::now()),
      cleanup_(dataFolder_ + "Clients/", RegisterFileName(), keepHistoryDays, clock_) {}

TServerDataModule::~TServerDataModule() {
    StopServer();
}

void TServerDataModule::StartServer() {
    // Log lines of the start must not end the service either.
    const auto logQuietly = [this](const std::string& text) {
        try {
            LogToRequestLog(text);
        } catch (const std::exception&) {
        }
    };
    try {
        // A running listener goes first: its requests read what is set here.
        StopServer();
        SetStopRequested(false);
        const ServerSettings settings(dataFolder_);
        IniFileName = settings.IniFileName();
        ConfigFileName = dataFolder_ + "client_config.csv";

        try {
            codePage_ = CodePage(settings.CodePageName());
        } catch (const std::exception& e) {
            logQuietly(std::string("Error ") + e.what() + "; the code page " +
                       std::string(CodePage::kDefaultName) + " is used");
        }

        const int port = settings.Port();
        if (!settings.ChunkSizeInRange())
            logQuietly("ChunkSize lies outside 1 to 2047 MB; " +
                       std::to_string(settings.ChunkSizeMB()) + " MB is used");
        chunkSize = settings.ChunkSizeBytes();
        keepHistoryDays = settings.History();
        cleanup_.SetKeepHistoryDays(keepHistoryDays);

        // Without a register the server still answers the commands that do
        // not need one; the others fail with the database's message.
        try {
            EnsureDeviceRegister(RegisterFileName());
        } catch (const std::exception& e) {
            logQuietly("Error Cannot create the device register " + RegisterFileName() + ": " +
                       e.what());
        }

        if (port < 1 || port > 65535)
            throw std::out_of_range("Port " + std::to_string(port) +
                                    " is not a TCP port number (1 to 65535)");
        const HttpServerOptions options = HttpOptions(settings);
        auto server = std::make_unique<HttpServer>(
            [this](const HttpRequest& request, HttpResponse& response) {
                IdHTTPServer1CommandGet(request, response);
            },
            options);
        server->Start(static_cast<std::uint16_t>(port));
        IdHTTPServer1 = std::move(server);
    } catch (const std::exception& e) {
        logQuietly(std::string("Error ") + e.what());
    }
}

void TServerDataModule::StopServer() {
    if (IdHTTPServer1) {
        // Running database work ends at its next check; its request fails.
        SetStopRequested(true);
        IdHTTPServer1->Stop();
        IdHTTPServer1.reset();
    }
}

void TServerDataModule::Timer1Timer() {
    // The service loop runs the ticks one after the other, never two at once.
    if (const std::optional<std::string> failure = cleanup_.Tick())
        LogToRequestLog("Error " + *failure);
    // Large requests keep their buffers mapped for the next one (see main);
    // between bursts the free memory goes back to the system, so an idle
    // server stays small.
    malloc_trim(0);
}

void TServerDataModule::IdHTTPServer1CommandGet(const HttpRequest& request,
                                                HttpResponse& response) {
    std::string message;
    try {
        HandleRequest(*this, request, response);
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    // The handler could not even write its log line (a full disk): the
    // client still gets the error in its reply's form, and the request log
    // gets the line if it can take it.
    try {
        LogToRequestLog("Error " + message);
    } catch (const std::exception&) {
    }
    response = HttpResponse{};
    if (!GetRawHeader(request, "cmd").empty()) {
        response.contentType.clear();
        response.charset.clear();
        response.AddCustomHeader("status", "error");
        response.AddCustomHeader("error", message);
        return;
    }
    ReplyObject reply;
    reply.AddValue("error", TJSONString2{message});
    response.content = reply.ToString();
}

HttpServerOptions HttpOptions(const ServerSettings& settings) {
    HttpServerOptions options;
    options.bindAddress = "::"; // every local address, IPv6 and IPv4
    options.maxBodySize = settings.MaxBodyBytes();
    options.bodyBudget = std::max(settings.BodyBudgetBytes(), options.maxBodySize);
    options.maxConnections = settings.MaxConnections();
    options.maxConnectionsPerAddress = settings.MaxConnectionsPerAddress();
    options.readTimeout = std::chrono::seconds(settings.ReadTimeoutSeconds());
    options.headerTimeout = std::chrono::seconds(settings.HeaderTimeoutSeconds());
    options.keepAliveTimeout = std::chrono::seconds(settings.KeepAliveSeconds());
    options.minBodyBytesPerSecond = settings.MinBodyBytesPerSecond();
    options.replyBudget = settings.ReplyBudgetBytes();
    options.workerThreads = settings.WorkerThreads();
    options.runsInline = RunsWithoutBlocking;
    // Large bodies wait in unnamed files beside the server's own data.
    options.spoolFolder = settings.DataFolder();
    options.spoolBudget = std::max(settings.SpoolBudgetBytes(), options.maxBodySize);
    options.addressSharePercent = settings.AddressSharePercent();
    return options;
}

bool RunsWithoutBlocking(const HttpRequest& request) {
    // Small bodies only: the test must stay cheap on the I/O thread.
    constexpr std::size_t kLargestQuickBody = 512;
    if (request.spooledBody)
        return false;
    const std::string_view body =
        request.isFormPost ? request.formParams() : std::string_view(request.body);
    if (body.size() > kLargestQuickBody || !GetRawHeader(request, "cmd").empty())
        return false;
    // Plain ASCII JSON only: anything else may need the code page.
    if (!std::all_of(body.begin(), body.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return false;
    // The commands that touch no file, no register and no log.
    static constexpr std::string_view kQuick[] = {"ping",   "cmd",     "history",
                                                  "putdoc", "putkesx", "webbk"};
    // A body that names none of them in quotes (the word "cmd" once more
    // than its member name) is not parsed here at all; one that spells a
    // word with escapes only goes to a worker, which answers it as well.
    const auto quoted = [body](std::string_view word) {
        std::size_t count = 0;
        for (std::size_t at = body.find(word); at != std::string_view::npos;
             at = body.find(word, at + 1)) {
            if (at > 0 && body[at - 1] == '"' && at + word.size() < body.size() &&
                body[at + word.size()] == '"')
                ++count;
        }
        return count;
    };
    if (std::none_of(std::begin(kQuick), std::end(kQuick), [&](std::string_view word) {
            return quoted(word) > (word == "cmd" ? 1u : 0u);
        }))
        return false;
    try {
        const JsonValue value = ParseJson(body);
        std::string command;
        if (!value.IsObject() || !FindMemberText(value, "cmd", command))
            return false;
        return std::find(std::begin(kQuick), std::end(kQuick), command) != std::end(kQuick);
    } catch (const std::exception&) {
        return false;
    }
}

std::uint16_t TServerDataModule::ListeningPort() const {
    return IdHTTPServer1 ? IdHTTPServer1->port() : 0;
}

} // namespace ferro

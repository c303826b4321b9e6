#include "server/commands/request_handler.h"

#include "server/commands/app_delivery.h"
#include "server/commands/client_delivery.h"
#include "server/commands/csv_exchange.h"
#include "server/commands/db_file_exchange.h"
#include "server/commands/header_transfers.h"
#include "server/commands/image_upload.h"
#include "server/commands/media_delivery.h"
#include "server/commands/publishing.h"
#include "server/commands/result_files.h"
#include "server/commands/upload_checksums.h"
#include "server/protocol/request_body.h"
#include "server/protocol/request_context.h"
#include "server/protocol/server_state.h"
#include "shared/platform/file_utils.h"
#include "shared/text/string_utils.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ferro {

namespace {

using CommandWorker = void (*)(RequestContext&);

// Commands whose worker arrives with a later server version.
[[noreturn]] void ThrowNotAvailable(std::string_view command) {
    throw std::runtime_error(NotAvailableText(command));
}

void NoAction(RequestContext&) {}

void Ping(RequestContext& ctx) {
    ctx.reply.AddText("ok", "1");
}

// The key check of "list" and "login": the key is compared in constant time
// and appears in no log and no message.
void CheckKey(RequestContext& ctx) {
    const std::string password = ctx.Settings().Password();
    if (!KeyMatchesPassword(ctx.Member("key"), password))
        throw std::runtime_error("Activation key does not match Ferrolink password.");
}

// After a good key the sender's address may publish for a while.
void GrantPublishing(RequestContext& ctx) {
    const auto minutes = std::chrono::minutes(ctx.Settings().PublishGrantMinutes());
    ctx.server.Grants().Grant(ctx.httpRequest.peerAddress, ctx.server.GetClock().Now(), minutes);
}

void List(RequestContext& ctx) {
    CheckKey(ctx);
    AddFolderList(ctx.reply, ctx.Settings().AppsFolder(), "folders");
    GrantPublishing(ctx);
}

void Login(RequestContext& ctx) {
    CheckKey(ctx);
    AddFolderList(ctx.reply, ctx.Settings().AppsFolder(), "apps");
    GrantPublishing(ctx);
}

void Checkin(RequestContext& ctx) {
    RegisterDevice(ctx);
    ctx.reply.AddValue("status", ReplyValue::Text("ok"));
}

// The reload bits the console set for the device.
void Status(RequestContext& ctx) {
    RegisterDevice(ctx);
    ctx.log.Log("Send status " + StatusText(ctx.device));
    ctx.reply.AddValue("status", ReplyValue::Number(StatusValue(ctx.device)));
    if (!FieldText(ctx.device.ClientName).empty())
        ctx.reply.AddValue("devicename", TJSONString2{FieldText(ctx.device.ClientName)});
}

void Release(RequestContext& ctx) {
    RegisterDevice(ctx);
    ReleaseDevice(ctx.Register(), ctx.device, [&ctx](std::string_view line) { ctx.log.Log(line); });
    DeviceRow released;
    released.Id = ctx.device.Id;
    ctx.device = std::move(released);
    ctx.reply.AddText("status", "released");
}

void Checkver(RequestContext& ctx) {
    RegisterDevice(ctx);
    SendAppVersion(ctx);
}

void Getapp(RequestContext& ctx) {
    RegisterDevice(ctx);
    SendApp(ctx);
    ctx.GetAppTail();
}

void Getclient(RequestContext& ctx) {
    RegisterDevice(ctx);
    SendClient(ctx);
    ctx.GetClientTail();
}

void Clientver(RequestContext& ctx) {
    RegisterDevice(ctx);
    SendClientIfNewer(ctx);
}

void GetMediaFile(RequestContext& ctx, std::string_view subFolder) {
    RegisterDevice(ctx);
    SendMediaFile(ctx, subFolder);
}

void Getimg(RequestContext& ctx) {
    GetMediaFile(ctx, kImagesFolder);
}

void Getlabel(RequestContext& ctx) {
    GetMediaFile(ctx, kLabelsFolder);
}

void Getkeyboard(RequestContext& ctx) {
    GetMediaFile(ctx, kKeyboardsFolder);
}

void Getsound(RequestContext& ctx) {
    GetMediaFile(ctx, kSoundsFolder);
}

struct BodyCommand {
    std::string_view word;
    CommandWorker worker; // nullptr: not available in this version
    // Reads its "data" member in pieces (RequestContext::ReadData), so that
    // a spooled body's member stays in the file.
    bool dataInPieces = false;
};

constexpr bool kDataInPieces = true;

// Compared in this order, exactly, letter case included.
// clang-format off
constexpr std::array<BodyCommand, 36> kBodyCommands = {{
    {"checkin", Checkin},
    {"checkver", Checkver},
    {"cmd", NoAction},
    {"clientver", Clientver},
    {"crc", Crc},
    {"csv", Csv},
    {"dbFile", DbFile, kDataInPieces},
    {"del", PublishDel},
    {"getapp", Getapp},
    {"getclient", Getclient},
    {"getcsv", GetCsv},
    {"getfile", Getlabel},
    {"getimg", Getimg},
    {"getkeyboard", Getkeyboard},
    {"getlbl", Getlabel},
    {"getsound", Getsound},
    {"history", NoAction},
    {"initpublish", InitPublish},
    {"list", List},
    {"login", Login},
    {"new", PublishNew},
    {"ping", Ping},
    {"putapp", PutApp},
    {"putcsv", PutCsv, kDataInPieces},
    {"putdoc", NoAction},
    {"putimg", PutImg, kDataInPieces},
    {"putkeyboard", PutKeyboard, kDataInPieces},
    {"putlbl", PutLbl, kDataInPieces},
    {"putkesx", NoAction},
    {"putsound", PutSound, kDataInPieces},
    {"release", Release},
    {"SendImg", SendImg, kDataInPieces},
    {"CheckImg", CheckImg},
    {"status", Status},
    {"webbk", NoAction},
    {"tbl", Tbl, kDataInPieces},
}};
// clang-format on

const BodyCommand* FindBodyCommand(std::string_view command) {
    for (const BodyCommand& entry : kBodyCommands)
        if (entry.word == command)
            return &entry;
    return nullptr;
}

void Dispatch(RequestContext& ctx, const std::string& command) {
    const BodyCommand* entry = FindBodyCommand(command);
    if (entry == nullptr)
        throw std::runtime_error("Unknown command " + command);
    if (entry->worker == nullptr)
        ThrowNotAvailable(command);
    entry->worker(ctx);
}

std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// A header command: the reply is empty or a file; the outcome travels in
// the response headers only, and nothing is logged.
void HeaderPath(RequestContext& ctx, const std::string& command) {
    HttpResponse& response = ctx.httpResponse;
    response.contentType.clear();
    response.charset.clear();
    try {
        if (command == "db") {
            response.AddCustomHeader("status", "ok");
        } else if (command == "img") {
            HeaderImg(ctx);
        } else if (command == "dl") {
            HeaderDl(ctx);
        } else if (command == "get_file") {
            HeaderGetFile(ctx);
        } else {
            throw std::runtime_error("Unknown command " + command);
        }
    } catch (...) {
        response.customHeaders.clear();
        response.content.clear();
        response.segments.clear();
        response.AddCustomHeader("status", "error");
        response.AddCustomHeader("error", MessageOf(std::current_exception()));
    }
}

// A streamed member of the reply is made while the reply is sent.
void SendReply(HttpResponse& response, const ReplyObject& reply) {
    std::vector<HttpBodySegment> segments = reply.ToSegments();
    response.content = std::move(segments.front().text);
    segments.erase(segments.begin());
    response.segments = std::move(segments);
    response.contentType = "text/html";
    response.charset = "utf-8";
}

// A failure's log line. When the current log cannot take it (a full disk,
// a device log that cannot be opened) the reply is built all the same, and
// the request log gets the line with the reason if it can.
void LogFailure(RequestContext& ctx, const std::string& line) {
    try {
        ctx.log.Log(line);
        return;
    } catch (...) {
        const std::string reason = MessageOf(std::current_exception());
        try {
            ctx.server.LogToRequestLog(line + " (not written to " + ctx.log.logFileName + ": " +
                                       reason + ")");
        } catch (...) {
        }
    }
}

// Dispatches a parsed body command and sends its reply.
void RunBodyCommand(RequestContext& ctx) {
    std::string command;
    if (!FindMemberText(*ctx.request, "cmd", command)) {
        // No command: an empty reply, nothing logged.
        ctx.httpResponse.content.clear();
        ctx.httpResponse.contentType.clear();
        ctx.httpResponse.charset.clear();
        return;
    }

    ctx.errorText.clear();
    try {
        Dispatch(ctx, command);
    } catch (...) {
        ctx.errorText = MessageOf(std::current_exception());
        LogFailure(ctx, "Error: " + ctx.errorText);
    }
    ctx.reply.AddValue("error", TJSONString2{ctx.errorText});
    SendReply(ctx.httpResponse, ctx.reply);
}

void BodyPath(RequestContext& ctx) {
    const HttpRequest& request = ctx.httpRequest;
    const std::string_view bytes =
        request.isFormPost ? request.formParams() : std::string_view(request.body);
    // Parsed from the body bytes themselves unless decoding, the line join
    // or the replacements change them; once parsed the text is not needed.
    ctx.request = ParseRequestJson(RequestBodyText(bytes, ctx.server.AnsiCodePage(), ctx.bodyText));
    std::string().swap(ctx.bodyText);
    RunBodyCommand(ctx);
}

// A spooled body of a command that reads "data" in pieces is parsed
// without that member's characters, which the command then reads from the
// file (see SplitSpooledData); every other body is read whole.
std::optional<SpooledDataRequest> SplitSpooledData(const ServerState& server,
                                                   const HttpRequest& request) {
    return SplitSpooledData(request.spooledBody, server.AnsiCodePage(), server.DataFolder(),
                            [](const JsonValue& parsed) {
                                std::string command;
                                if (!FindMemberText(parsed, "cmd", command))
                                    return false;
                                const BodyCommand* entry = FindBodyCommand(command);
                                return entry != nullptr && entry->dataInPieces;
                            });
}

} // namespace

void HandleRequest(ServerState& server, const HttpRequest& request, HttpResponse& response) {
    const std::string headerCommand = GetRawHeader(request, "cmd");
    std::optional<SpooledDataRequest> spooled;
    if (request.spooledBody) {
        if (headerCommand.empty())
            spooled = SplitSpooledData(server, request);
        if (!spooled) {
            // Every other command takes its body from memory.
            HttpRequest loaded = request;
            loaded.body = request.spooledBody->ReadAll();
            loaded.spooledBody.reset();
            HandleRequest(server, loaded, response);
            return;
        }
    }
    RequestContext ctx(server, request, response);
    if (!headerCommand.empty()) {
        HeaderPath(ctx, headerCommand);
        return;
    }
    try {
        if (spooled) {
            ctx.request = std::move(spooled->request);
            ctx.dataSpan = spooled->data;
            ctx.dataBody = std::move(spooled->body);
            ctx.dataFromCodePage = spooled->decodeFromCodePage;
            spooled.reset();
            RunBodyCommand(ctx);
        } else {
            BodyPath(ctx);
        }
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        LogFailure(ctx, "Error " + message);
        ReplyObject reply;
        reply.AddValue("error", TJSONString2{message});
        SendReply(response, reply);
    }
}

} // namespace ferro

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
};

// Compared in this order, exactly, letter case included.
// clang-format off
constexpr std::array<BodyCommand, 36> kBodyCommands = {{
    {"checkin", Checkin},
    {"checkver", Checkver},
    {"cmd", NoAction},
    {"clientver", Clientver},
    {"crc", Crc},
    {"csv", Csv},
    {"dbFile", DbFile},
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
    {"putcsv", PutCsv},
    {"putdoc", NoAction},
    {"putimg", PutImg},
    {"putkeyboard", PutKeyboard},
    {"putlbl", PutLbl},
    {"putkesx", NoAction},
    {"putsound", PutSound},
    {"release", Release},
    {"SendImg", SendImg},
    {"CheckImg", CheckImg},
    {"status", Status},
    {"webbk", NoAction},
    {"tbl", Tbl},
}};
// clang-format on

void Dispatch(RequestContext& ctx, const std::string& command) {
    for (const BodyCommand& entry : kBodyCommands) {
        if (entry.word != command)
            continue;
        if (entry.worker == nullptr)
            ThrowNotAvailable(command);
        entry.worker(ctx);
        return;
    }
    throw std::runtime_error("Unknown command " + command);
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

// The commands besides "dbFile" that read their "data" member in pieces
// (RequestContext::ReadData): "tbl" and the uploads of images and of
// published files other than the app.
bool ReadsDataInPieces(std::string_view command) {
    return command == "tbl" || command == "SendImg" || command == "putimg" ||
           command == "putkeyboard" || command == "putsound" || command == "putlbl" ||
           command == "putcsv";
}

// A spooled body of such a command is parsed without that member's text,
// which the command then reads from the body file itself. Only when that
// is sure to give what the whole body would: the body in UTF-8, or in a
// code page that keeps ASCII (a single-byte one unless the member is
// ASCII), the member found exactly once by the scanner, and the rest of the
// body a JSON object that asks for such a command ("dbFile" takes an ASCII
// member only). Returns the parsed rest and the member's place, or nullopt
// for the whole-body path.
struct SpooledData {
    JsonValue request;
    JsonMemberSpan data;
    bool decodeFromCodePage = false;
};

std::optional<SpooledData> SplitSpooledDataOrThrow(const ServerState& server,
                                                   const HttpRequest& request) {
    const SpooledBody& body = *request.spooledBody;
    // The reader's own limit must speak for over-large texts.
    if (body.size() > JsonReaderLimits{}.maxSize / 2)
        return std::nullopt;
    const TextBom bom = DetectBom(body.Read(0, 4));
    const CodePage& codePage = server.AnsiCodePage();
    if (!(bom == TextBom::Utf8 || (bom == TextBom::None && codePage.AsciiCompatible())))
        return std::nullopt;
    const bool allowNonAscii = bom == TextBom::Utf8 || codePage.SingleByte();
    const std::optional<JsonMemberSpan> span =
        FindSpooledMemberSpan(body, "data", BomLength(bom), allowNonAscii);
    if (!span)
        return std::nullopt;
    std::string rest = body.Read(0, static_cast<std::size_t>(span->start));
    rest += body.Read(span->end, static_cast<std::size_t>(body.size() - span->end));
    std::string storage;
    SpooledData split;
    split.request = ParseRequestJson(RequestBodyText(rest, codePage, storage));
    std::string command;
    if (!FindMemberText(split.request, "cmd", command) ||
        !(ReadsDataInPieces(command) || (command == "dbFile" && span->ascii)))
        return std::nullopt;
    int members = 0;
    for (const JsonMember member : split.request.members())
        if (member.name == "data")
            ++members;
    const JsonValue* data = split.request.Find("data");
    if (members != 1 || data == nullptr || !data->IsString() || !data->text().empty())
        return std::nullopt;
    split.data = *span;
    split.decodeFromCodePage = bom == TextBom::None;
    return split;
}

std::optional<SpooledData> SplitSpooledData(const ServerState& server, const HttpRequest& request) {
    try {
        return SplitSpooledDataOrThrow(server, request);
    } catch (const std::exception&) {
        return std::nullopt; // the whole body gives the error
    }
}

} // namespace

void HandleRequest(ServerState& server, const HttpRequest& request, HttpResponse& response) {
    const std::string headerCommand = GetRawHeader(request, "cmd");
    std::optional<SpooledData> spooled;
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

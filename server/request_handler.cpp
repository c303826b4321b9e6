#include "server/request_handler.h"

#include "server/app_delivery.h"
#include "server/client_delivery.h"
#include "server/csv_exchange.h"
#include "server/db_file_exchange.h"
#include "server/header_transfers.h"
#include "server/image_upload.h"
#include "server/media_delivery.h"
#include "server/publishing.h"
#include "server/request_context.h"
#include "server/result_files.h"
#include "server/server_data_module.h"
#include "server/upload_checksums.h"
#include "shared/file_utils.h"
#include "shared/string_utils.h"

#include <algorithm>
#include <array>
#include <openssl/crypto.h>
#include <openssl/evp.h>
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
    ctx.dataModule.Grants().Grant(ctx.httpRequest.peerAddress, ctx.dataModule.GetClock().Now(),
                                  minutes);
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
        response.AddCustomHeader("status", "error");
        response.AddCustomHeader("error", MessageOf(std::current_exception()));
    }
}

void SendReply(HttpResponse& response, const ReplyObject& reply) {
    response.content = reply.ToString();
    response.contentType = "text/html";
    response.charset = "utf-8";
}

void BodyPath(RequestContext& ctx) {
    const HttpRequest& request = ctx.httpRequest;
    const std::string_view bytes =
        request.isFormPost ? request.formParams() : std::string_view(request.body);
    // Parsed from the body bytes themselves unless decoding, the line join
    // or the replacements change them; once parsed the text is not needed.
    ctx.request =
        ParseRequestJson(RequestBodyText(bytes, ctx.dataModule.AnsiCodePage(), ctx.bodyText));
    std::string().swap(ctx.bodyText);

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
        const std::string message = MessageOf(std::current_exception());
        ctx.log.Log("Error: " + message);
        ctx.errorText = message;
    }
    ctx.reply.AddValue("error", TJSONString2{ctx.errorText});
    SendReply(ctx.httpResponse, ctx.reply);
}

} // namespace

std::string NotAvailableText(std::string_view command) {
    return "Command " + std::string(command) + " is not available in this server version";
}

std::string GetRawHeader(const HttpRequest& Request, std::string_view Name) {
    for (const std::string& line : Request.rawHeaders) {
        if (line.size() <= Name.size() || line.compare(0, Name.size(), Name) != 0 ||
            line[Name.size()] != ':')
            continue;
        std::string_view value(line);
        value.remove_prefix(Name.size() + 1);
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        return std::string(value);
    }
    return {};
}

std::string JoinLinesCrLf(std::string_view text) {
    // In one pass: a body can be a database's size in Base64, too many
    // lines to hold each as a string of its own.
    std::string joined;
    joined.reserve(text.size() + 2);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", start);
        joined.append(text.substr(start, brk == std::string_view::npos ? brk : brk - start));
        joined += "\r\n";
        if (brk == std::string_view::npos)
            break;
        start = brk + 1;
        if (text[brk] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return joined;
}

std::string ReplaceBodyCharacters(std::string_view text) {
    static const std::vector<std::string> kLatin1 = {"\u008D", "\u00C5", "\u00A1",
                                                     "\u00BE", "\u008C", "\u00BD"};
    static const std::vector<std::string> kCp1250 = {"\u0164", "\u0139", "\u02C7",
                                                     "\u013E", "\u015A", "\u02DD"};
    // Plain ASCII holds none of them, in no letter case.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(text);
    return ReplaceAll(text, kLatin1, kCp1250, true);
}

namespace {

// The six replaced characters are two bytes each in UTF-8: C2 or C3, then
// a byte that is neither a line break nor C2 or C3, so no two of them
// overlap and none touches a line break. The letter case of the replacement
// changes nothing here: ReplaceAll folds ASCII letters only.
std::string_view BodyCharacterReplacement(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size())
        return {};
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if (lead == 0xC3)
        return next == 0x85 ? std::string_view("\u0139") : std::string_view();
    if (lead != 0xC2)
        return {};
    switch (next) {
    case 0x8D:
        return "\u0164";
    case 0xA1:
        return "\u02C7";
    case 0xBE:
        return "\u013E";
    case 0x8C:
        return "\u015A";
    case 0xBD:
        return "\u02DD";
    default:
        return {};
    }
}

// Whether every line break is a CR LF pair.
bool LineBreaksAreCrLf(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos;
         at = text.find('\r', at + 1))
        if (at + 1 >= text.size() || text[at + 1] != '\n')
            return false;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1))
        if (at == 0 || text[at - 1] != '\r')
            return false;
    return true;
}

bool HasBodyCharacters(std::string_view text) {
    for (std::size_t at = FindNonAscii(text); at != std::string_view::npos;
         at = FindNonAscii(text, at + 1))
        if (!BodyCharacterReplacement(text, at).empty())
            return true;
    return false;
}

} // namespace

std::string NormaliseBodyText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 2);
    std::size_t copied = 0; // start of the text not yet copied
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            out.append(text.substr(copied, at - copied));
            out += "\r\n";
            ++at;
            if (c == '\r' && at < text.size() && text[at] == '\n')
                ++at;
            copied = at;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            const std::string_view replacement = BodyCharacterReplacement(text, at);
            if (!replacement.empty()) {
                out.append(text.substr(copied, at - copied));
                out.append(replacement);
                at += 2;
                copied = at;
                continue;
            }
        }
        ++at;
    }
    out.append(text.substr(copied));
    // Every line ends with a line break, the last one included.
    if (!text.empty() && text.back() != '\r' && text.back() != '\n')
        out += "\r\n";
    return out;
}

std::string_view RequestBodyText(std::string_view bytes, const CodePage& codePage,
                                 std::string& storage) {
    const TextBom bom = DetectBom(bytes);
    std::string_view text = bytes.substr(BomLength(bom));
    // Decoding leaves UTF-8, and ASCII in a code page that keeps it, as it is.
    const bool unchanged =
        bom == TextBom::Utf8 || (bom == TextBom::None && codePage.AsciiCompatible() &&
                                 FindNonAscii(text) == std::string_view::npos);
    if (!unchanged) {
        storage = codePage.DecodeBody(bom, text);
        text = storage;
    }
    // The line join adds nothing but the last CR LF, white space after the
    // JSON value, when every line break is already CR LF.
    if (LineBreaksAreCrLf(text) && !HasBodyCharacters(text))
        return text;
    std::string normalised = NormaliseBodyText(text);
    storage = std::move(normalised);
    return storage;
}

std::string DecodeRequestBody(const HttpRequest& request, const CodePage& codePage) {
    const std::string_view bytes =
        request.isFormPost ? request.formParams() : std::string_view(request.body);
    return NormaliseBodyText(codePage.DecodeText(bytes));
}

JsonValue ParseRequestJson(std::string_view text) {
    JsonValue value;
    try {
        value = ParseJson(text);
    } catch (const EJsonLimitError& e) {
        throw std::runtime_error(std::string("Cannot parse json: ") + e.what());
    } catch (const EJsonParseError&) {
        throw std::runtime_error("Cannot parse json");
    }
    if (!value.IsObject())
        throw std::runtime_error("Cannot parse json: the request is not a JSON object");
    return value;
}

void AddFolderList(ReplyObject& Reply, const std::string& Folder, std::string_view MemberName) {
    std::vector<std::string> folders;
    GetSubDirectories(Folder, false, folders);
    std::vector<ReplyValue> elements;
    elements.reserve(folders.size());
    for (const std::string& path : folders) {
        ReplyObject entry;
        entry.AddText("name", path.substr(path.rfind('/') + 1));
        elements.emplace_back(std::move(entry));
    }
    Reply.AddValue(MemberName, ReplyValue::Array(std::move(elements)));
}

bool KeyMatchesPassword(std::string_view key, std::string_view password) {
    // Digests of equal length make the compare independent of both lengths.
    unsigned char a[EVP_MAX_MD_SIZE];
    unsigned char b[EVP_MAX_MD_SIZE];
    unsigned int lengthA = 0;
    unsigned int lengthB = 0;
    if (EVP_Digest(key.data(), key.size(), a, &lengthA, EVP_sha256(), nullptr) != 1 ||
        EVP_Digest(password.data(), password.size(), b, &lengthB, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("Cannot compare the key");
    return lengthA == lengthB && CRYPTO_memcmp(a, b, lengthA) == 0;
}

void HandleRequest(TServerDataModule& dataModule, const HttpRequest& request,
                   HttpResponse& response) {
    RequestContext ctx(dataModule, request, response);
    const std::string headerCommand = GetRawHeader(request, "cmd");
    if (!headerCommand.empty()) {
        HeaderPath(ctx, headerCommand);
        return;
    }
    try {
        BodyPath(ctx);
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        // When even this line cannot be written the request ends without a
        // JSON reply: the HTTP layer answers 500.
        ctx.log.Log("Error " + message);
        ReplyObject reply;
        reply.AddValue("error", TJSONString2{message});
        SendReply(response, reply);
    }
}

} // namespace ferro

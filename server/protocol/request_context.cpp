/*
 * Holds and serves the state of one request. The constructor points the log at the data folder's
 * log.txt. Either registration function borrows a register connection through Register and runs
 * the shared registration with a callback that moves the log to the device folder once the device
 * is admitted. Adopt then stores the result and sets `registered`. The delivery tails require that
 * state and read the device's row again through the same borrowed connection. ReadData and
 * ReadBase64Data stream the "data" member, either from the spooled body span or from the parsed
 * JSON.
 */
#include "server/protocol/request_context.h"

#include "server/protocol/request_body.h"
#include "server/protocol/server_state.h"
#include "shared/cipher/mime64.h"

#include <stdexcept>

namespace ferro {

RequestContext::RequestContext(ServerState& state, const HttpRequest& req, HttpResponse& resp)
    : server(state), httpRequest(req), httpResponse(resp),
      log(state.LogLock(), state.AnsiCodePage(), state.GetClock()) {
    // Until a device is admitted, every line goes to the shared request log. SwitchLogToDevice
    // replaces only this file name.
    log.logFileName = state.DataFolder() + "log.txt";
}

void RequestContext::SwitchLogToDevice() {
    // Without this check, an empty folder would produce the bare relative name "log.txt".
    if (deviceFolder.empty())
        throw std::logic_error("the device folder is not known yet");
    log.logFileName = deviceFolder + "log.txt";
}

DeviceRegister& RequestContext::Register() {
    // The lease is borrowed lazily and then kept for the rest of the request, so every later call
    // in this request uses the same connection.
    if (!deviceRegister)
        deviceRegister = server.RegisterPool().Acquire();
    return *deviceRegister;
}

RegistrationEnvironment RequestContext::RegistrationEnv() const {
    RegistrationEnvironment env;
    env.dataFolder = server.DataFolder();
    env.configFile = server.ConfigFileName;
    env.codePage = server.AnsiCodePage();
    // The pointer is to the server's clock, which outlives every request context.
    env.clock = &server.GetClock();
    env.settings = server.Settings();
    return env;
}

void RequestContext::Adopt(DeviceRegistration registration) {
    device = std::move(registration.row);
    clientsFolder = std::move(registration.clientsFolder);
    uploadsFolder = std::move(registration.uploadsFolder);
    deviceFolder = std::move(registration.deviceFolder);
    autoRegister = registration.autoRegister;
    fullUpload = registration.fullUpload;
    // Set last, after every device field has been stored, because the tails check only this flag.
    registered = true;
}

void RequestContext::GetAppTail() {
    if (!registered)
        throw std::logic_error("the device is not registered in this request");
    // The returned name is the stored one, or the generated one when the row had none.
    const std::string name = Register().NameDeviceAndClearAppReload(device.Id);
    // This brings `device` up to date with the name and Status that were just written.
    RefreshDevice();
    reply.AddValue("devicename", TJSONString2{name});
}

void RequestContext::GetClientTail() {
    if (!registered)
        throw std::logic_error("the device is not registered in this request");
    Register().ClearStatusBit(device.Id, kReloadClientBit);
    RefreshDevice();
}

void RequestContext::RefreshDevice() {
    // When the row is not found, `device` keeps its old contents and no error is raised here.
    if (std::optional<DeviceRow> row = Register().FindById(device.Id))
        device = std::move(*row);
}

ServerSettings RequestContext::Settings() const {
    return server.Settings();
}

std::string RequestContext::Member(std::string_view name) const {
    if (!request)
        throw EJsonMissingMember(name);
    return MemberText(*request, name);
}

void RequestContext::ReadData(const std::function<void(std::string_view)>& sink) const {
    // This is the spooled path: the characters are read from the body and converted from the code
    // page when `dataFromCodePage` is set.
    if (dataSpan) {
        ReadSpanText(*dataBody, *dataSpan, dataFromCodePage, server.AnsiCodePage(), sink);
        return;
    }
    if (!request)
        throw EJsonMissingMember("data");
    const JsonValue* data = request->Find("data");
    if (data == nullptr)
        throw EJsonMissingMember("data");
    // A non-string member (a number, object and so on) is passed whole, as one piece.
    if (!data->IsString()) {
        sink(data->AsText());
        return;
    }
    // The piece size is 1048576 bytes. A 2.5 MiB text reaches `sink` as pieces of 1 MiB, 1 MiB and
    // 0.5 MiB. An empty text never calls `sink`.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::string_view text = data->text();
    for (std::size_t at = 0; at < text.size(); at += kPiece)
        sink(text.substr(at, kPiece));
}

void RequestContext::ReadBase64Data(const std::function<void(std::string_view)>& write) const {
    // The decoder pulls the text through ReadData and hands each decoded piece to `write`.
    DecodeMime64Pieces([this](const auto& sink) { ReadData(sink); }, write);
}

namespace {

// The log follows the device from the moment it is admitted.
DeviceAdmitted SwitchLogWhenAdmitted(RequestContext& ctx) {
    // The lambda captures the context by reference, so it must not outlive the registration call.
    // `deviceFolder` is set first because SwitchLogToDevice throws while it is empty.
    return [&ctx](const std::string& folder) {
        ctx.deviceFolder = folder;
        ctx.SwitchLogToDevice();
    };
}

} // namespace

void RegisterDevice(RequestContext& ctx) {
    // Only body commands have a parsed request; on the header path `request` stays empty.
    if (!ctx.request)
        throw std::logic_error("a body command without a request object");
    ctx.Adopt(RegisterDevice(ctx.Register(), *ctx.request, ctx.RegistrationEnv(),
                             SwitchLogWhenAdmitted(ctx)));
}

void RegisterDeviceFromHeaders(RequestContext& ctx) {
    // Looks up headers by name in the raw header lines of the HTTP request.
    const HeaderValue header = [&ctx](std::string_view name) {
        return GetRawHeader(ctx.httpRequest, name);
    };
    ctx.Adopt(RegisterDeviceFromHeaders(ctx.Register(), header, ctx.RegistrationEnv(),
                                        SwitchLogWhenAdmitted(ctx)));
}

} // namespace ferro

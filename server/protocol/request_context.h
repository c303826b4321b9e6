#pragma once

#include "server/http/http_server.h"
#include "server/http/json_reader.h"
#include "server/http/json_writer.h"
#include "server/protocol/device_registration.h"
#include "server/protocol/json_member_span.h"
#include "server/protocol/log_object.h"
#include "server/protocol/register_pool.h"
#include "server/protocol/settings.h"
#include "shared/register/device_register.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferro {

class ServerState;

// What the request handler holds for one request: created when the request
// starts, gone when it ends, whatever happens. Device registration fills the
// device part (and points the log at the device log); the command workers
// read and write the rest.
class RequestContext {
public:
    RequestContext(ServerState& server, const HttpRequest& httpRequest, HttpResponse& httpResponse);
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    ServerState& server;
    const HttpRequest& httpRequest;
    HttpResponse& httpResponse;

    // The request log (data folder + "log.txt") until SwitchLogToDevice.
    TMyLogObject log;

    // The body as text after decoding, the line break join and the character
    // replacements, while the request is parsed, when those changed the
    // body bytes (else the bytes are parsed as they are); empty afterwards.
    std::string bodyText;
    // The parsed body of a body command; empty on the header path.
    std::optional<JsonValue> request;
    // For a command that reads "data" in pieces, whose body was spooled:
    // where the characters of its first "data" member lie in `dataBody`
    // (the body file, or the body's text in UTF-8; `request` then holds
    // each string "data" member as an empty text), and whether that file
    // is in the ANSI code page.
    std::optional<JsonMemberSpan> dataSpan;
    std::shared_ptr<const SpooledBody> dataBody;
    bool dataFromCodePage = false;
    // The reply of a body command; `error` is appended by the handler.
    ReplyObject reply;
    // The failure text of the command, empty while it succeeds.
    std::string errorText;

    // Set by device registration. Folders end with "/". AutoRegister and
    // FullUpload are read once per registration and kept for the request.
    // The register connection is borrowed from the data module's pool by
    // registration only and given back when the context goes (closed when
    // it is left inside a transaction); `device` is the device's row as
    // stored.
    DeviceRegisterPool::Lease deviceRegister;
    DeviceRow device;
    bool registered = false;
    std::string clientsFolder;
    std::string uploadsFolder;
    std::string deviceFolder;
    bool autoRegister = kDefaultAutoRegister;
    bool fullUpload = kDefaultFullUpload;

    // Every later line of this request goes to deviceFolder + "log.txt".
    void SwitchLogToDevice();

    // The register connection of this request, borrowed on first use (a
    // missing register file fails with the database's message).
    DeviceRegister& Register();
    // What registration reads besides the request: the data folder (and
    // through it the settings file), client_config.csv, the code page read
    // at the start and the clock of the data module.
    RegistrationEnvironment RegistrationEnv() const;
    // Keeps what registration returned.
    void Adopt(DeviceRegistration registration);

    // The getapp tail, after the app has been delivered: a device without a
    // name gets "Client" + its Id (three digits at least), the reload-app
    // bit of Status is cleared, in one transaction; then add-value
    // `devicename` (TJSONString2) with the name.
    void GetAppTail();
    // The getclient tail, after the client program has been delivered: the
    // reload-client bit of Status is cleared, in one transaction.
    void GetClientTail();
    // Reads the device's row again.
    void RefreshDevice();

    // The settings file of the data module, read again when it changed.
    ServerSettings Settings() const;
    // The request member `name` as text; a clear error when it is missing.
    std::string Member(std::string_view name) const;
    // The text of the request member "data", as Member gives it, passed to
    // `sink` in pieces of about 1 MiB: read from the body file when it lies
    // there (dataSpan), so that a large member is never held whole.
    void ReadData(const std::function<void(std::string_view)>& sink) const;
    // The bytes of the request member "data" read as Base64 (as
    // TFormat_MIME64 decodes it), passed to `write` in pieces as ReadData
    // reads the text.
    void ReadBase64Data(const std::function<void(std::string_view)>& write) const;
};

// The registration step of the register commands: body commands take the
// request members, header commands the raw headers. The log switches to the
// device log as soon as the device is admitted, so that a failure while its
// row is written goes there; a refusal goes to the request log.
void RegisterDevice(RequestContext& ctx);
void RegisterDeviceFromHeaders(RequestContext& ctx);

} // namespace ferro

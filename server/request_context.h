#pragma once

#include "server/http_server.h"
#include "server/json_reader.h"
#include "server/json_writer.h"
#include "server/log_object.h"
#include "server/settings.h"

#include <optional>
#include <string>

namespace ferro {

class TServerDataModule;

// What the request handler holds for one request: created when the request
// starts, gone when it ends, whatever happens. Device registration fills the
// device part (and points the log at the device log); the command workers
// read and write the rest.
class RequestContext {
public:
    RequestContext(TServerDataModule& dataModule, const HttpRequest& httpRequest,
                   HttpResponse& httpResponse);
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    TServerDataModule& dataModule;
    const HttpRequest& httpRequest;
    HttpResponse& httpResponse;

    // The request log (data folder + "log.txt") until SwitchLogToDevice.
    TMyLogObject log;

    // The body as text after decoding, the line break join and the character
    // replacements.
    std::string bodyText;
    // The parsed body of a body command; empty on the header path.
    std::optional<JsonValue> request;
    // The reply of a body command; `error` is appended by the handler.
    ReplyObject reply;
    // The failure text of the command, empty while it succeeds.
    std::string errorText;

    // Set by device registration. Folders end with "/". AutoRegister and
    // FullUpload are read once per registration and kept for the request.
    // The device's register row and its connection join this part when the
    // register lands; the connection is closed when the context goes.
    bool registered = false;
    std::string clientsFolder;
    std::string uploadsFolder;
    std::string deviceFolder;
    bool autoRegister = kDefaultAutoRegister;
    bool fullUpload = kDefaultFullUpload;

    // Every later line of this request goes to deviceFolder + "log.txt".
    void SwitchLogToDevice();

    // The settings file of the data module, read afresh by each call.
    ServerSettings Settings() const;
    // The request member `name` as text; a clear error when it is missing.
    std::string Member(std::string_view name) const;
};

} // namespace ferro

/*
 * Builds the state of one request, with its log pointed at the data folder's "log.txt" until
 * device registration moves it to the device folder. It also gives the command workers the
 * settings and the request members.
 */
#include "server/request_context.h"

#include "server/server_data_module.h"

#include <stdexcept>

namespace ferro {

RequestContext::RequestContext(TServerDataModule& module, const HttpRequest& req,
                               HttpResponse& resp)
    : dataModule(module), httpRequest(req), httpResponse(resp),
      log(module.LogLock(), module.AnsiCodePage(), module.GetClock()) {
    log.logFileName = module.DataFolder() + "log.txt";
}

void RequestContext::SwitchLogToDevice() {
    // Without this check an empty folder would turn the log name into a bare "log.txt".
    if (deviceFolder.empty())
        throw std::logic_error("the device folder is not known yet");
    log.logFileName = deviceFolder + "log.txt";
}

ServerSettings RequestContext::Settings() const {
    return ServerSettings(dataModule.DataFolder());
}

std::string RequestContext::Member(std::string_view name) const {
    // On the header path no body was parsed, so any member counts as missing.
    if (!request)
        throw EJsonMissingMember(name);
    return MemberText(*request, name);
}

} // namespace ferro

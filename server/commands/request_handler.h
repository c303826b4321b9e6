#pragma once

#include "server/http/http_server.h"
#include "server/protocol/request_body.h"

#include <string>
#include <string_view>

namespace ferro {

class ServerState;

// The terminal protocol over HTTP. A request with a non-empty raw header
// "cmd" is a header command, answered by the response headers "status"
// ("ok" or "error") and "error" and never logged. Every other request is a
// body command: a JSON object whose member `cmd` names the command, answered
// by a JSON object whose last member is always `error` (empty on success).
// Path, query and method are not looked at.
void HandleRequest(ServerState& server, const HttpRequest& request, HttpResponse& response);

} // namespace ferro

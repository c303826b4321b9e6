#pragma once

#include <string>

namespace ferro {

class RequestContext;
class ServerState;

// The client program store: one folder per platform in KestrumClients of
// the data folder, each holding the build "KestrumClient.exe" and "ver.ini"
// (section Client, key Ver). Platform names compare without regard to
// letter case.
std::string ClientStoreFolder(const ServerState& server);

// "getclient", after registration: the build for the device row's
// ClientType as `data` in Base64. A missing build fails with its path +
// " is not on the server.". The caller runs the getclient tail.
void SendClient(RequestContext& ctx);

// "clientver", after registration: the build for the request's `client`
// as `data` when the stored version (ver.ini, "1.0.0" without one) is newer
// than the terminal's `ver`, else an empty `data`. A version that is not
// made of numbers fails with the conversion's text.
void SendClientIfNewer(RequestContext& ctx);

} // namespace ferro

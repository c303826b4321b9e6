#pragma once

#include "server/http/cancellation.h"

#include <memory>

namespace ferro {

// Begins work of the running request handler that may last long (up to a
// time limit of its own, such as the work on a received database): from
// here on the handler's thread no longer counts among the server's workers
// (another one takes its place, so that other clients' commands and the
// pieces of replies are served beside it), and the connection watches for
// its client going away. Returns the request's cancellation, given when the
// client has closed its connection. Called on the thread that runs a
// handler of an HttpServer; called anywhere else (a handler run outside a
// server) it only returns a cancellation that is never given.
std::shared_ptr<Cancellation> BeginLongWork();

} // namespace ferro

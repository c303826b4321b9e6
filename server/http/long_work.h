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
//
// A second call within the same handler run returns the same cancellation.
// The cancellation is also given when the server stops. The reply of a
// request whose client went is not sent (its connection closes), unless the
// server's stop has been given by the time the handler returns: then the
// reply goes out as every other, within the stop's reply wait
// (HttpServerOptions::stopReplyWait, two seconds by default): what the
// socket has not taken by then is cut off when the connections close.
std::shared_ptr<Cancellation> BeginLongWork();

// What BeginLongWork does for the handler that runs on this thread; the
// server sets one around each handler run on a worker (LongWorkScope).
class LongWorkHost {
public:
    // The request's cancellation, begun at the first call.
    virtual std::shared_ptr<Cancellation> BeginLongWork() = 0;

protected:
    LongWorkHost() = default;
    ~LongWorkHost() = default;
    LongWorkHost(const LongWorkHost&) = default;
    LongWorkHost& operator=(const LongWorkHost&) = default;
};

// Makes `host` the one that BeginLongWork uses on this thread while it
// lives (the one before comes back after it).
class LongWorkScope {
public:
    explicit LongWorkScope(LongWorkHost& host);
    ~LongWorkScope();
    LongWorkScope(const LongWorkScope&) = delete;
    LongWorkScope& operator=(const LongWorkScope&) = delete;

private:
    LongWorkHost* previous_;
};

} // namespace ferro

#pragma once

#include "server/http/body_segment.h"
#include "server/http/spooled_body.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferro {

// One request as the HTTP layer received it.
struct HttpRequest {
    std::string method;    // as received, e.g. "POST"
    std::string target;    // the request target, e.g. "/" or "/a?b=1"
    unsigned version = 11; // 10 for HTTP/1.0, 11 for HTTP/1.1

    // The header lines in the order received, each exactly as it arrived
    // without its CR LF: the name in its original letter case, the colon,
    // and whatever followed the colon, blanks included. So "Name: value"
    // stays "Name: value", a line sent without the blank after the colon
    // stays "Name:value", and trailing blanks are kept. A folded header line
    // (a continuation line starting with a blank or tab) is joined to the
    // line before it with one space in place of the line break and the
    // continuation's leading blanks.
    std::vector<std::string> rawHeaders;

    // The body bytes, after chunked transfer decoding; empty when the body
    // was spooled.
    std::string body;
    // A body above HttpServerOptions::spoolThreshold: kept in a temporary
    // file instead of `body` (then formParams() is empty too; BodyBytes()
    // reads it).
    std::shared_ptr<const SpooledBody> spooledBody;
    // The body bytes wherever they are.
    std::string BodyBytes() const { return spooledBody ? spooledBody->ReadAll() : body; }
    // True when the Content-Type is application/x-www-form-urlencoded; the
    // body is then also the form-parameter text (not URL-decoded).
    bool isFormPost = false;
    std::string_view formParams() const {
        return isFormPost ? std::string_view(body) : std::string_view();
    }

    std::string peerAddress; // numeric, e.g. "127.0.0.1" or "::1"
    std::uint16_t peerPort = 0;
};

// The reply that a handler fills. The body is `content` followed by
// `segments` (text or producers of a known length, made while the reply is
// sent), so Content-Length is always known up front; the connection and
// framing headers and Date belong to the HTTP layer.
struct HttpResponse {
    int status = 200;
    std::string content;
    std::vector<HttpBodySegment> segments;
    // Sent as "Content-Type: text/html; charset=utf-8"; no Content-Type
    // header when contentType is empty, no charset part when charset is.
    std::string contentType = "text/html";
    std::string charset = "utf-8";
    // Sent in this order after Content-Type. A value never goes out with a
    // CR, LF or NUL: each run of them is sent as one space. A header whose
    // name is not a valid HTTP token, or that names Content-Length,
    // Transfer-Encoding, Connection or Date, is not sent.
    std::vector<std::pair<std::string, std::string>> customHeaders;

    void AddCustomHeader(std::string name, std::string value) {
        customHeaders.emplace_back(std::move(name), std::move(value));
    }
    // The whole body at once, its producers used up.
    std::string WholeBody() const {
        std::string body = content;
        for (const HttpBodySegment& segment : segments) {
            if (segment.producer)
                AppendAllProduced(body, *segment.producer);
            else
                body += segment.ReadyText();
        }
        return body;
    }
    // The length of the whole body.
    std::uint64_t BodySize() const {
        std::uint64_t size = content.size();
        for (const HttpBodySegment& segment : segments)
            size += segment.size();
        return size;
    }
};

// Called on a thread of the worker pool (or, for requests that
// HttpServerOptions::runsInline accepts, on an I/O thread), concurrently for
// different connections. An exception from the handler is answered with
// status 500 and the connection stays open. A handler that may run long
// calls BeginLongWork (long_work.h) first: it then holds no worker.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Whether a complete request may be handled on the I/O thread that read it:
// only for work that never blocks (no files, no database, no long
// computation). Called on an I/O thread; must itself be quick.
using HttpInlineTest = std::function<bool(const HttpRequest&)>;

struct HttpServerOptions {
    // Numeric address to listen on. "::" (the default) is every local
    // address, IPv6 and IPv4 on one dual-stack socket; where the system has
    // no IPv6, every IPv4 address. "0.0.0.0" is every IPv4 address only.
    std::string bindAddress = "::";

    // A new request's header must be complete within this time from its
    // first byte.
    std::chrono::milliseconds headerTimeout{30000};
    // An idle keep-alive connection (waiting for the first byte of its next
    // request) is closed after this time.
    std::chrono::milliseconds keepAliveTimeout{120000};
    // A body must arrive within readTimeout plus its size at
    // minBodyBytesPerSecond, counted from the end of the header, and at that
    // rate over every bodyRateWindow (or its rest within that time); a
    // reply must be taken by the client (acknowledged by its system) within
    // readTimeout plus what it took at the same rate, and at that rate over
    // every bodyRateWindow (or its rest within that time), not counting the
    // time when the server is still making the reply's next piece. A slow
    // client is cut off (with 408 while it sends) when it falls behind.
    std::chrono::milliseconds readTimeout{60000};
    std::uint64_t minBodyBytesPerSecond = 1024;
    std::chrono::milliseconds bodyRateWindow{30000};

    // A larger body is answered with 413 and the handler is not called.
    std::uint64_t maxBodySize = 256ull * 1024 * 1024;
    // Memory of all bodies being received or handled at once. A body over
    // 16 KiB takes its room as its bytes arrive (32 KiB, then doubling, up
    // to its announced length); a request whose first room is not free
    // waits for it (at most headerTimeout), then gets 503, and a body on its
    // way that needs more stops reading until it gets it (as long at most,
    // then 503). A body larger than the whole budget gets 503 at once.
    std::uint64_t bodyBudget = 512ull * 1024 * 1024;
    // Bodies larger than this are kept in an unnamed temporary file in
    // spoolFolder (the system's temporary folder when it is empty or cannot
    // take the file) rather than in memory; 0: never. Such a body takes no
    // room in bodyBudget but in spoolBudget, the disk room of all spooled
    // bodies, in steps of spoolThreshold as its bytes arrive, waiting for
    // them as for memory.
    std::uint64_t spoolThreshold = 1024 * 1024;
    std::string spoolFolder;
    std::uint64_t spoolBudget = 2048ull * 1024 * 1024;
    // The share of bodyBudget and of spoolBudget, in percent, that the
    // bodies of one client address (AddressLimitKey) may hold while another
    // address waits for room: beyond it they get no more room while others
    // wait, and must be complete within readTimeout from when that is seen
    // (else 408, as a slow body); a request that waits for room held beyond
    // the share of other addresses waits up to readTimeout longer for it.
    unsigned addressSharePercent = 25;
    // Memory of the replies held whole while their clients take them (those
    // over 64 KiB: large ready texts; bodies made by producers are made a
    // piece at a time and take no room here). A client address holds at
    // most addressSharePercent of it unless the reply is its only one; a reply that
    // does not fit is answered with 503 at once.
    std::uint64_t replyBudget = 512ull * 1024 * 1024;
    // Larger request headers are answered with 431; this also bounds the
    // chunk line or the trailer fields held with the header (400 or 431).
    std::size_t maxHeaderSize = 64 * 1024;
    // Connections beyond these are answered with 503 and closed: in all
    // (unless a connection waits for a request: the one that has waited
    // longest is closed instead), and from one client address (IPv6 clients
    // by their /64 network, see AddressLimitKey). A client at its own limit
    // is refused first, so it never has another connection closed.
    std::size_t maxConnections = 10000;
    std::size_t maxConnectionsPerAddress = 256;

    // Threads that run the I/O (0: one per processor) and the handlers
    // (besides those of handlers that do long work). The pieces of replies
    // made as their clients take them have threads of their own (as many
    // as the I/O threads, at least 4).
    unsigned ioThreads = 0;
    unsigned workerThreads = 16;

    // Requests that this accepts are handled on the I/O thread, without a
    // hand-over to the worker pool; when empty, none are.
    HttpInlineTest runsInline;

    // How long a stop waits, at most, for the sockets to take the replies
    // of the last handlers before it closes every connection.
    std::chrono::milliseconds stopReplyWait{2000};
};

// HTTP/1.1 server on Boost.Asio: a few I/O threads serve every connection
// event-driven, so an idle connection holds no thread; handlers run on a
// bounded worker pool. Message framing follows RFC 9112: a request whose
// framing is ambiguous (a Transfer-Encoding other than a single final
// "chunked", Transfer-Encoding with Content-Length, invalid or conflicting
// Content-Length values), an HTTP/1.1 request without exactly one valid
// Host, and malformed requests get 400 and a closed connection; a major
// version other than 1 gets 505 (a later HTTP/1.x is served as HTTP/1.1);
// empty lines before a request line are skipped. Keep-alive follows HTTP/1.1 (HTTP/1.0
// only with "Connection: keep-alive"); "Expect: 100-continue" is answered
// once the body has room; every reply carries Date; TCP_NODELAY is set.
class HttpServer {
public:
    explicit HttpServer(HttpHandler handler, HttpServerOptions options = {});
    ~HttpServer(); // stops the server
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on `port` (0 picks a free port, see port()). Throws
    // std::system_error when the address cannot be bound (for example when
    // the port is in use) and std::logic_error when already active.
    void Start(std::uint16_t port);

    // Closes the listener, ends the long work of handlers (gives their
    // cancellation) and waits for the handlers that run; their replies go
    // out (the stop waits up to HttpServerOptions::stopReplyWait, two
    // seconds by default, for the sockets to take them), then every open
    // connection closes and every thread is joined. A request that arrives
    // meanwhile is not handled: its connection closes. Safe to call twice.
    void Stop();

    bool active() const;
    // The port listened on, 0 when not active.
    std::uint16_t port() const;
    // Connections open right now.
    std::size_t connectionCount() const;
    // Connections that wait for a request right now (those that a full
    // server may close to let a new client in).
    std::size_t idleConnectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ferro

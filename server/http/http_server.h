#pragma once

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

    // The body bytes, after chunked transfer decoding.
    std::string body;
    // True when the Content-Type is application/x-www-form-urlencoded; the
    // body is then also the form-parameter text (not URL-decoded).
    bool isFormPost = false;
    std::string_view formParams() const {
        return isFormPost ? std::string_view(body) : std::string_view();
    }

    std::string peerAddress; // numeric, e.g. "127.0.0.1"
    std::uint16_t peerPort = 0;
};

// The reply that a handler fills. Content-Length is always the size of
// `content`; the connection and framing headers belong to the HTTP layer.
struct HttpResponse {
    int status = 200;
    std::string content;
    // Sent as "Content-Type: text/html; charset=utf-8"; no Content-Type
    // header when contentType is empty, no charset part when charset is.
    std::string contentType = "text/html";
    std::string charset = "utf-8";
    // Sent in this order after Content-Type. A value never goes out with a
    // CR, LF or NUL: each run of them is sent as one space. A header whose
    // name is not a valid HTTP token, or that names Content-Length,
    // Transfer-Encoding or Connection, is not sent.
    std::vector<std::pair<std::string, std::string>> customHeaders;

    void AddCustomHeader(std::string name, std::string value) {
        customHeaders.emplace_back(std::move(name), std::move(value));
    }
};

// Called on the connection's own thread, concurrently for different
// connections. An exception from the handler is answered with status 500 and
// the connection stays open.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct HttpServerOptions {
    // Numeric IPv4 or IPv6 address to listen on; "0.0.0.0" is every IPv4
    // address of the machine.
    std::string bindAddress = "0.0.0.0";
    // Time allowed for a whole request header, counted from when the
    // connection starts waiting for it (so it also ends idle keep-alive
    // connections), and for every read of a body to make progress.
    std::chrono::milliseconds readTimeout{60000};
    // Time allowed for every write of a reply to make progress.
    std::chrono::milliseconds writeTimeout{60000};
    // A larger body is answered with 413 and the handler is not called.
    std::uint64_t maxBodySize = 256ull * 1024 * 1024;
    // Larger request headers are answered with 431.
    std::size_t maxHeaderSize = 64 * 1024;
    // Connections beyond this are answered with 503 and closed.
    std::size_t maxConnections = 512;
    // Stack of each connection thread (memory is committed only as used).
    std::size_t threadStackSize = 512 * 1024;
};

// HTTP/1.1 server: one listening thread, one thread per connection,
// synchronous I/O. Keep-alive follows HTTP/1.1 (HTTP/1.0 only with
// "Connection: keep-alive"); "Expect: 100-continue" is answered before the
// body is read; chunked request bodies are decoded; TCP_NODELAY is set.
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

    // Closes the listener, shuts down every open connection and joins every
    // thread; a handler that is running is waited for. Safe to call twice.
    void Stop();

    bool active() const;
    // The port listened on, 0 when not active.
    std::uint16_t port() const;
    // Connections being served right now.
    std::size_t connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ferro

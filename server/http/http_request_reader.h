#pragma once

#include "server/http/http_server.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ferro {

// Reads one request from the bytes of a connection, as they come, and
// checks its framing: the part of the HTTP layer that does not depend on
// sockets, so that tests and the fuzz target drive it directly.
class HttpRequestReader {
public:
    enum class State {
        Header,     // the header is still arriving
        HeaderDone, // the header is in and valid; see BodyLength, Chunked
        Body,       // the body is arriving
        Done,       // the whole request is in: TakeRequest
        Failed,     // answer with FailStatus and close the connection
    };

    // maxHeaderSize bounds every byte held for framing: the header (and the
    // empty lines skipped before it) and, held with the header, a chunk line
    // or the trailer fields. A body above spoolThreshold (0: none) goes to
    // an unnamed temporary file in spoolFolder (see HttpRequest::spooledBody).
    HttpRequestReader(std::size_t maxHeaderSize, std::uint64_t maxBodySize,
                      std::uint64_t spoolThreshold = 0, std::string spoolFolder = {});
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader&) = delete;
    HttpRequestReader& operator=(const HttpRequestReader&) = delete;

    // Takes bytes of the connection and returns how many it used; the rest
    // belongs to a later call (or, once Done, to the next request). In
    // HeaderDone it takes nothing until StartBody is called.
    std::size_t Feed(std::string_view bytes);

    // After HeaderDone: reading the body may begin.
    void StartBody();

    State state() const { return state_; }
    // Whether any byte of the request has arrived.
    bool Started() const { return started_; }

    // After the header: the announced body length (nullopt for a chunked
    // body), whether the body is chunked, whether the client waits for
    // "100 Continue", the HTTP version (10 or 11) and keep-alive.
    std::optional<std::uint64_t> BodyLength() const { return bodyLength_; }
    bool Chunked() const { return chunked_; }
    bool ExpectsContinue() const { return expectsContinue_; }
    unsigned Version() const { return version_; }
    bool KeepAlive() const;
    bool IsHead() const;
    // Body bytes received so far (after chunked decoding).
    std::uint64_t BodyReceived() const;
    // Whether the body has gone to a file (see the constructor).
    bool Spooled() const;

    // After Failed: the status and the plain text to answer with.
    int FailStatus() const { return failStatus_; }
    const std::string& FailText() const { return failText_; }

    // After Done: the request (peer address and port left empty).
    HttpRequest TakeRequest();

private:
    void Fail(int status, std::string text);
    void CheckHeader();
    // Skips empty lines (CR LF or LF) before the request line; returns the
    // bytes skipped.
    std::size_t SkipEmptyLines(std::string_view bytes);
    // Whether a chunk line or trailer fields (`held`, after the chunk data
    // before) pass the header limit together with the header.
    bool FramingTooLarge(std::string_view held) const;
    void FailFraming(bool trailer);

    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::size_t maxHeaderSize_;
    std::uint64_t maxBodySize_;
    State state_ = State::Header;
    bool started_ = false;
    bool requestLineBegun_ = false;
    std::size_t emptyLineBytes_ = 0;
    std::string rawHeader_;
    std::optional<std::uint64_t> bodyLength_;
    bool chunked_ = false;
    bool expectsContinue_ = false;
    unsigned version_ = 11;
    int failStatus_ = 0;
    std::string failText_;
};

// The header lines of a raw header block (request line first, ending with
// the empty line), as received; folded lines joined (see HttpRequest).
std::vector<std::string> SplitRawHeader(std::string_view block);

// Whether a Host header value is valid: empty, or a host name, IPv4 or
// bracketed IPv6 literal with an optional ":port".
bool IsValidHostValue(std::string_view value);

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"),
// formatted once a second per thread; valid until the thread's next call.
std::string_view HttpDateNow();

// The text of a response: status line, Date, Content-Type, custom headers
// (cleaned as HttpResponse describes), Content-Length and, when the
// connection closes, "Connection: close" (for HTTP/1.0 keep-alive,
// "Connection: keep-alive"), then the empty line; the content is not
// included.
std::string ResponseHead(const HttpResponse& response, unsigned version, bool keepAlive);

// A whole plain-text response with the given status and text.
std::string PlainResponse(unsigned version, int status, std::string_view text, bool keepAlive);

} // namespace ferro

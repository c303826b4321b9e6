/*
 * Turns the bytes of one HTTP/1.x request into an HttpRequest and builds the head of a response.
 * Feed is called with the bytes received so far and returns how many it consumed. It passes them
 * to a Beast request parser whose body type keeps the body in memory until a threshold, then in a
 * SpooledBody file. Once the header is whole, CheckHeader validates it and leaves the reader in
 * HeaderDone. The caller must then call StartBody, which applies the body limit, before Feed reads
 * any body. TakeRequest moves the parsed request out, and the free functions after it format the
 * Date, status line and header fields of a response.
 */
#include "server/http/http_request_reader.h"

#include "shared/text/ascii.h"

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <ctime>
#include <limits>

namespace ferro {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;

std::string_view ToStd(beast::string_view s) {
    return {s.data(), s.size()};
}

// Accepts the tchar set of an HTTP token: ASCII letters, digits and the listed punctuation.
bool IsTokenChar(unsigned char c) {
    if (c >= 0x80)
        return false;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // The zero check matters because strchr also finds the string's terminating NUL, which would
    // otherwise count as a token character.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view s) {
    // An empty string is not a token, so a header with an empty name is never written.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return IsTokenChar(static_cast<unsigned char>(c));
    });
}

// Strips optional whitespace, meaning only spaces and tabs, from both ends.
std::string_view TrimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A header value never carries CR, LF or NUL: each run of them becomes one
// space.
void AppendCleanHeaderValue(std::string& out, std::string_view value) {
    // Tracks whether the last character was CR, LF or NUL, so that "a\r\nb" gives "a b" with a
    // single space.
    bool inRun = false;
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!inRun)
                out += ' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
}

std::string MediaType(std::string_view contentType) {
    // Drops any parameters, so "application/x-www-form-urlencoded; charset=UTF-8" gives the bare
    // media type; without a ';' find returns npos and the whole value is kept.
    return std::string(TrimOws(contentType.substr(0, contentType.find(';'))));
}

// An empty string counts as all digits, so a port that is only ":" passes in IsValidHostValue.
bool IsDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return IsAsciiDigit(c); });
}

// Whether the request line ends in a well-formed HTTP version of another
// major version than 1 ("HTTP/2.0").
bool IsOtherHttpVersion(std::string_view bytes) {
    // Without a complete request line there is no version to judge, so the parser's own error
    // stands.
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos)
        return false;
    const std::string_view line = bytes.substr(0, end);
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos)
        return false;
    const std::string_view version = line.substr(space + 1);
    // For "GET / HTTP/2.0" the version is "HTTP/2.0": 8 characters, major '2', a dot, then a digit
    // minor. "HTTP/0.9" matches as well, while any HTTP/1.x does not.
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
           version[5] <= '9' && version[5] != '1' && version[6] == '.' && version[7] >= '0' &&
           version[7] <= '9';
}

// Where the request line's version is HTTP/1.x with x above 1: the place of
// x, or npos. The line need not be complete yet, so that the version reads
// the same however the bytes are cut.
std::size_t LaterMinorVersionAt(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find("\r\n"));
    // When no CRLF has arrived, the line may end in the CR of a split line end, which is dropped
    // so that the last character is the minor digit.
    if (line.size() == bytes.size() && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    constexpr std::string_view kPrefix = " HTTP/1.";
    if (line.size() < kPrefix.size() + 1)
        return std::string_view::npos;
    // For "GET / HTTP/1.2" (14 characters), at = 14 - 8 - 1 = 5, the substring there is "
    // HTTP/1.", the minor is '2', and 13 is returned.
    const std::size_t at = line.size() - kPrefix.size() - 1;
    const char minor = line.back();
    // After the method and the target, which hold no blank.
    if (line.substr(at, kPrefix.size()) != kPrefix || minor < '2' || minor > '9' ||
        line.substr(0, at).find(' ') == std::string_view::npos)
        return std::string_view::npos;
    return line.size() - 1;
}

// A body held in memory up to a threshold and, once larger (or announced
// larger), in an unnamed temporary file.
struct SpoolingBody {
    // The value the parser fills in: exactly one of text and file holds the bytes, and size()
    // reports whichever is in use.
    struct value_type {
        std::string text;
        std::shared_ptr<SpooledBody> file;
        std::uint64_t threshold = 0; // 0: never spooled
        std::string folder;
        std::string failure; // why the file could not be made or written

        std::uint64_t size() const { return file ? file->size() : text.size(); }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        // Called by the parser once the header is in. The length is only known for a
        // Content-Length body; a chunked body gives none.
        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            ec = {};
            // The file is made with the first body bytes, so that a request
            // refused after its header never makes one.
            if (length && body_.threshold != 0 && *length > body_.threshold) {
                spoolAtOnce_ = true;
                return;
            }
            // The remembered length caps Grow's reservation and is not used otherwise.
            if (length)
                length_ = *length;
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            // The file is made on the first put of a body that was announced as too large; if
            // making it fails, nothing is consumed and the error is returned.
            if (spoolAtOnce_ && !body_.file) {
                Spool(ec);
                if (ec)
                    return 0;
            }
            std::size_t used = 0;
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                const std::string_view bytes(static_cast<const char*>(buffer.data()),
                                             buffer.size());
                if (body_.file) {
                    try {
                        body_.file->Append(bytes);
                    } catch (const std::exception& e) {
                        body_.failure = e.what();
                        ec = beast::errc::make_error_code(beast::errc::io_error);
                        // Bytes already appended count as used; the failure text lets Feed answer
                        // 500 rather than 400.
                        return used;
                    }
                } else {
                    Grow(bytes.size());
                    body_.text.append(bytes);
                }
                used += bytes.size();
            }
            // The text can go over the threshold by up to one put's worth of bytes before it moves
            // to the file.
            if (!body_.file && body_.threshold != 0 && body_.text.size() > body_.threshold)
                Spool(ec);
            return used;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        // Memory is taken as the bytes arrive, doubling, but never beyond an
        // announced length.
        void Grow(std::size_t bytes) {
            std::string& text = body_.text;
            const std::size_t needed = text.size() + bytes;
            if (needed <= text.capacity())
                return;
            // Example: capacity 64, 60 held, 10 arriving gives needed 70 and doubling gives 128.
            // An announced length of 80 caps the reservation at 80.
            std::size_t capacity = std::max(needed, 2 * text.capacity());
            // The cap applies only when the announced length still covers what is needed, so the
            // reservation never falls below needed.
            if (length_ && *length_ >= needed)
                capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, *length_));
            text.reserve(capacity);
        }

        // From now on the bytes go to a file; those held so far go first.
        void Spool(beast::error_code& ec) {
            try {
                body_.file = std::make_shared<SpooledBody>(body_.folder);
                body_.file->Append(body_.text);
                // Swapping with an empty string frees the memory, which clear() alone might keep.
                std::string().swap(body_.text);
            } catch (const std::exception& e) {
                // On failure the bytes stay in text and no file is kept, so size() keeps counting
                // the text.
                body_.file.reset();
                body_.failure = e.what();
                ec = beast::errc::make_error_code(beast::errc::io_error);
            }
        }

        value_type& body_;
        std::optional<std::uint64_t> length_;
        bool spoolAtOnce_ = false;
    };
};

} // namespace

// Keeps the Beast parser type out of the reader's header.
struct HttpRequestReader::Parser {
    http::request_parser<SpoolingBody> parser;
};

HttpRequestReader::HttpRequestReader(std::size_t maxHeaderSize, std::uint64_t maxBodySize,
                                     std::uint64_t spoolThreshold, std::string spoolFolder)
    : parser_(std::make_unique<Parser>()), maxHeaderSize_(maxHeaderSize),
      maxBodySize_(maxBodySize) {
    // The body settings must be in the body value before the parser calls init.
    parser_->parser.get().body().threshold = spoolThreshold;
    parser_->parser.get().body().folder = std::move(spoolFolder);
    // Beast takes a 32-bit header limit, so larger limits are clamped.
    parser_->parser.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(maxHeaderSize, UINT32_MAX)));
    // The body limit is set once the header is in, so that a body over it is
    // answered with 413. (Not boost::none: this Beast compares a
    // Content-Length against an unset limit as if the limit were below every
    // value.)
    parser_->parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

HttpRequestReader::~HttpRequestReader() = default;

// Failed is final: Feed takes nothing more, and the status and text wait for the caller.
void HttpRequestReader::Fail(int status, std::string text) {
    state_ = State::Failed;
    failStatus_ = status;
    failText_ = std::move(text);
}

std::size_t HttpRequestReader::Feed(std::string_view bytes) {
    // In HeaderDone no body bytes are taken until StartBody is called.
    if (bytes.empty() || state_ == State::HeaderDone || state_ == State::Done ||
        state_ == State::Failed)
        return 0;
    started_ = true;
    auto& p = parser_->parser;
    beast::error_code ec;
    if (state_ == State::Header) {
        // Blank lines before the request line are dropped but still counted toward the header
        // limit.
        const std::size_t skipped = SkipEmptyLines(bytes);
        bytes.remove_prefix(skipped);
        if (emptyLineBytes_ > maxHeaderSize_) {
            Fail(431, "Request header too large: the limit is " + std::to_string(maxHeaderSize_) +
                          " bytes.");
            return skipped;
        }
        // A lone CR is left unconsumed so that it can be skipped together with its LF on the next
        // call.
        if (bytes.empty() || bytes == "\r")
            return skipped; // a line end may follow
        // HTTP/1.2 and later minor versions are read as HTTP/1.1 (the
        // parser knows only 1.0 and 1.1).
        std::string later;
        // The rewrite works on a copy; the parser's count n still matches the caller's bytes,
        // since only one character changes.
        if (const std::size_t minor = LaterMinorVersionAt(bytes); minor != std::string::npos) {
            later.assign(bytes);
            later[minor] = '1';
            bytes = later;
        }
        // Beast takes nothing from an incomplete header and answers need_more, so the caller must
        // pass the same bytes again, with more, on the next call.
        const std::size_t n = p.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        // The limit counts every byte of the header, however it arrived
        // (the parser alone lets a header that came in one piece pass it),
        // and the empty lines before it.
        if ((ec == http::error::need_more && emptyLineBytes_ + bytes.size() > maxHeaderSize_) ||
            (!ec && emptyLineBytes_ + n > maxHeaderSize_)) {
            Fail(431, "Request header too large: the limit is " + std::to_string(maxHeaderSize_) +
                          " bytes.");
            return skipped + n;
        }
        if (ec == http::error::need_more) {
            // Nothing is taken until the whole header is there.
            return skipped + n;
        }
        if (ec) {
            // The parser's own header limit can still trigger, for example when the limit was
            // clamped.
            if (ec == http::error::header_limit)
                Fail(431, "Request header too large: the limit is " +
                              std::to_string(maxHeaderSize_) + " bytes.");
            else if (ec == http::error::bad_version && IsOtherHttpVersion(bytes))
                Fail(505, "HTTP version not supported: this server speaks HTTP/1.1.");
            else
                Fail(400, "Bad request: " + ec.message() + ".");
            return skipped + n;
        }
        // The header bytes are kept for TakeRequest's raw header lines and as the budget for chunk
        // framing. If the version was rewritten, they hold the rewritten 1.1.
        rawHeader_.assign(bytes.data(), n);
        // A header with errors but no body can still end the message. CheckHeader runs only once
        // the header is complete.
        if (p.is_header_done())
            CheckHeader();
        return skipped + n;
    }
    // The body.
    std::size_t used = 0;
    while (used < bytes.size() && !p.is_done()) {
        // The body size before the step tells whether the step took any body bytes.
        const std::uint64_t received = BodyReceived();
        const std::size_t n =
            p.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        // A step that took bytes but no body bytes took a chunk line or the
        // trailer fields, which may have come in one piece.
        if (chunked_ && n > 0 && BodyReceived() == received &&
            FramingTooLarge(bytes.substr(used, n))) {
            // Whether the parser is done decides between a too-long trailer, answered with 431,
            // and a too-long chunk line, answered with 400.
            FailFraming(p.is_done());
            return used + n;
        }
        used += n;
        if (ec == http::error::need_more)
            break;
        if (ec == http::error::body_limit) {
            Fail(413, "Request body too large: the limit is " + std::to_string(maxBodySize_) +
                          " bytes.");
            return used;
        }
        // An error with a failure text set came from SpoolingBody writing the file, not from the
        // client's bytes.
        if (ec && !p.get().body().failure.empty()) {
            Fail(500, "The request body cannot be stored: " + p.get().body().failure);
            return used;
        }
        if (ec) {
            Fail(400, "Bad request: " + ec.message() + ".");
            return used;
        }
        // Guards against a step that takes nothing and reports no error, which would otherwise
        // loop forever.
        if (n == 0)
            break;
    }
    if (p.is_done()) {
        state_ = State::Done;
        return used;
    }
    // What the parser leaves is a chunk line or the trailer fields, which it
    // takes only once they are whole: held together with the header, they
    // stay within the header limit.
    if (chunked_ && FramingTooLarge(bytes.substr(used))) {
        // A whole line in them: the last chunk's, with trailer fields after.
        std::string_view held = bytes.substr(used);
        if (held.substr(0, 2) == "\r\n")
            held.remove_prefix(2);
        FailFraming(held.find("\r\n") != std::string_view::npos);
    }
    return used;
}

// Counts chunk framing and trailer fields against the same limit as the header they came with.
bool HttpRequestReader::FramingTooLarge(std::string_view held) const {
    if (held.substr(0, 2) == "\r\n")
        held.remove_prefix(2); // the end of the chunk before
    return rawHeader_.size() + held.size() > maxHeaderSize_;
}

void HttpRequestReader::FailFraming(bool trailer) {
    if (trailer)
        Fail(431, "Request header too large: the header and the trailer fields exceed the limit "
                  "of " +
                      std::to_string(maxHeaderSize_) + " bytes.");
    else
        Fail(400, "Bad request: a chunk line is longer than the limit of " +
                      std::to_string(maxHeaderSize_) + " bytes.");
}

std::size_t HttpRequestReader::SkipEmptyLines(std::string_view bytes) {
    // Once the request line has begun, CR and LF are part of the header and are left to the
    // parser.
    if (requestLineBegun_)
        return 0;
    std::size_t skipped = 0;
    while (skipped < bytes.size()) {
        // A bare LF is skipped as a line end, and so is CRLF; a CR alone at the end of the bytes
        // waits for its LF. Example: "\r\n\nGET" skips 3 bytes.
        if (bytes[skipped] == '\n') {
            ++skipped;
        } else if (bytes[skipped] == '\r' && skipped + 1 < bytes.size() &&
                   bytes[skipped + 1] == '\n') {
            skipped += 2;
        } else {
            break;
        }
    }
    emptyLineBytes_ += skipped;
    const std::string_view rest = bytes.substr(skipped);
    // A lone CR does not begin the request line, so a CRLF split across two calls is still
    // skipped.
    requestLineBegun_ = !rest.empty() && rest != "\r";
    return skipped;
}

void HttpRequestReader::CheckHeader() {
    auto& p = parser_->parser;
    const auto& req = p.get();
    // Beast encodes the version as major * 10 + minor, so HTTP/1.1 is 11.
    const unsigned v = req.version();
    // Any major version other than 1, such as HTTP/0.9 giving 9, is refused with 505.
    if (v / 10 != 1) {
        Fail(505, "HTTP version not supported: this server speaks HTTP/1.1.");
        return;
    }
    // A later minor version of HTTP/1 is served as HTTP/1.1.
    version_ = v == 10 ? 10 : 11;

    // Host: exactly one valid value for HTTP/1.1, at most one for HTTP/1.0.
    std::size_t hosts = 0;
    bool hostValid = true;
    for (auto it = req.find(http::field::host); it != req.end() && it->name() == http::field::host;
         ++it) {
        ++hosts;
        hostValid = hostValid && IsValidHostValue(ToStd(it->value()));
    }
    // A missing Host is only an error in 1.1. The message then follows the count: none, more than
    // one, or else an invalid value.
    if (hosts > 1 || !hostValid || (hosts == 0 && version_ == 11)) {
        Fail(400, hosts == 0  ? "Bad request: the Host header is missing."
                  : hosts > 1 ? "Bad request: more than one Host header."
                              : "Bad request: the Host header is invalid.");
        return;
    }

    // Transfer-Encoding: only a single "chunked", never beside
    // Content-Length, never in HTTP/1.0. Anything else could be framed in
    // two ways by two readers.
    std::size_t codings = 0;
    bool onlyChunked = true;
    bool anyTransferEncoding = false;
    for (auto it = req.find(http::field::transfer_encoding);
         it != req.end() && it->name() == http::field::transfer_encoding; ++it) {
        anyTransferEncoding = true;
        // Each value may be a comma list; empty items, as in "chunked, ,", are skipped and not
        // counted.
        std::string_view value = ToStd(it->value());
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            const std::string_view item = TrimOws(value.substr(0, comma));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            if (item.empty())
                continue;
            ++codings;
            // Example: "gzip, chunked" gives two codings and not only chunked, and "chunked,
            // chunked" gives two codings; both are refused.
            if (!EqualsIgnoringAsciiCase(item, "chunked"))
                onlyChunked = false;
        }
    }
    const bool anyContentLength = req.find(http::field::content_length) != req.end();
    if (anyTransferEncoding) {
        if (anyContentLength) {
            Fail(400, "Bad request: Transfer-Encoding together with Content-Length.");
            return;
        }
        if (codings != 1 || !onlyChunked || version_ == 10) {
            Fail(400, "Bad request: unsupported Transfer-Encoding (only chunked is accepted).");
            return;
        }
    }
    // The parser's own view must agree that the body is chunked before it is read as chunks.
    chunked_ = p.chunked();
    if (anyTransferEncoding && !chunked_) {
        Fail(400, "Bad request: unsupported Transfer-Encoding (only chunked is accepted).");
        return;
    }
    // With neither Content-Length nor chunked framing, the body length is taken as 0.
    if (!chunked_)
        bodyLength_ = p.content_length().value_or(0);
    // An announced body over the limit is refused before any of it is read, and no spool file is
    // made.
    if (bodyLength_ && *bodyLength_ > maxBodySize_) {
        Fail(413,
             "Request body too large: the limit is " + std::to_string(maxBodySize_) + " bytes.");
        return;
    }
    // The Expect value is compared whole and without regard to case; it is only honoured for
    // HTTP/1.1.
    expectsContinue_ =
        version_ == 11 && EqualsIgnoringAsciiCase(ToStd(req[http::field::expect]), "100-continue");
    state_ = State::HeaderDone;
}

void HttpRequestReader::StartBody() {
    if (state_ != State::HeaderDone)
        return;
    // The real body limit applies from here; until now the limit was the largest value.
    parser_->parser.body_limit(maxBodySize_);
    // A body of length 0 finishes the message at once, so Feed is not needed.
    state_ = parser_->parser.is_done() ? State::Done : State::Body;
}

bool HttpRequestReader::KeepAlive() const {
    return parser_->parser.keep_alive();
}

bool HttpRequestReader::IsHead() const {
    return parser_->parser.get().method() == http::verb::head;
}

std::uint64_t HttpRequestReader::BodyReceived() const {
    return parser_->parser.get().body().size();
}

bool HttpRequestReader::Spooled() const {
    return parser_->parser.get().body().file != nullptr;
}

HttpRequest HttpRequestReader::TakeRequest() {
    auto& req = parser_->parser.get();
    HttpRequest request;
    request.method = std::string(ToStd(req.method_string()));
    request.target = std::string(ToStd(req.target()));
    request.version = version_;
    request.rawHeaders = SplitRawHeader(rawHeader_);
    // Parameters such as a charset are ignored when deciding whether the body is a form post.
    request.isFormPost = EqualsIgnoringAsciiCase(MediaType(ToStd(req[http::field::content_type])),
                                                 "application/x-www-form-urlencoded");
    // Only one of text and file holds the body, so the other moves out empty.
    request.body = std::move(req.body().text);
    request.spooledBody = std::move(req.body().file);
    // Swapping with an empty string releases the header's memory as well as its contents.
    std::string().swap(rawHeader_);
    return request;
}

std::vector<std::string> SplitRawHeader(std::string_view block) {
    std::vector<std::string> lines;
    // Without a line end there is no field line to return.
    std::size_t pos = block.find("\r\n");
    if (pos == std::string_view::npos)
        return lines;
    pos += 2; // past the request line
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        // The position may pass the end of the block when the last line has no CRLF, which ends
        // the loop.
        pos = end + 2;
        // The empty line ends the header.
        if (line.empty())
            break;
        // A folded continuation line is joined to the field before it with one space, so "X: a"
        // then "  b" gives "X: a b".
        if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            std::size_t first = line.find_first_not_of(" \t");
            lines.back() += ' ';
            if (first != std::string_view::npos)
                lines.back().append(line.substr(first));
            continue;
        }
        lines.emplace_back(line);
    }
    return lines;
}

bool IsValidHostValue(std::string_view value) {
    // An empty Host value is accepted as valid.
    if (value.empty())
        return true;
    if (value.front() == '[') {
        const std::size_t close = value.find(']');
        // A close bracket at index 0 or 1 would leave an empty literal, as in "[]".
        if (close == std::string_view::npos || close < 2)
            return false;
        const std::string_view literal = value.substr(1, close - 1);
        if (!std::all_of(literal.begin(), literal.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                       c == ':' || c == '.';
            }))
            return false;
        const std::string_view rest = value.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest.front() != ':')
            return false;
        // After "]" only a colon and digits may follow; a bare ":" passes as well.
        return IsDigits(rest.substr(1));
    }
    const std::size_t colon = value.find(':');
    std::string_view name = value.substr(0, colon);
    // The first colon splits name from port, so "a:b:c" is refused because "b:c" is not all
    // digits.
    if (colon != std::string_view::npos && !IsDigits(value.substr(colon + 1)))
        return false;
    if (name.empty())
        return false;
    // unreserved, sub-delims and percent-encoding of a reg-name.
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c != 0 && std::strchr("-._~!$&'()*+,;=%", c) != nullptr);
    });
}

std::string_view HttpDateNow() {
    // The formatted date is cached per thread and only rebuilt when the second changes.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[32] = {};
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        // The IMF-fixdate form is 29 characters, which fits the 32-byte buffer.
        length = std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cachedSecond = now;
    }
    // The view points into the thread's buffer, which the next call in a later second overwrites,
    // so callers must copy it first.
    return {cached, length};
}

std::string ResponseHead(const HttpResponse& response, unsigned version, bool keepAlive) {
    std::string head;
    // The reservation is only an estimate; the string still grows if more is needed.
    head.reserve(160 + response.customHeaders.size() * 48);
    head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(response.status);
    head += ' ';
    // Beast supplies the reason phrase for the status code.
    head += ToStd(http::obsolete_reason(static_cast<http::status>(response.status)));
    head += "\r\nDate: ";
    head += HttpDateNow();
    head += "\r\n";
    if (!response.contentType.empty()) {
        head += "Content-Type: ";
        AppendCleanHeaderValue(head, response.contentType);
        if (!response.charset.empty()) {
            head += "; charset=";
            AppendCleanHeaderValue(head, response.charset);
        }
        head += "\r\n";
    }
    for (const auto& [name, value] : response.customHeaders) {
        // Names that are not tokens are dropped, as are fields this function writes itself, so a
        // custom header cannot contradict the framing or the date.
        if (!IsToken(name) || EqualsIgnoringAsciiCase(name, "Content-Length") ||
            EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
            EqualsIgnoringAsciiCase(name, "Connection") || EqualsIgnoringAsciiCase(name, "Date"))
            continue;
        head += name;
        head += ": ";
        AppendCleanHeaderValue(head, value);
        head += "\r\n";
    }
    head += "Content-Length: ";
    head += std::to_string(response.BodySize());
    head += "\r\n";
    // HTTP/1.1 connections are persistent by default, so only a close is announced; HTTP/1.0
    // closes by default, so keep-alive has to be stated.
    if (!keepAlive)
        head += "Connection: close\r\n";
    else if (version == 10)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return head;
}

std::string PlainResponse(unsigned version, int status, std::string_view text, bool keepAlive) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain";
    // The head is built from a response carrying the text as its content; the text itself is
    // appended after the blank line that ends the head.
    response.content = text;
    std::string out = ResponseHead(response, version, keepAlive);
    out += text;
    return out;
}

} // namespace ferro

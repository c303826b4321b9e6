/*
 * Tests that drive HttpRequestReader directly on byte strings and check that the outcome does not
 * depend on how the bytes are cut. They cover refused ambiguous framing, chunked bodies with a
 * pipelined rest, the header limit, bytes held while a line is open, leading empty lines and
 * versions, and spooling large bodies to files. The Read helper works like a connection: it keeps
 * a buffer of unused bytes, calls StartBody on HeaderDone and stops at Done or Failed. Two free
 * helpers are also checked: IsValidHostValue on sample values and ResponseHead on cleaned custom
 * headers.
 */
#include "server/http/http_request_reader.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

namespace ferro {
namespace {

// Feeds the bytes as a connection would, `piece` at a time; returns the
// reader's state at the end and the bytes it left.
HttpRequestReader::State Read(HttpRequestReader& reader, std::string_view bytes, std::size_t piece,
                              std::string& left) {
    // Holds bytes that have been offered but not yet used, like a connection's receive buffer;
    // Feed may take only part of it.
    std::string buffer;
    std::size_t offered = 0;
    for (;;) {
        if (reader.state() == HttpRequestReader::State::HeaderDone)
            reader.StartBody();
        // The first pass feeds an empty buffer. Whatever Feed returns is dropped from the front,
        // so the unused rest is offered again with the next piece.
        buffer.erase(0, reader.Feed(buffer));
        const auto state = reader.state();
        if (state == HttpRequestReader::State::Done || state == HttpRequestReader::State::Failed)
            break;
        // The header ended inside the buffer: loop back so StartBody runs and the body bytes
        // already buffered are fed before any more are appended.
        if (state == HttpRequestReader::State::HeaderDone)
            continue;
        // Every byte has been offered and the reader still wants more, so it is left in Header or
        // Body.
        if (offered == bytes.size())
            break;
        const std::size_t more = std::min(piece, bytes.size() - offered);
        buffer.append(bytes.substr(offered, more));
        offered += more;
    }
    // The unused buffer plus bytes never offered; after Done this is the next pipelined request,
    // for example "NEXT".
    left = buffer + std::string(bytes.substr(offered));
    return reader.state();
}

TEST(HttpRequestReader, SmuggledRequestIsRefusedWhateverTheCuts) {
    // "chunked, gzip" does not end in chunked, so the framing is ambiguous. The second request
    // hidden in the first must never be read on its own, whether the bytes come one at a time,
    // seven at a time or whole.
    const std::string request =
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 14\r\n\r\n"
        "{\"cmd\":\"ping\"}";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, request.size()}) {
        SCOPED_TRACE(piece);
        HttpRequestReader reader(4096, 1000);
        std::string left;
        EXPECT_EQ(Read(reader, request, piece, left), HttpRequestReader::State::Failed);
        EXPECT_EQ(reader.FailStatus(), 400);
    }
}

TEST(HttpRequestReader, ChunkedBodyAndPipelinedRest) {
    // The folded "X-Fold: a" line with "  b" must come back as "X-Fold: a b". The chunks 3 + 2
    // give "abcde", and the bytes after the final empty line stay unused.
    const std::string request = "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                "X-Fold: a\r\n  b\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nNEXT";
    for (std::size_t piece : {std::size_t{1}, request.size()}) {
        HttpRequestReader reader(4096, 1000);
        std::string left;
        ASSERT_EQ(Read(reader, request, piece, left), HttpRequestReader::State::Done);
        EXPECT_TRUE(reader.Chunked());
        EXPECT_TRUE(reader.KeepAlive());
        const HttpRequest r = reader.TakeRequest();
        EXPECT_EQ(r.body, "abcde");
        EXPECT_EQ(r.target, "/a");
        EXPECT_EQ(r.rawHeaders, (std::vector<std::string>{"Host: x", "Transfer-Encoding: chunked",
                                                          "X-Fold: a b"}));
        EXPECT_EQ(left, "NEXT");
    }
}

TEST(HttpRequestReader, HeaderLimitCountsEveryByteHoweverItArrives) {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(4000, 'a') + "\r\n\r\n";
    for (std::size_t piece : {std::size_t{7}, request.size()}) {
        SCOPED_TRACE(piece);
        // A limit of exactly request.size() fits, and one byte less fails with 431 however the
        // header is cut, so no byte escapes the count.
        HttpRequestReader fits(request.size(), 1000);
        std::string left;
        EXPECT_EQ(Read(fits, request, piece, left), HttpRequestReader::State::Done);
        HttpRequestReader over(request.size() - 1, 1000);
        EXPECT_EQ(Read(over, request, piece, left), HttpRequestReader::State::Failed);
        EXPECT_EQ(over.FailStatus(), 431);
    }
}

// Bytes that a connection must hold until a line ends (a chunk line with
// its extensions, the trailer fields, empty lines before a request) count
// against the header limit: an endless one fails once it passes the limit,
// and the reader never leaves more than that behind.
TEST(HttpRequestReader, FramingHeldAtOnceStaysWithinTheHeaderLimit) {
    const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string start;
        char endless;
        int status;
    };
    // Each case opens a line that never ends by appending `endless` without end. An over-long
    // chunk line fails with 400, while trailer fields and leading empty lines fail with 431.
    const Case cases[] = {
        {"chunk extension", chunked + "1;x=", 'a', 400},
        {"chunk size of zeros", chunked + "0", '0', 400},
        {"chunk line after data", chunked + "1\r\na\r\n1;y=", 'b', 400},
        {"trailer", chunked + "0\r\nX: ", 'a', 431},
        {"empty lines", "", '\n', 431},
    };
    constexpr std::size_t kLimit = 4096;
    constexpr std::size_t kPiece = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequestReader reader(kLimit, 1000000);
        std::string buffer = c.start;
        std::size_t offered = buffer.size();
        // The cap of a million offered bytes stops a reader that never fails; the ASSERT below
        // then reports it.
        while (offered < 1000000 && reader.state() != HttpRequestReader::State::Failed) {
            if (reader.state() == HttpRequestReader::State::HeaderDone)
                reader.StartBody();
            buffer.erase(0, reader.Feed(buffer));
            // After each Feed the reader may leave at most kLimit bytes plus the piece just
            // appended; any more means it held framing beyond the limit.
            ASSERT_LE(buffer.size(), kLimit + kPiece);
            buffer.append(kPiece, c.endless);
            offered += kPiece;
        }
        ASSERT_EQ(reader.state(), HttpRequestReader::State::Failed);
        EXPECT_EQ(reader.FailStatus(), c.status) << reader.FailText();
        // Failure must come within kLimit plus two pieces past the start, that is by 6096 extra
        // bytes, or the sixth 1000-byte piece.
        EXPECT_LE(offered, c.start.size() + kLimit + 2 * kPiece);
    }

    // The same, whole and in one piece.
    const std::pair<std::string, int> whole[] = {
        {chunked + "1;x=" + std::string(kLimit, 'a') + "\r\nz\r\n0\r\n\r\n", 400},
        {chunked + "1\r\nz\r\n0\r\nX: " + std::string(kLimit, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& [request, status] : whole) {
        for (const std::size_t piece : {std::size_t{7}, request.size()}) {
            HttpRequestReader reader(kLimit, 1000000);
            std::string left;
            ASSERT_EQ(Read(reader, request, piece, left), HttpRequestReader::State::Failed);
            EXPECT_EQ(reader.FailStatus(), status);
        }
    }

    // Many chunk lines and trailer fields in all are fine as long as those
    // held at once fit.
    std::string request = chunked;
    // 500 chunk lines of about 110 bytes are about 55000 framing bytes in all, far above 4096.
    // Only one is held at a time, and the 2000-byte trailer fits with the header, so the request
    // completes.
    for (int i = 0; i < 500; ++i)
        request += "1;name=" + std::string(100, 'v') + "\r\nz\r\n";
    request += "0\r\nX-Sum: " + std::string(2000, 's') + "\r\n\r\n";
    for (const std::size_t piece : {std::size_t{7}, request.size()}) {
        HttpRequestReader reader(kLimit, 1000000);
        std::string left;
        ASSERT_EQ(Read(reader, request, piece, left), HttpRequestReader::State::Done);
        EXPECT_EQ(reader.TakeRequest().body, std::string(500, 'z'));
    }
}

// Empty lines before a request line are skipped; HTTP/1.x above 1.1 is
// read as HTTP/1.1.
TEST(HttpRequestReader, EmptyLinesBeforeTheRequestAndLaterMinorVersions) {
    // A status of 0 means success, -1 means the request succeeds with "HTTP/1.2" as its target,
    // and any other value is the expected FailStatus. A bare "\r\r" is not an empty line and gets
    // 400.
    const std::pair<std::string, int> cases[] = {
        {"\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"\n\r\n\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"GET /a HTTP/1.2\r\nHost: x\r\n\r\n", 0},
        {"\r\nGET /a HTTP/1.9\r\nHost: x\r\n\r\n", 0},
        {"GET /a HTTP/1.2\r\n\r\n", 400}, // without Host, as HTTP/1.1
        {"GET /a HTTP/1.23\r\nHost: x\r\n\r\n", 400},
        {"GET HTTP/1.2 HTTP/1.1\r\nHost: x\r\n\r\n", -1}, // a target, not a version
        {"\r\rGET /a HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /a HTTP/2.0\r\nHost: x\r\n\r\n", 505},
    };
    for (const auto& [request, status] : cases) {
        for (const std::size_t piece : {std::size_t{1}, request.size()}) {
            SCOPED_TRACE(request + std::to_string(piece));
            HttpRequestReader reader(4096, 1000);
            std::string left;
            const auto state = Read(reader, request, piece, left);
            if (status == -1) {
                ASSERT_EQ(state, HttpRequestReader::State::Done);
                EXPECT_EQ(reader.TakeRequest().target, "HTTP/1.2");
                continue;
            }
            if (status != 0) {
                ASSERT_EQ(state, HttpRequestReader::State::Failed);
                EXPECT_EQ(reader.FailStatus(), status);
                continue;
            }
            ASSERT_EQ(state, HttpRequestReader::State::Done);
            // HTTP/1.2 and HTTP/1.9 are reported as version 11 and keep the HTTP/1.1 default of
            // keep-alive.
            EXPECT_EQ(reader.Version(), 11u);
            EXPECT_TRUE(reader.KeepAlive());
            const HttpRequest r = reader.TakeRequest();
            EXPECT_EQ(r.target, "/a");
            EXPECT_EQ(r.version, 11u);
            EXPECT_EQ(r.rawHeaders, std::vector<std::string>{"Host: x"});
            EXPECT_EQ(left, "");
        }
    }
}

TEST(HttpRequestReader, HostValues) {
    // The invalid cases include a non-numeric port ("a:b"), a port without a host (":80"), an
    // unclosed or non-hex IPv6 literal, and characters that no host name takes.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"example.com", true},
        {"example.com:8060", true},
        {"10.0.0.1:80", true},
        {"[::1]", true},
        {"[::1]:8060", true},
        {"a b", false},
        {"a:b", false},
        {"[::1", false},
        {"[zz]", false},
        {":80", false},
        {"a@b", false},
    };
    for (const auto& [value, valid] : cases)
        EXPECT_EQ(IsValidHostValue(value), valid) << value;
}

TEST(HttpRequestReader, ReplyHeadsCarryDateAndCleanHeaders) {
    HttpResponse response;
    response.content = "abc";
    response.AddCustomHeader("status", "ok");
    // The CR LF inside the value must come out as one space. A forged Date and a name with a blank
    // must not appear at all.
    response.AddCustomHeader("error", "two\r\nlines");
    response.AddCustomHeader("Date", "forged");
    response.AddCustomHeader("bad name", "x");
    // Version 11 without keep-alive, so "Connection: close" must follow Content-Length 3.
    const std::string head = ResponseHead(response, 11, false);
    EXPECT_TRUE(std::regex_search(
        head, std::regex("^HTTP/1\\.1 200 OK\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                         "\\d\\d:\\d\\d:\\d\\d GMT\r\n")))
        << head;
    EXPECT_NE(head.find("\r\nerror: two lines\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("forged"), std::string::npos);
    EXPECT_EQ(head.find("bad name"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"), std::string::npos);
}

// Bodies above the threshold go to a file, below it stay in memory; the
// bytes are the same either way, however they arrive.
TEST(HttpRequestReader, LargeBodiesAreSpooledToAFile) {
    const std::string folder = ::testing::TempDir();
    for (const bool chunked : {false, true}) {
        // With a threshold of 16, sizes 15 and 16 stay in memory and 17 spools, since only bodies
        // strictly above the threshold go to a file; 5000 spans many reads and chunks.
        for (const std::size_t size :
             {std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{5000}}) {
            std::string body;
            for (std::size_t i = 0; i < size; ++i)
                body += static_cast<char>('a' + i % 26);
            std::string request = "POST / HTTP/1.1\r\nHost: x\r\n";
            if (chunked) {
                request += "Transfer-Encoding: chunked\r\n\r\n";
                // Chunks of at most 7 bytes, each length in hex through %zx; 5000 bytes give 715
                // chunks before the final "0".
                for (std::size_t at = 0; at < body.size(); at += 7) {
                    const std::string part = body.substr(at, 7);
                    char length[16];
                    std::snprintf(length, sizeof length, "%zx", part.size());
                    request += std::string(length) + "\r\n" + part + "\r\n";
                }
                request += "0\r\n\r\n";
            } else {
                request += "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body;
            }
            for (const std::size_t piece : {std::size_t{3}, request.size()}) {
                SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked " : " ") +
                             std::to_string(piece));
                HttpRequestReader reader(4096, 100000, 16, folder);
                std::string left;
                ASSERT_EQ(Read(reader, request, piece, left), HttpRequestReader::State::Done);
                EXPECT_EQ(reader.BodyReceived(), size);
                const HttpRequest r = reader.TakeRequest();
                EXPECT_EQ(r.spooledBody != nullptr, size > 16);
                EXPECT_EQ(r.body.empty(), size > 16);
                EXPECT_EQ(r.BodyBytes(), body);
                if (r.spooledBody) {
                    EXPECT_EQ(r.spooledBody->size(), size);
                    // Asks for 10 bytes where only 3 remain and expects just those 3 back.
                    EXPECT_EQ(r.spooledBody->Read(size - 3, 10), body.substr(size - 3));
                }
            }
        }
    }
}

// A spool folder that cannot take the file gives way to the system's
// temporary folder; when neither can, the request gets 500.
TEST(HttpRequestReader, ABodyThatCannotBeSpooledGets500) {
    const std::string missing = "/nonexistent-folder-of-ferrolink-tests";
    const std::string request =
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'x');
    std::string left;
    {
        // The missing spool folder falls back to the system's temporary folder, so the body is
        // still spooled.
        HttpRequestReader reader(4096, 100000, 16, missing);
        ASSERT_EQ(Read(reader, request, request.size(), left), HttpRequestReader::State::Done);
        const HttpRequest r = reader.TakeRequest();
        ASSERT_NE(r.spooledBody, nullptr);
        EXPECT_EQ(r.BodyBytes(), std::string(40, 'x'));
    }
    // TMPDIR is pointed at the same missing folder so that the fallback fails too. It is restored
    // afterwards, or removed if it was unset, so later tests see the original environment.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", missing.c_str(), 1);
    HttpRequestReader reader(4096, 100000, 16, missing);
    // EXPECT rather than ASSERT, so the restore below runs even when this check fails.
    EXPECT_EQ(Read(reader, request, request.size(), left), HttpRequestReader::State::Failed);
    if (saved != nullptr)
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(reader.FailStatus(), 500);
    EXPECT_NE(reader.FailText().find("cannot be stored"), std::string::npos);
}

} // namespace
} // namespace ferro

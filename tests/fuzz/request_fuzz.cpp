// libFuzzer target for the request path: any input is a connection's bytes,
// read by the HTTP layer's request reader (whole, then once more in small
// pieces, which must give the same outcome; with a small header limit and
// with the usual one, and never holding more framing bytes than the
// limit); each complete request goes
// through the data module's handler, JSON reader and dispatcher included, in
// a temporary data folder. Every reply head must be well formed: no CR or
// LF inside a header line, Content-Length equal to the content.

#include "server/host/server_data_module.h"
#include "server/http/http_request_reader.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

using namespace ferro;

namespace {

struct Outcome {
    std::vector<HttpRequest> requests;
    int failStatus = 0;
    bool incomplete = false; // the bytes ended inside a request
};

// Reads requests one after the other, as a connection would, feeding at
// most `piece` bytes at a time. While a request's header or body is still
// arriving, the reader never leaves more than the header limit unread:
// bytes of framing (the header, empty lines, a chunk line, trailer fields)
// are bounded by it.
Outcome ReadAll(std::string_view bytes, std::size_t piece, std::size_t headerLimit) {
    Outcome outcome;
    std::string buffer;
    std::size_t offered = 0;
    for (int requests = 0; requests < 8; ++requests) {
        HttpRequestReader reader(headerLimit, 65536);
        for (int guard = 0; guard < 100000; ++guard) {
            if (reader.state() == HttpRequestReader::State::HeaderDone)
                reader.StartBody();
            if (reader.state() == HttpRequestReader::State::Done ||
                reader.state() == HttpRequestReader::State::Failed)
                break;
            const std::size_t used = reader.Feed(buffer);
            buffer.erase(0, used);
            if ((reader.state() == HttpRequestReader::State::Header ||
                 reader.state() == HttpRequestReader::State::Body) &&
                buffer.size() > headerLimit)
                std::abort();
            if (reader.state() == HttpRequestReader::State::HeaderDone ||
                reader.state() == HttpRequestReader::State::Done ||
                reader.state() == HttpRequestReader::State::Failed)
                continue;
            if (offered == bytes.size())
                break;
            const std::size_t more = std::min(piece, bytes.size() - offered);
            buffer.append(bytes.substr(offered, more));
            offered += more;
        }
        if (reader.state() == HttpRequestReader::State::Failed) {
            outcome.failStatus = reader.FailStatus();
            return outcome;
        }
        if (reader.state() != HttpRequestReader::State::Done) {
            outcome.incomplete = reader.Started();
            return outcome;
        }
        outcome.requests.push_back(reader.TakeRequest());
    }
    return outcome;
}

void CheckHead(const std::string& head, const HttpResponse& response) {
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
        std::abort();
    // Every line ends with CR LF and holds no other CR or LF.
    for (std::size_t i = 0; i + 4 < head.size(); ++i) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            std::abort();
        if (head[i] == '\r' && head[i + 1] != '\n')
            std::abort();
    }
    if (head.find("\r\nContent-Length: " + std::to_string(response.content.size()) + "\r\n") ==
        std::string::npos)
        std::abort();
}

TServerDataModule& Module() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "request_fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern + "/";
    }();
    static TServerDataModule module(folder);
    return module;
}

// Framing never depends on how the bytes were cut. (A malformed header may
// be refused before its end arrives: bytes that end inside a request may
// fail in pieces and wait for more whole; and a header both malformed and
// over the size limit may get 400 or 431.)
void CheckSameFraming(const Outcome& whole, const Outcome& pieces) {
    if (!whole.incomplete && !pieces.incomplete &&
        ((whole.failStatus == 0) != (pieces.failStatus == 0) ||
         whole.requests.size() != pieces.requests.size()))
        std::abort();
    const std::size_t common = std::min(whole.requests.size(), pieces.requests.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (whole.requests[i].body != pieces.requests[i].body ||
            whole.requests[i].rawHeaders != pieces.requests[i].rawHeaders ||
            whole.requests[i].target != pieces.requests[i].target ||
            whole.requests[i].version != pieces.requests[i].version)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // A small header limit as well, so that short inputs reach the limits
    // of chunk lines, trailer fields and empty lines.
    CheckSameFraming(ReadAll(bytes, bytes.size() + 1, 64), ReadAll(bytes, 7, 64));
    const Outcome whole = ReadAll(bytes, bytes.size() + 1, 4096);
    const Outcome pieces = ReadAll(bytes, 7, 4096);
    CheckSameFraming(whole, pieces);
    const std::size_t common = std::min(whole.requests.size(), pieces.requests.size());
    for (std::size_t i = 0; i < common; ++i) {
        HttpRequest request = whole.requests[i];
        request.peerAddress = "127.0.0.1";
        HttpResponse response;
        Module().IdHTTPServer1CommandGet(request, response);
        CheckHead(ResponseHead(response, request.version, true), response);
    }
    return 0;
}

#pragma once

#include "server/http/body_segment.h"
#include "server/http/json_escape.h"
#include "shared/platform/text_line_reader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ferro {

class CsvChunkLines;

// One reply's worth of lines, counted in characters: each line its length
// plus 2 for its line break. Lines are taken from `offset` on (an index
// among the lines that `lines` still gives) until the count passes `limit`;
// the line that passes it is taken too, so a chunk holds at least one line
// while any is left. Empty lines are counted but not sent.
struct CsvChunk {
    // The lines sent, as UTF-8 each followed by CR LF, as a JSON text in
    // quotes with the escapes of the kind asked for.
    std::string json;
    std::int64_t count = 0;     // lines in json
    std::int64_t next = 0;      // the offset of the next chunk; 0 when done
    std::int64_t linesRead = 0; // lines taken from `lines`, offset included
    // Where in the file the line `offset` and the line `next` begin; -1
    // when the file has no line `offset`, or the chunk is the last.
    std::int64_t startByte = -1;
    std::int64_t nextByte = -1;
    // The length of the text between the quotes of json (also when json is
    // not made).
    std::uint64_t textSize = 0;
    // The digest of the bytes the lines were read from (ContentDigest); 0
    // when a checked reader read them.
    std::uint64_t digest = 0;
};

// `lines` stands at the line index `startLine` (at most `offset`), usually
// its first. Throws EListError for a negative offset. Files whose bytes
// below 0x80 are ASCII (UTF-8, and single-byte code pages that keep ASCII)
// are escaped straight from the blocks read, in one pass; others are
// decoded line by line first.
CsvChunk ReadCsvChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                      JsonTextKind kind, std::int64_t startLine = 0);
// The same chunk read the simple way for every form of file: each line on
// its own, decoded, then the whole text escaped. The reference that the
// faster reading is checked against.
CsvChunk ReadCsvChunkByLines(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                             JsonTextKind kind, std::int64_t startLine = 0);

// ReadCsvChunk without making the text: json stays empty, textSize says
// how long it is. The text itself is made while the reply is sent
// (CsvChunkText), so that a chunk is never held whole.
CsvChunk MeasureCsvChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                         JsonTextKind kind, std::int64_t startLine = 0);

// The text of a measured chunk between its quotes, made a block of the file
// at a time as the reply is sent (for ReplyValue::StreamedText). `lines` is
// the reader that measured it, so that the same open file is read again.
// The text that ends the chunk is given only when the bytes read again are
// the ones measured: a file changed in place meanwhile (even with bytes of
// the same length) fails the reply, as a reply must not look complete with
// other lines, or lines of two versions of the file. A checked reader
// (TextLineReader::Checked) finds that out block by block; the bytes of
// another reader are digested as they go. `changed` is called when the
// checked reader finds the file no longer holds its content.
class CsvChunkText final : public HttpBodyProducer {
public:
    // The blocks read while the reply is sent: small, as a client that
    // reads slowly keeps them.
    static constexpr std::size_t kBlockSize = 64 * 1024;

    CsvChunkText(TextLineReader lines, const CsvChunk& measured, std::int64_t offset,
                 std::int64_t limit, JsonTextKind kind, std::size_t blockSize = kBlockSize,
                 std::function<void()> changed = {});
    ~CsvChunkText() override;
    CsvChunkText(const CsvChunkText&) = delete;
    CsvChunkText& operator=(const CsvChunkText&) = delete;

    std::uint64_t size() const override { return size_; }
    void Produce(std::string& out, std::size_t maxBytes) override;

private:
    TextLineReader lines_;
    std::function<void()> changed_;
    CsvChunk made_; // what the reading again finds
    std::unique_ptr<CsvChunkLines> scan_;
    std::uint64_t size_;
    std::int64_t count_;
    std::uint64_t digest_;
    std::uint64_t given_ = 0; // made so far
    std::string ready_;       // made, from readyAt_ not given yet
    std::size_t readyAt_ = 0;
};

} // namespace ferro

#include "server/commands/csv_chunk.h"

#include "shared/platform/content_digest.h"
#include "shared/platform/text_line_reader.h"
#include "shared/text/common_errors.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ferro {

namespace {

// Room for a chunk's text at once: `limit` characters and a few escapes.
std::size_t ExpectedSize(std::int64_t limit) {
    const auto chars =
        static_cast<std::size_t>(std::min<std::int64_t>(limit, std::int64_t{64} << 20));
    return chars + chars / 16 + 4096;
}

// Takes the length of a text in place of the text.
struct TextLength {
    std::uint64_t size = 0;
    void append(const char*, std::size_t n) { size += n; }
    TextLength& operator+=(char) {
        ++size;
        return *this;
    }
    TextLength& operator+=(std::string_view text) {
        size += text.size();
        return *this;
    }
};

} // namespace

// The lines of one chunk from where `lines` stands (the line `offset`) on,
// its JSON text (without the quotes) made a block or a line at a time, so
// that it can be made in pieces: once to learn its length and where it
// ends, once more while it is sent.
//
// Files with single-byte line breaks whose bytes below 0x80 are ASCII (when
// `fastest`) are escaped and decoded where they were read, the runs that
// need neither copied whole, the line breaks found on the way. Other files
// have each line decoded on its own (an incomplete character at the end of
// the file's last line cannot take in the line break sent after it), then
// escaped.
class CsvChunkLines {
public:
    CsvChunkLines(TextLineReader& lines, std::int64_t offset, std::int64_t limit, JsonTextKind kind,
                  bool fastest, CsvChunk& chunk)
        : lines_(lines), chunk_(chunk), limit_(limit), kind_(kind), index_(offset),
          digested_(!lines.Checked()), letters_(kJsonEscapes.Of(kind)) {
        const CodePage& codes = lines.Codes();
        ascii_ =
            fastest &&
            (lines.Encoding() == TextBom::Utf8 ||
             (lines.Encoding() == TextBom::None && codes.SingleByte() && codes.AsciiCompatible()));
        AppendJsonEscaped(lineBreak_, "\r\n", kind);
    }

    // Reads on and appends the text made; false once the chunk is complete
    // (then `chunk` holds its count and where the next one begins).
    template <class Out>
    bool Step(Out& out) {
        return ascii_ ? AsciiStep(out) : LineStep(out);
    }

    // The digest of what the lines were made from so far: the bytes of the
    // file from the chunk's first line on (for a file read line by line,
    // each line's bytes and the length of its line break), so that a chunk
    // read again can be found to be the one measured; 0 for a checked
    // reader, whose blocks are checked as they are read.
    std::uint64_t Digest() const { return digested_ ? read_.Value() : 0; }

private:
    // Ends the current line; true when it fills the chunk.
    template <class Out>
    bool EndLine(Out& out, std::int64_t chars, bool sent) {
        ++chunk_.linesRead;
        if (sent) {
            out += std::string_view(lineBreak_);
            ++chunk_.count;
        }
        total_ += chars + 2;
        if (total_ > limit_) {
            chunk_.next = index_ + 1;
            return true;
        }
        ++index_;
        return false;
    }

    // One line of a file of any form.
    template <class Out>
    bool LineStep(Out& out) {
        std::string_view line;
        const std::int64_t start = lines_.Position();
        if (!lines_.NextRaw(line))
            return false;
        const auto breakSize =
            static_cast<char>(lines_.Position() - start - static_cast<std::int64_t>(line.size()));
        if (digested_) {
            read_.Update(line);
            read_.Update(std::string_view(&breakSize, 1));
        }
        if (!line.empty()) {
            if constexpr (std::is_same_v<Out, std::string>) {
                AppendJsonEscaped(out, lines_.Decode(line), kind_);
            } else {
                text_.clear();
                AppendJsonEscaped(text_, lines_.Decode(line), kind_);
                out += std::string_view(text_);
            }
        }
        if (EndLine(out, lines_.CharCount(line), !line.empty())) {
            chunk_.nextByte = lines_.Position();
            return false;
        }
        return true;
    }

    // The bytes of one block of a file with ASCII line breaks.
    template <class Out>
    bool AsciiStep(Out& out) {
        const bool utf8 = lines_.Encoding() == TextBom::Utf8;
        const CodePage& codes = lines_.Codes();
        const std::string_view pending = lines_.Pending();
        const char* at = pending.data();
        const char* const end = at + pending.size();
        bool full = false;
        while (at != end) {
            const char* const stop = FindJsonAttention(at, end, true);
            if (stop != at) {
                out.append(at, static_cast<std::size_t>(stop - at));
                chars_ += stop - at;
                inLine_ = true;
                at = stop;
                if (at == end)
                    break;
            }
            const auto byte = static_cast<unsigned char>(*at);
            if (byte == '\r' || byte == '\n') {
                const bool lastRead = at + 1 == end;
                // Whether an LF follows decides where the next line starts.
                if (byte == '\r' && lastRead && !lines_.Exhausted())
                    break;
                at += byte == '\r' && !lastRead && at[1] == '\n' ? 2 : 1;
                const std::int64_t chars = std::exchange(chars_, 0);
                if (EndLine(out, chars, std::exchange(inLine_, false))) {
                    full = true;
                    break;
                }
                continue;
            }
            inLine_ = true;
            if (byte >= 0x80) {
                if (!utf8) {
                    out += codes.CharOf(byte);
                    ++chars_;
                } else {
                    out += static_cast<char>(byte);
                    if ((byte & 0xC0) != 0x80)
                        ++chars_; // a lead byte
                    if (byte >= 0xF0)
                        ++chars_; // beyond U+FFFF: a surrogate pair
                }
            } else if (const char letter = letters_[byte]; letter != 0) {
                const char escape[2] = {'\\', letter};
                out.append(escape, 2);
                ++chars_;
            } else {
                out += static_cast<char>(byte);
                ++chars_;
            }
            ++at;
        }
        if (digested_)
            read_.Update(pending.substr(0, static_cast<std::size_t>(at - pending.data())));
        lines_.Consume(static_cast<std::size_t>(at - pending.data()));
        if (full) {
            chunk_.nextByte = lines_.Position();
            return false;
        }
        if (lines_.ReadMore() || !lines_.Pending().empty())
            return true;
        // A last line without its line break.
        if (inLine_ && EndLine(out, std::exchange(chars_, 0), std::exchange(inLine_, false)))
            chunk_.nextByte = lines_.Position();
        return false;
    }

    TextLineReader& lines_;
    CsvChunk& chunk_;
    std::int64_t limit_;
    JsonTextKind kind_;
    bool ascii_ = false;
    std::int64_t index_;     // of the current line
    std::int64_t total_ = 0; // characters counted so far
    std::int64_t chars_ = 0; // of the current line so far, as UTF-16 units
    bool inLine_ = false;    // whether the current line has a byte
    bool digested_;          // whether read_ is kept
    const std::array<char, 256>& letters_;
    std::string lineBreak_; // CR LF escaped
    std::string text_;      // one escaped line, when only its length is kept
    ContentDigest read_;    // of the bytes the lines were made from
};

namespace {

enum class ChunkReading { Fastest, ByLines, Measure };

CsvChunk ReadChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                   JsonTextKind kind, std::int64_t startLine, ChunkReading reading) {
    if (offset < 0)
        throw EListError("List index out of bounds (" + std::to_string(offset) + ")");
    CsvChunk chunk;
    chunk.linesRead = startLine + lines.Skip(offset - startLine);
    if (chunk.linesRead == offset) {
        chunk.startByte = lines.Position();
        CsvChunkLines scan(lines, offset, limit, kind, reading != ChunkReading::ByLines, chunk);
        if (reading == ChunkReading::Measure) {
            TextLength length;
            while (scan.Step(length)) {
            }
            chunk.textSize = length.size;
            chunk.digest = scan.Digest();
        } else {
            chunk.json.reserve(ExpectedSize(limit));
            chunk.json += '"';
            while (scan.Step(chunk.json)) {
            }
            chunk.textSize = chunk.json.size() - 1;
            chunk.digest = scan.Digest();
        }
    }
    if (reading != ChunkReading::Measure) {
        if (chunk.json.empty())
            chunk.json += '"';
        chunk.json += '"';
    }
    return chunk;
}

} // namespace

CsvChunk ReadCsvChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                      JsonTextKind kind, std::int64_t startLine) {
    return ReadChunk(lines, offset, limit, kind, startLine, ChunkReading::Fastest);
}

CsvChunk ReadCsvChunkByLines(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                             JsonTextKind kind, std::int64_t startLine) {
    return ReadChunk(lines, offset, limit, kind, startLine, ChunkReading::ByLines);
}

CsvChunk MeasureCsvChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                         JsonTextKind kind, std::int64_t startLine) {
    return ReadChunk(lines, offset, limit, kind, startLine, ChunkReading::Measure);
}

CsvChunkText::CsvChunkText(TextLineReader lines, const CsvChunk& measured, std::int64_t offset,
                           std::int64_t limit, JsonTextKind kind, std::size_t blockSize,
                           std::function<void()> changed)
    : lines_(std::move(lines)), changed_(std::move(changed)),
      size_(measured.startByte >= 0 ? measured.textSize : 0), count_(measured.count),
      digest_(measured.digest) {
    if (size_ == 0)
        return;
    if (!lines_.SeekToLineStart(measured.startByte))
        throw std::runtime_error("The file changed while its chunk was read");
    lines_.SetBlockSize(blockSize);
    scan_ = std::make_unique<CsvChunkLines>(lines_, offset, limit, kind, true, made_);
}

CsvChunkText::~CsvChunkText() = default;

void CsvChunkText::Produce(std::string& out, std::size_t maxBytes) {
    while (readyAt_ == ready_.size()) {
        ready_.clear();
        readyAt_ = 0;
        if (!scan_)
            throw std::runtime_error("The file changed while its chunk was sent");
        bool more = false;
        try {
            more = scan_->Step(ready_);
            // The text that completes the chunk is given only once the chunk
            // has been read to its end (lines that add no text may follow)
            // and found the one measured: bytes of the same length changed
            // in place meanwhile cut the reply short rather than send other
            // lines, or lines of two versions of the file.
            while (more && given_ + ready_.size() == size_)
                more = scan_->Step(ready_);
        } catch (const ContentChangedError&) {
            scan_.reset();
            ready_.clear();
            if (changed_)
                changed_();
            throw;
        }
        given_ += ready_.size();
        if (given_ > size_ ||
            (!more && (given_ != size_ || made_.count != count_ || scan_->Digest() != digest_)))
            throw std::runtime_error("The file changed while its chunk was sent");
        if (!more)
            scan_.reset();
    }
    const std::size_t n = std::min(maxBytes, ready_.size() - readyAt_);
    out.append(ready_, readyAt_, n);
    readyAt_ += n;
}

} // namespace ferro

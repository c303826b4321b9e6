#include "server/commands/csv_chunk.h"

#include "shared/platform/text_line_reader.h"
#include "shared/text/common_errors.h"

#include <algorithm>

namespace ferro {

namespace {

// Room for a chunk's text at once: `limit` characters and a few escapes.
std::size_t ExpectedSize(std::int64_t limit) {
    const auto chars =
        static_cast<std::size_t>(std::min<std::int64_t>(limit, std::int64_t{64} << 20));
    return chars + chars / 16 + 4096;
}

// Any form of file: each line decoded on its own (an incomplete character
// at the end of the file's last line cannot take in the line break sent
// after it), then the whole text escaped.
void ReadDecodedLines(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                      JsonTextKind kind, CsvChunk& chunk) {
    std::string text;
    text.reserve(ExpectedSize(limit));
    std::int64_t total = 0;
    std::string_view line;
    for (std::int64_t i = offset; lines.NextRaw(line); ++i) {
        ++chunk.linesRead;
        if (!line.empty()) {
            text += lines.Decode(line);
            text += "\r\n";
            ++chunk.count;
        }
        total += lines.CharCount(line) + 2;
        if (total > limit) {
            chunk.next = i + 1;
            chunk.nextByte = lines.Position();
            break;
        }
    }
    AppendJsonEscaped(chunk.json, text, kind);
}

// Files with single-byte line breaks whose bytes below 0x80 are ASCII: the
// bytes are escaped and decoded where they were read, the runs that need
// neither copied whole, and the line breaks found on the way.
void ReadAsciiLines(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                    JsonTextKind kind, CsvChunk& chunk) {
    const bool utf8 = lines.Encoding() == TextBom::Utf8;
    const CodePage& codes = lines.Codes();
    const std::array<char, 256>& letters = kJsonEscapes.Of(kind);
    std::string lineBreak;
    AppendJsonEscaped(lineBreak, "\r\n", kind);
    std::string& out = chunk.json;

    std::int64_t total = 0;
    std::int64_t chars = 0; // of the current line so far, as UTF-16 units
    bool inLine = false;    // whether the current line has a byte
    std::int64_t index = offset;
    // Ends the current line; true when it fills the chunk.
    const auto endLine = [&] {
        ++chunk.linesRead;
        if (inLine) {
            out += lineBreak;
            ++chunk.count;
        }
        total += chars + 2;
        chars = 0;
        inLine = false;
        if (total > limit) {
            chunk.next = index + 1;
            return true;
        }
        ++index;
        return false;
    };

    for (;;) {
        const std::string_view pending = lines.Pending();
        const char* at = pending.data();
        const char* const end = at + pending.size();
        bool full = false;
        while (at != end) {
            const char* const stop = FindJsonAttention(at, end, true);
            if (stop != at) {
                out.append(at, static_cast<std::size_t>(stop - at));
                chars += stop - at;
                inLine = true;
                at = stop;
                if (at == end)
                    break;
            }
            const auto byte = static_cast<unsigned char>(*at);
            if (byte == '\r' || byte == '\n') {
                const bool lastRead = at + 1 == end;
                // Whether an LF follows decides where the next line starts.
                if (byte == '\r' && lastRead && !lines.Exhausted())
                    break;
                at += byte == '\r' && !lastRead && at[1] == '\n' ? 2 : 1;
                if (endLine()) {
                    full = true;
                    break;
                }
                continue;
            }
            inLine = true;
            if (byte >= 0x80) {
                if (!utf8) {
                    out += codes.CharOf(byte);
                    ++chars;
                } else {
                    out += static_cast<char>(byte);
                    if ((byte & 0xC0) != 0x80)
                        ++chars; // a lead byte
                    if (byte >= 0xF0)
                        ++chars; // beyond U+FFFF: a surrogate pair
                }
            } else if (const char letter = letters[byte]; letter != 0) {
                const char escape[2] = {'\\', letter};
                out.append(escape, 2);
                ++chars;
            } else {
                out += static_cast<char>(byte);
                ++chars;
            }
            ++at;
        }
        lines.Consume(static_cast<std::size_t>(at - pending.data()));
        if (full) {
            chunk.nextByte = lines.Position();
            return;
        }
        if (!lines.ReadMore() && lines.Pending().empty())
            break;
    }
    // A last line without its line break.
    if (inLine && endLine())
        chunk.nextByte = lines.Position();
}

} // namespace

namespace {

enum class ChunkReading { Fastest, ByLines };

CsvChunk ReadChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                   JsonTextKind kind, std::int64_t startLine, ChunkReading reading) {
    if (offset < 0)
        throw EListError("List index out of bounds (" + std::to_string(offset) + ")");
    CsvChunk chunk;
    chunk.json += '"';
    chunk.linesRead = startLine + lines.Skip(offset - startLine);
    if (chunk.linesRead == offset) {
        chunk.startByte = lines.Position();
        chunk.json.reserve(ExpectedSize(limit));
        const CodePage& codes = lines.Codes();
        if (reading == ChunkReading::Fastest &&
            (lines.Encoding() == TextBom::Utf8 ||
             (lines.Encoding() == TextBom::None && codes.SingleByte() && codes.AsciiCompatible())))
            ReadAsciiLines(lines, offset, limit, kind, chunk);
        else
            ReadDecodedLines(lines, offset, limit, kind, chunk);
    }
    chunk.json += '"';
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

} // namespace ferro

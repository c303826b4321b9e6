#pragma once

#include "server/http/json_escape.h"

#include <cstdint>
#include <string>

namespace ferro {

class TextLineReader;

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

} // namespace ferro

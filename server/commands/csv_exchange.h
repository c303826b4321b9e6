#pragma once

#include "server/commands/device_folders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferro {

class RequestContext;
class TextLineReader;

// A file of the device's to-terminal folder as "csv" and "getcsv" look it
// up: `filename` in the folder, else in its sub-folder "ToTerminal".
struct ToTerminalFile {
    std::string folder; // the to-terminal folder as stored, with "/"
    std::string path;   // the file found, else the last place looked at
    bool exists = false;
};

// Throws folder + " does not exist." when the to-terminal folder is missing
// (also when the row names none), and ConfinementError when `filename`
// would leave the folder; a `filename` may name a sub-folder.
ToTerminalFile LocateToTerminalFile(const std::optional<std::string>& toTerminalPath,
                                    std::string_view filename);

// One reply's worth of lines, counted in characters: each line its length
// plus 2 for its line break. Lines are taken from `offset` on (an index
// among the lines that `lines` still gives) until the count passes `limit`;
// the line that passes it is taken too, so a chunk holds at least one line
// while any is left. Empty lines are counted but not sent.
struct CsvChunk {
    std::string data;           // UTF-8, each line sent followed by CR LF
    std::int64_t count = 0;     // lines in data
    std::int64_t next = 0;      // the offset of the next chunk; 0 when done
    std::int64_t linesRead = 0; // lines taken from `lines`, offset included
    // Where in the file the line `offset` and the line `next` begin; -1
    // when the file has no line `offset`, or the chunk is the last.
    std::int64_t startByte = -1;
    std::int64_t nextByte = -1;
};
// `lines` stands at the line index `startLine` (at most `offset`), usually
// its first. Throws EListError for a negative offset.
CsvChunk ReadCsvChunk(TextLineReader& lines, std::int64_t offset, std::int64_t limit,
                      std::int64_t startLine = 0);

// Whether the current content only grew since the previous one: it has more
// lines, and its first lines are those of the previous content. When it
// did, `current` stands at the first new line; otherwise anywhere.
bool DecideDelta(TextLineReader& previous, TextLineReader& current);

// The integer value of a request member: an optional sign and decimal
// digits. Throws EConvertError "'x' is not a valid integer value".
std::int64_t IntegerValue(std::string_view text);

// "csv": the next chunk of a to-terminal file, skipped while the terminal
// holds it, only the appended lines while it only grew.
void Csv(RequestContext& ctx);
// "getcsv": a to-terminal file's whole text.
void GetCsv(RequestContext& ctx);

} // namespace ferro

#pragma once

#include "server/commands/csv_chunk.h"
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

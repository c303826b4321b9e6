#pragma once

// Loading and saving app files (TKestrumFile::LoadFromFile, SaveToFile):
// the pieces that are not members, for the tests and other callers.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// The older ".kes" form could not be converted: the converter is missing,
// failed, or left no file.
class EConverterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The history folder of an app file in Folder: an existing sub-folder whose
// name is "history" ignoring case, else a new "history". Ends with "/".
std::string HistoryFolder(const std::string& Folder);

// The copy "NNNN_<Base>.kesx" of History (NNNN four digits or more, the rest
// compared ignoring case) with the highest number; empty when there is none.
struct HistoryCopy {
    std::string Path;
    long long Number = 0;
};
HistoryCopy NewestHistoryCopy(const std::string& History, std::string_view Base);

// Keeps Text as the next history copy of Base in History, unless it equals
// the newest copy: numbered one above the highest present, created under a
// name that nothing has yet (never over an existing copy). Returns the path
// written, or the empty text when nothing was written.
std::string WriteHistoryCopy(const std::string& History, std::string_view Base,
                             std::string_view Text);

// The extension of the file name part of Path with its dot ("" without one).
std::string FileExtension(std::string_view Path);

} // namespace ferro

#pragma once

// The terminals' sectioned text of an app file: named sections of lines,
// each between "<name> begin" and "<name> end", with the app settings as
// single lines or key lines and every action, trigger, database definition
// and print label as one field line.

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TKestrumFile;

// Appends the sectioned text of File to Lines, every section in its order;
// the section "Breakpoints" only WithDebugInfo.
void WriteSectionedText(const TKestrumFile& File, std::vector<std::string>& Lines,
                        bool WithDebugInfo);

// The lines as file text: CR LF after every line, the last one included.
std::string LinesToText(const std::vector<std::string>& Lines);

// Writes the lines to Path with CR LF after every line, as UTF-8 without
// byte order mark; the file is replaced atomically, so a failed write leaves
// the old file whole. Failures throw std::system_error naming the path.
void SaveLinesToFile(const std::string& Path, const std::vector<std::string>& Lines);

} // namespace ferro

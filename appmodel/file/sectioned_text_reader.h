#pragma once

// Reading the terminals' sectioned text back into an app file: every section
// that the writer produces, the action and trigger lines dispatched to their
// classes by the beginning of their type field.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TKestrumFile;

// Told about each line that reading passes over (an action line of an
// unknown type, a child that form-file text places where it cannot be).
using ReadProblemHandler = std::function<void(const std::string& Message)>;

// The lines between the first line equal to Start and the next line equal to
// Finish (whole lines, exact comparison). A Finish line before any Start
// line, or no Start line at all, gives no lines; without a Finish line the
// section runs to the end.
std::vector<std::string> GetSection(const std::vector<std::string>& Kes, std::string_view Start,
                                    std::string_view Finish);

// Whether S is 1 to 10 decimal digits whose value fits a signed 32-bit
// integer.
bool IsDecimalNumber(std::string_view S);

// Whether Fields has a field 1 that begins with Prefix (exact comparison).
bool TypeFieldStarts(const std::vector<std::string>& Fields, std::string_view Prefix);

// Whether Lines holds the begin line of at least one section that the
// reader reads.
bool HasKnownSection(const std::vector<std::string>& Lines);

// Reads sectioned text into File, appending to what it holds (call it on a
// fresh file). Each section is read in a fixed order; afterwards
// IsKesxFormat is False. An action line whose type matches no action class
// makes no action and is told to OnProblem. A malformed number raises
// EConvertError; a line that lacks a field or line that it needs (an action
// line without type field, a trigger line with one field, an "exit" section
// of one line) raises EListError naming the section and line. Nothing is
// rolled back on an error.
void ReadSectionedText(TKestrumFile& File, const std::vector<std::string>& Lines,
                       const ReadProblemHandler& OnProblem = {});

} // namespace ferro

#pragma once

#include "shared/platform/exec_and_wait.h"

#include <QString>
#include <chrono>
#include <string_view>

namespace ferro {

// How much of a program's output a message carries at most.
inline constexpr int kReasonLines = 8;
inline constexpr int kReasonChars = 800;

// What a program said, fit for a message: its output as UTF-8 with line ends
// made "\n", tabs made blanks, other control characters dropped, each line
// trimmed and blank lines left out. Of a longer text only the last lines are
// kept (a program says last why it gave up), at most kReasonLines lines and
// kReasonChars characters, after a line "…". Empty when it said nothing.
QString ProgramReason(std::string_view output);

// Why a program run to its end failed, for a message: how it ended (exit
// code, a signal, or stopped at `timeLimit`) and, after a colon and a line
// break, what it said (ProgramReason); "" when it ended with exit code 0.
// `command` names the program and its arguments.
QString ProgramFailure(const QString& command, const ProgramOutput& result,
                       std::chrono::milliseconds timeLimit);

} // namespace ferro

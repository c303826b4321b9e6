#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace ferro {

// How long ExecAndWait lets a program run unless told otherwise.
inline constexpr std::chrono::milliseconds kExecTimeLimit = std::chrono::minutes(10);

// Splits a command-line text into arguments the way Windows programs read
// their command line: blanks (space, tab) separate arguments outside double
// quotes; a double quote starts or ends a quoted stretch, and inside one two
// double quotes in a row give one literal quote; 2n backslashes before a
// double quote give n backslashes and the quote keeps its meaning, 2n+1 give
// n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(const std::string& params);

// Starts Exe with the arguments of Params (see SplitCommandLine), never
// through a shell. Exe is searched through PATH when it holds no "/". The
// program runs in a new process group, with standard input from /dev/null,
// standard output and error of the caller, no other inherited descriptors,
// and the caller's environment and current folder. Show has no meaning here.
//
// Returns -1 when the program cannot be started. When Wait: waits for the
// program at most `timeLimit` and returns its exit code; a program ended by a
// signal gives -1, and one still running at the time limit is ended with its
// whole process group (SIGTERM, then SIGKILL after a short grace) and gives
// -1. When not Wait: returns 0 at once; a background thread collects the
// program's exit status (so no zombie stays) and ends its process group at
// the time limit likewise. A time limit of zero or less means none.
int ExecAndWait(const std::string& exe, bool wait, const std::string& params, bool show,
                std::chrono::milliseconds timeLimit = kExecTimeLimit);

// The same with the arguments given one by one (argv[1] onwards).
int ExecAndWait(const std::string& exe, bool wait, const std::vector<std::string>& arguments,
                bool show, std::chrono::milliseconds timeLimit = kExecTimeLimit);

// What a program run by RunAndCollectOutput did.
struct ProgramOutput {
    int exitCode = -1;     // as ExecAndWait with Wait
    bool timedOut = false; // it ran past the time limit and was ended
    std::string output;    // standard output and error as they came, interleaved
};

// How much of a program's output RunAndCollectOutput keeps (the start).
inline constexpr std::size_t kMaxCollectedOutput = 64 * 1024;

// Runs the program as ExecAndWait with Wait does, with its standard output
// and error collected in place of the caller's. Throws std::system_error when
// the program cannot be started.
ProgramOutput RunAndCollectOutput(const std::string& exe, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds timeLimit = kExecTimeLimit);

} // namespace ferro

#pragma once

#include "shared/platform/unique_fd.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ferro {

// How SpawnProcess sets up the program it starts.
struct SpawnOptions {
    enum class Output {
        Inherit,    // the caller's standard output and error
        Null,       // both to /dev/null
        Descriptor, // both to outputFd
        ErrorOnly,  // standard output to /dev/null, standard error to outputFd
    };
    Output output = Output::Inherit;
    int outputFd = -1; // above standard error
    // Whether the program leads a process group of its own, so that it can
    // be ended with everything it started.
    bool newProcessGroup = false;
    // The folder the program starts in; empty for the caller's.
    std::string folder;
    // A descriptor (above standard error) that the program gets as
    // descriptor 3; -1 for none.
    int passFd = -1;
};

// Starts `program` with `arguments` (argv[1] onwards) through posix_spawn,
// never through a shell; a program name without "/" is searched through
// PATH. The program reads standard input from /dev/null and gets the
// caller's environment, every signal at its default action with none
// blocked, and no descriptors beyond its standard streams (and passFd).
// Returns its pid,
// a child of the caller's to be collected. Throws std::system_error with the
// system's error when the program cannot be run.
pid_t SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options = {});

// Starts the program detached, as SpawnProcess with standard streams on
// /dev/null and the folder "/", through an intermediate process that starts
// a new session and ends once the program runs: the program is nobody's
// child of ours and, not leading its session, can never gain a controlling
// terminal. With an `errorFd` above standard error, the program's standard
// error goes there. Returns its pid; throws std::system_error when the
// program cannot be run.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                    int errorFd = -1);

// A descriptor that pins the process and becomes readable when it ends; an
// empty one when the process is gone already (errno ESRCH) or the system has
// no process descriptors (ENOSYS).
UniqueFd OpenProcessDescriptor(pid_t pid);

// Sends `signal` through the process descriptor, or to `pid` when the
// descriptor is empty. False, with errno set, when it could not be sent.
bool SignalProcess(const UniqueFd& process, pid_t pid, int signal);

// Waits until `pid`, a child of the caller's, has ended or `deadline` has
// passed, without collecting it: through its process descriptor `process`,
// or, when that is empty, by looking every few milliseconds. True when it
// has ended (or is no child to wait for any more), also when that is seen
// at the deadline.
bool AwaitProcessEnd(const UniqueFd& process, pid_t pid,
                     std::chrono::steady_clock::time_point deadline);

} // namespace ferro

#pragma once

// A systemctl stand-in for tests: a shell script that writes each call's
// arguments as one line (separated by blanks) to a calls file and ends with
// 0, after some chatter on standard error as the real one prints. A verb
// given to FailOn makes it fail with exit code 1 and two lines of output.

#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ferro {

// Sets an environment variable of this process (unsets it for nothing) and
// puts back what was there when it goes.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        Set(value);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { Set(old_); }

private:
    void Set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

class FakeSystemctl {
public:
    // Keeps its files in `folder` (created; no single quotes in the path).
    explicit FakeSystemctl(std::string folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_ + "/bin");
        WriteFile(Program(), "#!/bin/sh\n"
                             "printf '%s\\n' \"$*\" >> '" +
                                 CallsFile() +
                                 "'\n"
                                 "if [ -e '" +
                                 folder_ +
                                 "/fail-'\"$1\" ]; then\n"
                                 "  echo \"Failed to $1 unit: Access denied\" >&2\n"
                                 "  echo \"See the system logs for details.\"\n"
                                 "  exit 1\n"
                                 "fi\n"
                                 "echo \"Created symlink for $*.\" >&2\n");
        std::filesystem::permissions(Program(), std::filesystem::perms::owner_all);
    }

    // The script; it is called "systemctl" so that BinFolder can go on PATH.
    std::string Program() const { return folder_ + "/bin/systemctl"; }
    std::string BinFolder() const { return folder_ + "/bin"; }
    std::string CallsFile() const { return folder_ + "/calls.txt"; }

    // The calls so far, one line each ("enable Ferrosvc.service").
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        if (!std::filesystem::exists(CallsFile()))
            return calls;
        std::istringstream text(ReadAll(CallsFile()));
        for (std::string line; std::getline(text, line);)
            calls.push_back(line);
        return calls;
    }
    void ForgetCalls() const { std::filesystem::remove(CallsFile()); }

    // Calls with this verb ("enable", "disable", "daemon-reload") fail.
    void FailOn(const std::string& verb) const { WriteFile(folder_ + "/fail-" + verb, ""); }

private:
    std::string folder_;
};

} // namespace ferro

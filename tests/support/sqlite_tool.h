#pragma once

#include "shared/platform/exec_and_wait.h"
#include "test_support.h"

#include <stdexcept>
#include <string>

namespace ferro {

// Runs one SQL text on a database file with the sqlite3 command-line tool and
// returns what it printed: one line per row, fields joined by "|", null as
// "<null>". Tests use it to see what was stored, independent of our wrapper.
// It waits up to 10 s for a lock the server holds at that moment, as the
// server's own connections do.
inline std::string QueryWithSqliteTool(const std::string& database, const std::string& sql) {
    TempDir out;
    const std::string outFile = out.path() + "/out.txt";
    const int code = ExecAndWait("sqlite3", true,
                                 {"-batch", "-list", "-nullvalue", "<null>", "-cmd",
                                  ".timeout 10000", database, ".output '" + outFile + "'", sql},
                                 false);
    if (code != 0)
        throw std::runtime_error("sqlite3 failed with exit code " + std::to_string(code));
    return ReadAll(outFile);
}

} // namespace ferro

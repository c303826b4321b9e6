#pragma once

#include "shared/register/sqlite_db.h"

#include <string_view>

namespace ferro {

// The child's side of the work on a received database (see db_file_work.h):
// Ferrolink started with kDbFileWorkSwitch and the server's process id reads
// the job from descriptor `fd`, does it and reports; returns the exit code
// of the program. It ends at once, doing nothing, when its parent is not
// the server it was started for (the server ended before the child could
// ask to end with it).
int DbFileWorkMain(int fd, std::string_view serverPid);

// How a received database is opened, by the child for its work and by the
// server to roll back what a killed run left.
SqliteOpenOptions ReceivedDatabaseOptions();

} // namespace ferro

#pragma once

#include "shared/text/code_page.h"
#include "shared/text/date_time.h"

#include <mutex>
#include <string>
#include <string_view>

namespace ferro {

// Where a request writes its log lines.
class TLogObject {
public:
    virtual ~TLogObject() = default;
    virtual void Log(std::string_view S) = 0;
};

// The request log (log.txt of the data folder) or a device log (log.txt of
// the device folder): one line "yyyy-mm-dd hh:nn:ss: " + S + CR LF per call,
// local time, in the ANSI code page (characters it lacks become "?").
//
// Each call takes the program's one log lock, opens the file for appending
// (creating it when missing), writes the whole line and closes the file, so
// lines of concurrent requests never mix and other programs may read, append
// to or delete the file between two lines. A failure to open or write throws
// std::system_error with the system's error, after the lock is released.
class TMyLogObject : public TLogObject {
public:
    TMyLogObject(std::mutex& logLock, const CodePage& codePage,
                 const Clock& clock = SystemClock::Instance())
        : logLock_(logLock), codePage_(codePage), clock_(clock) {}

    // Full path of the file that Log appends to.
    std::string logFileName;

    void Log(std::string_view S) override;

private:
    std::mutex& logLock_;
    const CodePage& codePage_;
    const Clock& clock_;
};

} // namespace ferro

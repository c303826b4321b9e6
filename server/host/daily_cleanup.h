#pragma once

#include "shared/text/date_time.h"

#include <optional>
#include <string>

namespace ferro {

// The two housekeeping jobs of the server, each run once per calendar day:
// the history job deletes every file under the Clients folder (device logs,
// copies of received data) last written more than keepHistoryDays ago; the
// silent-device job frees the register rows of devices whose last contact
// lies before the day 30 days back (every field but Id and Uploads becomes
// null). Folders are never deleted, so a device keeps its permission to
// register. Both jobs run at the first tick, then at the first tick of each
// new day. Tick is called from one thread at a time.
class DailyCleanup {
public:
    DailyCleanup(std::string clientsFolder, std::string registerPath, int keepHistoryDays,
                 const Clock& clock = SystemClock::Instance());

    // One tick of the server's timer. A job's day stamp is set before its
    // work, so a job that fails waits for the next day. A failing history job
    // ends the tick before the silent-device job. Returns the failure's
    // message for the caller to record as an error; nothing when all went
    // well. Files that cannot be deleted are skipped silently.
    std::optional<std::string> Tick();

    // The History setting as read again at a server start; the day stamps
    // stay.
    void SetKeepHistoryDays(int days) { keepHistoryDays_ = days; }

    // The day on which each job last started; 0 before the first tick.
    TDateTime LastClearHistory() const { return lastClearHistory_; }
    TDateTime LastRemove30() const { return lastRemove30_; }

private:
    void ClearHistory(TDateTime now) const;
    void RemoveSilentDevices(TDateTime today) const;

    std::string clientsFolder_;
    std::string registerPath_;
    int keepHistoryDays_;
    const Clock& clock_;
    TDateTime lastClearHistory_ = 0;
    TDateTime lastRemove30_ = 0;
};

// Days a device may stay silent before its row is freed.
inline constexpr int kSilentDeviceDays = 30;

} // namespace ferro

/*
 * Builds the state shared by every request from a data folder, and implements the non-inline
 * members of that state. The constructor reads the settings once, through the settings cache, to
 * size the database budgets.
 */
#include "server/protocol/server_state.h"

#include "appmodel/file/kestrum_file.h"
#include "server/protocol/log_object.h"
#include "server/protocol/settings.h"
#include "shared/register/device_register.h"

#include <utility>

namespace ferro {

// Initialization follows declaration order. The two file names are computed from the parameter
// before it is moved into dataFolder_. settings_ is ready before both budgets query it, and
// registerPool_, last, can use RegisterFileName. The waiting places are DatabaseRuns times
// kWaitingDatabaseRunsPerRun; for example, 4 runs give 4 × that constant.
ServerState::ServerState(std::string dataFolder, const Clock& clock,
                         LinePositions::Limits linePositionLimits)
    : IniFileName(ServerSettings(dataFolder).IniFileName()),
      ConfigFileName(dataFolder + "client_config.csv"), keepHistoryDays(kDefaultHistoryDays),
      dataFolder_(std::move(dataFolder)), clock_(clock), lineStarts_(linePositionLimits),
      settings_(dataFolder_),
      databaseMemory_(settings_.Current().DatabaseMemoryBytes(),
                      settings_.Current().AddressSharePercent(), kDatabaseRunFirstNeed),
      databaseRuns_(settings_.Current().DatabaseRuns(), settings_.Current().AddressSharePercent(),
                    1, std::size_t{settings_.Current().DatabaseRuns()} * kWaitingDatabaseRunsPerRun,
                    DatabaseWorkBudget::ShareRule::Always),
      appClasses_(MakeAppClassRegistry()), registerPool_(RegisterFileName()) {}

std::string ServerState::RegisterFileName() const {
    return dataFolder_ + std::string(kDeviceRegisterFileName);
}

void ServerState::SetStopRequested(bool value) {
    // Cancel fires the interrupts of the subscribed work, while Reset allows a later run to start
    // uncancelled.
    if (value)
        stop_.Cancel();
    else
        stop_.Reset();
}

void ServerState::LogToRequestLog(std::string_view text) {
    // A fresh log object is created on each call; logLock_ serializes its writes with those of the
    // request contexts.
    TMyLogObject log(logLock_, codePage_, clock_);
    log.logFileName = dataFolder_ + "log.txt";
    log.Log(text);
}

} // namespace ferro

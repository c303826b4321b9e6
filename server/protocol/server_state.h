#pragma once

#include "server/http/cancellation.h"
#include "server/protocol/database_memory.h"
#include "server/protocol/digest_cache.h"
#include "server/protocol/folder_listings.h"
#include "server/protocol/line_positions.h"
#include "server/protocol/publish_grants.h"
#include "server/protocol/register_pool.h"
#include "server/protocol/settings.h"
#include "shared/forms/class_registry.h"
#include "shared/text/code_page.h"
#include "shared/text/date_time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ferro {

// What every request of the running server shares: the data folder and its
// files, the program's two locks, the ANSI code page, the clock, the grants
// of the publishing commands, the digest cache, the app classes and the
// register connections. The data module owns it and sets it up at start;
// requests only read it (and use the locked parts).
class ServerState {
public:
    // dataFolder ends with "/".
    explicit ServerState(std::string dataFolder, const Clock& clock = SystemClock::Instance(),
                         LinePositions::Limits linePositionLimits = {});
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    // Set at creation (the two file names) and at start; only read
    // afterwards.
    std::string IniFileName;
    std::string ConfigFileName;
    std::int64_t chunkSize = 0; // bytes
    std::int32_t keepHistoryDays = 0;

    const std::string& DataFolder() const { return dataFolder_; }
    // The device register file: data folder + "clients.abs".
    std::string RegisterFileName() const;
    // The connections to it that requests borrow.
    DeviceRegisterPool& RegisterPool() { return registerPool_; }
    std::mutex& LogLock() { return logLock_; }
    std::mutex& ResultFileLock() { return resultFileLock_; }
    const CodePage& AnsiCodePage() const { return codePage_; }
    const Clock& GetClock() const { return clock_; }
    PublishGrants& Grants() { return grants_; }
    // The checksums of app, import, label and media files, shared by every
    // request.
    DigestCache& Digests() { return digests_; }
    // Where lines of to-terminal files begin, for "csv" chunks.
    LinePositions& LineStarts() { return lineStarts_; }
    // The media lists of "getapp", per folder while it does not change.
    FolderListings& Listings() { return listings_; }
    // The settings file, read again only when it changed.
    ServerSettings Settings() { return settings_.Current(); }
    // The classes that form-file text of an app may create; built once,
    // only read afterwards (so every request may use it at once).
    const ClassRegistry& AppClasses() const { return appClasses_; }

    // Set while the server stops, so that long work of a request (the
    // database work of "dbFile") ends early instead of holding up the stop.
    // Setting it calls the interrupts of the work that runs.
    const std::atomic<bool>& StopRequested() const { return stop_.flag(); }
    void SetStopRequested(bool value);

    // Work that the stop interrupts from outside: `interrupt` is called when
    // the stop is requested while the returned object lives (at once when it
    // already was), never after the object is gone.
    [[nodiscard]] std::unique_ptr<Cancellation::Subscription>
    InterruptOnStop(std::function<void()> interrupt) {
        return stop_.OnCancel(std::move(interrupt));
    }

    // The memory of all work on received databases together
    // (DatabaseMemoryMB, read at start), and the number of such works at
    // once (DatabaseRuns, read at start), of which, and of whose waiting
    // places, no address ever holds more than its share.
    DatabaseWorkBudget& DatabaseMemory() { return databaseMemory_; }
    DatabaseWorkBudget& DatabaseRuns() { return databaseRuns_; }

    // Appends a line to the request log; throws as TMyLogObject::Log.
    void LogToRequestLog(std::string_view text);

protected:
    std::string dataFolder_;
    const Clock& clock_;
    std::mutex logLock_;
    std::mutex resultFileLock_;
    Cancellation stop_;
    CodePage codePage_;
    PublishGrants grants_;
    DigestCache digests_;
    LinePositions lineStarts_;
    FolderListings listings_;
    SettingsCache settings_;
    DatabaseWorkBudget databaseMemory_;
    DatabaseWorkBudget databaseRuns_;
    const ClassRegistry appClasses_;
    DeviceRegisterPool registerPool_;
};

} // namespace ferro

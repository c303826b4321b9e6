#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ferro {

// The server's side of the settings file Ferrolink.ini, section "Settings".
// Every read opens the file afresh (or, through SettingsCache, whenever the
// file changed), so a key changed by the console counts from the next read;
// a missing file or key gives the server's default.
// The server never writes the file; Ferrolink /install creates it when it is
// missing (see ProtectSettingsFile).
inline constexpr std::string_view kSettingsSection = "Settings";
inline constexpr std::string_view kSettingsFileName = "Ferrolink.ini";

inline constexpr int kDefaultPort = 8060;
inline constexpr int kDefaultChunkSizeMB = 4;
inline constexpr int kMinChunkSizeMB = 1;
inline constexpr int kMaxChunkSizeMB = 2047;
inline constexpr int kDefaultHistoryDays = 7;
inline constexpr bool kDefaultAutoRegister = false;
inline constexpr bool kDefaultFullUpload = true;
// The documented default key of "list" and "login"; administrators change it
// with the console.
inline constexpr std::string_view kDefaultPassword = "pelux407";
inline constexpr std::string_view kDefaultDateTimeFormat = "yyyy-mm-dd-hh-nn-ss";
inline constexpr std::string_view kDefaultDateFormat = "yyyy-mm-dd";
inline constexpr std::string_view kDefaultTimeFormat = "hh-nn-ss";
inline constexpr std::string_view kDefaultCodePage = "windows-1250";
// Limits of the HTTP layer.
inline constexpr int kDefaultMaxBodyMB = 256;
inline constexpr int kDefaultMaxConnections = 10000;
inline constexpr int kDefaultReadTimeoutSeconds = 60;
inline constexpr int kDefaultMaxConnectionsPerAddress = 256;
inline constexpr int kDefaultHeaderTimeoutSeconds = 30;
inline constexpr int kDefaultKeepAliveSeconds = 120;
inline constexpr int kDefaultMinBodyBytesPerSecond = 1024;
inline constexpr int kDefaultBodyBudgetMB = 512;
inline constexpr int kDefaultSpoolBudgetMB = 2048;
inline constexpr int kDefaultAddressSharePercent = 25;
inline constexpr int kDefaultReplyBudgetMB = 512;
inline constexpr int kDefaultWorkerThreads = 16;
// How long a successful "list" or "login" admits the sender's address to
// the publishing commands.
inline constexpr int kDefaultPublishGrantMinutes = 480;
// How long the work on a database that a terminal sent ("dbFile") may take.
inline constexpr int kDefaultDatabaseTimeLimitSeconds = 300;
// The memory of all work on received databases together, unless the machine
// has little: then a quarter of its memory.
inline constexpr int kDefaultDatabaseMemoryMB = 1024;
// How many works on received databases run at once; more wait, up to
// kWaitingDatabaseRunsPerRun times as many (each waiting run holds a thread).
inline constexpr int kDefaultDatabaseRuns = 8;
inline constexpr int kWaitingDatabaseRunsPerRun = 8;

// kDefaultDatabaseMemoryMB, or a quarter of the machine's memory when that
// is less (at least 64).
int DefaultDatabaseMemoryMB();

// The settings file holds the password: its owner and the data folder's
// group may read it, other users may not. Writers that create the file give
// it this mode (an existing file keeps its own).
inline constexpr mode_t kSettingsFileMode = 0640;

// Creates the settings file of the data folder (which ends with "/") when it
// is missing, with an empty section "Settings", the mode kSettingsFileMode
// and the data folder's group (where the process may set it). An existing
// file keeps its content, owner and group and loses every permission of
// other users. Throws std::system_error.
void ProtectSettingsFile(const std::string& dataFolder);

// Every value the server reads from the settings file, read at one time.
struct ServerSettingsValues {
    int port = kDefaultPort;
    int chunkSizeStored = kDefaultChunkSizeMB; // before clamping
    int history = kDefaultHistoryDays;
    bool autoRegister = kDefaultAutoRegister;
    bool fullUpload = kDefaultFullUpload;
    std::string appsFolder;
    std::string password;
    std::string dateTimeFormat;
    std::string dateFormat;
    std::string timeFormat;
    std::string codePageName;
    std::uint64_t maxBodyBytes = 0;
    std::size_t maxConnections = 0;
    int readTimeoutSeconds = 0;
    int publishGrantMinutes = 0;
};

class ServerSettings {
public:
    // dataFolder ends with "/"; the settings file is dataFolder +
    // "Ferrolink.ini".
    explicit ServerSettings(std::string dataFolder);
    // The values of one earlier reading (see SettingsCache) rather than the
    // file.
    ServerSettings(std::string dataFolder, std::shared_ptr<const ServerSettingsValues> values);

    // Every value at once, from the file.
    ServerSettingsValues ReadAll() const;

    const std::string& DataFolder() const { return dataFolder_; }
    const std::string& IniFileName() const { return iniFileName_; }

    int Port() const;
    // The CSV chunk bound in MB, clamped to 1 to 2047 (see ChunkSizeInRange).
    int ChunkSizeMB() const;
    // The same in bytes.
    std::int64_t ChunkSizeBytes() const;
    // Whether the stored ChunkSize (or its default) lies in 1 to 2047.
    bool ChunkSizeInRange() const;
    int History() const;
    bool AutoRegister() const;
    bool FullUpload() const;
    // The folder under which the app folders lie, a prefix that ends with a
    // delimiter; missing or empty: the data folder's "Apps/".
    std::string AppsFolder() const;
    // Secret: never log it.
    std::string Password() const;
    std::string DateTimeFormat() const;
    std::string DateFormat() const;
    std::string TimeFormat() const;
    std::string CodePageName() const;
    // The HTTP limits; a value of 0 or less gives the default.
    std::uint64_t MaxBodyBytes() const;
    std::size_t MaxConnections() const;
    int ReadTimeoutSeconds() const;
    // Open connections from one client address.
    std::size_t MaxConnectionsPerAddress() const;
    // A request's header must be complete within this time from its start.
    int HeaderTimeoutSeconds() const;
    // An idle keep-alive connection is closed after this time.
    int KeepAliveSeconds() const;
    // A body (and a reply) must move at least this fast, after the read
    // time-out's allowance.
    std::uint64_t MinBodyBytesPerSecond() const;
    // Bytes of all request bodies received or handled at once.
    std::uint64_t BodyBudgetBytes() const;
    // Disk room of all request bodies kept in temporary files.
    std::uint64_t SpoolBudgetBytes() const;
    // The percentage of those two that one client address may hold while
    // another waits; above 100 gives 100.
    unsigned AddressSharePercent() const;
    // Bytes of all large replies held whole while their clients take them.
    std::uint64_t ReplyBudgetBytes() const;
    // Threads that run the commands.
    unsigned WorkerThreads() const;
    int PublishGrantMinutes() const;
    // DatabaseTimeLimitSeconds; 0 or less gives the default.
    int DatabaseTimeLimitSeconds() const;
    // DatabaseMemoryMB in bytes; 0 or less gives the default
    // (DefaultDatabaseMemoryMB).
    std::uint64_t DatabaseMemoryBytes() const;
    // DatabaseRuns: the works on received databases at once; 0 or less
    // gives the default.
    unsigned DatabaseRuns() const;

private:
    int PositiveInteger(std::string_view key, int fallback) const;
    std::string Text(std::string_view key, std::string_view fallback) const;

    int StoredChunkSize() const;

    std::string dataFolder_;
    std::string iniFileName_;
    std::shared_ptr<const ServerSettingsValues> values_; // null: read the file
};

// The settings file read again only when it changed: each Current() looks
// at the file's identity (device and inode), size and modification time and
// reads it when any of them differs from the last reading, or when the file
// appeared or went. One object serves every connection thread.
class SettingsCache {
public:
    // dataFolder ends with "/".
    explicit SettingsCache(std::string dataFolder);
    SettingsCache(const SettingsCache&) = delete;
    SettingsCache& operator=(const SettingsCache&) = delete;

    ServerSettings Current();

private:
    struct FileKey {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileKey&) const = default;
    };

    std::string dataFolder_;
    std::string iniFileName_;
    std::mutex lock_;
    FileKey key_;
    std::shared_ptr<const ServerSettingsValues> values_;
};

} // namespace ferro

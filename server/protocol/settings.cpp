/*
 * Reads the server settings from the INI file in the data folder. A ServerSettings built with a
 * values snapshot answers the keys in ServerSettingsValues from that snapshot. Every other key,
 * and every key of an instance built without a snapshot, is read from the file on each call.
 * SettingsCache::Current produces such snapshots and reads the file again only when its device,
 * inode, size or modification time changed. ProtectSettingsFile creates the file when it is
 * missing and removes others' access from an existing one.
 */
#include "server/protocol/settings.h"

#include "shared/ini/ini_file.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/path_resolver.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

void ProtectSettingsFile(const std::string& dataFolder) {
    // The name is resolved ignoring case, as the readers find it.
    const std::string path = ResolveCase(dataFolder + std::string(kSettingsFileName));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // chmod runs only when some permission bit for others is set. The mask 07770 keeps the
        // special, owner and group bits and clears the rest; for example, 0664 becomes 0660.
        if ((st.st_mode & S_IRWXO) != 0 && ::chmod(path.c_str(), st.st_mode & 07770) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot set the mode of file \"" + path + "\"");
        return;
    }
    // Only a missing file leads to creation; any other stat failure is reported.
    if (errno != ENOENT)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot read file \"" + path + "\"");
    // The new file holds just the section header line with CRLF, written atomically with
    // kSettingsFileMode.
    WriteFileAtomically(path, "[" + std::string(kSettingsSection) + "]\r\n", kSettingsFileMode);
    struct stat folder {};
    if (::stat(dataFolder.c_str(), &folder) == 0) {
        // Without the right to give the file that group it keeps ours.
        [[maybe_unused]] const int ignored =
            ::chown(path.c_str(), static_cast<uid_t>(-1), folder.st_gid);
    }
}

ServerSettings::ServerSettings(std::string dataFolder)
    : dataFolder_(std::move(dataFolder)),
      iniFileName_(dataFolder_ + std::string(kSettingsFileName)) {}

ServerSettings::ServerSettings(std::string dataFolder,
                               std::shared_ptr<const ServerSettingsValues> values)
    : ServerSettings(std::move(dataFolder)) {
    values_ = std::move(values);
}

ServerSettingsValues ServerSettings::ReadAll() const {
    // A file-reading instance is used so that each getter reads the file, even when this instance
    // holds a snapshot.
    const ServerSettings file(dataFolder_);
    ServerSettingsValues v;
    v.port = file.Port();
    v.chunkSizeStored = file.StoredChunkSize();
    v.history = file.History();
    v.autoRegister = file.AutoRegister();
    v.fullUpload = file.FullUpload();
    v.appsFolder = file.AppsFolder();
    v.password = file.Password();
    v.dateTimeFormat = file.DateTimeFormat();
    v.dateFormat = file.DateFormat();
    v.timeFormat = file.TimeFormat();
    v.codePageName = file.CodePageName();
    v.maxBodyBytes = file.MaxBodyBytes();
    v.maxConnections = file.MaxConnections();
    v.readTimeoutSeconds = file.ReadTimeoutSeconds();
    v.publishGrantMinutes = file.PublishGrantMinutes();
    return v;
}

// This is the raw stored value; ChunkSizeMB clamps it, and ChunkSizeInRange reports whether
// clamping was needed.
int ServerSettings::StoredChunkSize() const {
    if (values_)
        return values_->chunkSizeStored;
    return IniReadInteger(iniFileName_, kSettingsSection, "ChunkSize", kDefaultChunkSizeMB);
}

std::string ServerSettings::Text(std::string_view key, std::string_view fallback) const {
    return IniReadString(iniFileName_, kSettingsSection, key, fallback);
}

int ServerSettings::PositiveInteger(std::string_view key, int fallback) const {
    const int value = IniReadInteger(iniFileName_, kSettingsSection, key, fallback);
    // Zero or negative values fall back; for example, MaxBodyMB=0 gives kDefaultMaxBodyMB.
    return value > 0 ? value : fallback;
}

int ServerSettings::Port() const {
    if (values_)
        return values_->port;
    return IniReadInteger(iniFileName_, kSettingsSection, "Port", kDefaultPort);
}

bool ServerSettings::ChunkSizeInRange() const {
    const int value = StoredChunkSize();
    return value >= kMinChunkSizeMB && value <= kMaxChunkSizeMB;
}

int ServerSettings::ChunkSizeMB() const {
    const int value = StoredChunkSize();
    // A stored value below the minimum gives kMinChunkSizeMB, one above the maximum gives
    // kMaxChunkSizeMB, and anything between is kept.
    return value < kMinChunkSizeMB   ? kMinChunkSizeMB
           : value > kMaxChunkSizeMB ? kMaxChunkSizeMB
                                     : value;
}

std::int64_t ServerSettings::ChunkSizeBytes() const {
    // The value is widened before multiplying; for example, 2 MB gives 2097152 bytes.
    return std::int64_t{ChunkSizeMB()} * 1048576;
}

int ServerSettings::History() const {
    if (values_)
        return values_->history;
    return IniReadInteger(iniFileName_, kSettingsSection, "History", kDefaultHistoryDays);
}

bool ServerSettings::AutoRegister() const {
    if (values_)
        return values_->autoRegister;
    return IniReadBool(iniFileName_, kSettingsSection, "AutoRegister", kDefaultAutoRegister);
}

bool ServerSettings::FullUpload() const {
    if (values_)
        return values_->fullUpload;
    return IniReadBool(iniFileName_, kSettingsSection, "FullUpload", kDefaultFullUpload);
}

std::string ServerSettings::AppsFolder() const {
    if (values_)
        return values_->appsFolder;
    std::string folder = Text("AppsFolder", "");
    // A daemon's working folder is "/": never let an empty prefix reach it.
    return folder.empty() ? dataFolder_ + "Apps/" : folder;
}

std::string ServerSettings::Password() const {
    if (values_)
        return values_->password;
    return Text("Password", kDefaultPassword);
}

std::string ServerSettings::DateTimeFormat() const {
    if (values_)
        return values_->dateTimeFormat;
    return Text("DateTimeFormat", kDefaultDateTimeFormat);
}

std::string ServerSettings::DateFormat() const {
    if (values_)
        return values_->dateFormat;
    return Text("DateFormat", kDefaultDateFormat);
}

std::string ServerSettings::TimeFormat() const {
    if (values_)
        return values_->timeFormat;
    return Text("TimeFormat", kDefaultTimeFormat);
}

std::string ServerSettings::CodePageName() const {
    if (values_)
        return values_->codePageName;
    std::string name = Text("CodePage", kDefaultCodePage);
    // A key that is present but empty also yields the default code page.
    return name.empty() ? std::string(kDefaultCodePage) : name;
}

std::uint64_t ServerSettings::MaxBodyBytes() const {
    if (values_)
        return values_->maxBodyBytes;
    // The multiplication is done in 64 bits, so large MB values do not overflow int.
    return static_cast<std::uint64_t>(PositiveInteger("MaxBodyMB", kDefaultMaxBodyMB)) * 1048576u;
}

std::size_t ServerSettings::MaxConnections() const {
    if (values_)
        return values_->maxConnections;
    return static_cast<std::size_t>(PositiveInteger("MaxConnections", kDefaultMaxConnections));
}

int ServerSettings::ReadTimeoutSeconds() const {
    if (values_)
        return values_->readTimeoutSeconds;
    return PositiveInteger("ReadTimeoutSeconds", kDefaultReadTimeoutSeconds);
}

std::size_t ServerSettings::MaxConnectionsPerAddress() const {
    // This key and those below it, up to PublishGrantMinutes, are not in the snapshot; each call
    // reads the file.
    return static_cast<std::size_t>(
        PositiveInteger("MaxConnectionsPerAddress", kDefaultMaxConnectionsPerAddress));
}

int ServerSettings::HeaderTimeoutSeconds() const {
    return PositiveInteger("HeaderTimeoutSeconds", kDefaultHeaderTimeoutSeconds);
}

int ServerSettings::KeepAliveSeconds() const {
    return PositiveInteger("KeepAliveSeconds", kDefaultKeepAliveSeconds);
}

std::uint64_t ServerSettings::MinBodyBytesPerSecond() const {
    return static_cast<std::uint64_t>(
        PositiveInteger("MinBodyBytesPerSecond", kDefaultMinBodyBytesPerSecond));
}

std::uint64_t ServerSettings::BodyBudgetBytes() const {
    return static_cast<std::uint64_t>(PositiveInteger("BodyBudgetMB", kDefaultBodyBudgetMB)) *
           1048576u;
}

std::uint64_t ServerSettings::SpoolBudgetBytes() const {
    return static_cast<std::uint64_t>(PositiveInteger("SpoolBudgetMB", kDefaultSpoolBudgetMB)) *
           1048576u;
}

unsigned ServerSettings::AddressSharePercent() const {
    return static_cast<unsigned>(
        std::min(PositiveInteger("AddressSharePercent", kDefaultAddressSharePercent), 100));
}

std::uint64_t ServerSettings::ReplyBudgetBytes() const {
    return static_cast<std::uint64_t>(PositiveInteger("ReplyBudgetMB", kDefaultReplyBudgetMB)) *
           1048576u;
}

unsigned ServerSettings::WorkerThreads() const {
    return static_cast<unsigned>(PositiveInteger("WorkerThreads", kDefaultWorkerThreads));
}

int ServerSettings::PublishGrantMinutes() const {
    if (values_)
        return values_->publishGrantMinutes;
    return PositiveInteger("PublishGrantMinutes", kDefaultPublishGrantMinutes);
}

SettingsCache::SettingsCache(std::string dataFolder)
    : dataFolder_(std::move(dataFolder)),
      iniFileName_(dataFolder_ + std::string(kSettingsFileName)) {}

ServerSettings SettingsCache::Current() {
    // The file as the readers find it: by its name, else ignoring case.
    struct stat st {};
    FileKey key;
    // When the file is missing, exists is false and the other fields keep their defaults, so two
    // looks at a missing file compare equal.
    key.exists = ::stat(iniFileName_.c_str(), &st) == 0 ||
                 ::stat(ResolveCase(iniFileName_).c_str(), &st) == 0;
    if (key.exists) {
        key.device = st.st_dev;
        key.inode = st.st_ino;
        key.size = st.st_size;
        key.mtimeNs =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The snapshot is reused only when one exists and the file is unchanged since it was read.
        if (values_ && key == key_)
            return ServerSettings(dataFolder_, values_);
    }
    // Read after the look at the file: a change made after the look shows
    // at the next one and reads the file again.
    auto values =
        std::make_shared<const ServerSettingsValues>(ServerSettings(dataFolder_).ReadAll());
    {
        std::lock_guard<std::mutex> guard(lock_);
        key_ = key;
        values_ = values;
    }
    return ServerSettings(dataFolder_, std::move(values));
}

int ServerSettings::DatabaseTimeLimitSeconds() const {
    return PositiveInteger("DatabaseTimeLimitSeconds", kDefaultDatabaseTimeLimitSeconds);
}

int DefaultDatabaseMemoryMB() {
    // Uses a quarter of physical memory in MB, clamped between 64 and kDefaultDatabaseMemoryMB.
    // For example, 1 GiB gives 256, which is kept when it lies within those bounds. When sysconf
    // fails, the default is used.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kDefaultDatabaseMemoryMB;
    const std::uint64_t quarterMB =
        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4 / 1048576;
    return static_cast<int>(
        std::clamp<std::uint64_t>(quarterMB, 64, std::uint64_t{kDefaultDatabaseMemoryMB}));
}

std::uint64_t ServerSettings::DatabaseMemoryBytes() const {
    // Read from the file on each call; the default depends on this machine's memory.
    return static_cast<std::uint64_t>(
               PositiveInteger("DatabaseMemoryMB", DefaultDatabaseMemoryMB())) *
           1048576u;
}

unsigned ServerSettings::DatabaseRuns() const {
    return static_cast<unsigned>(PositiveInteger("DatabaseRuns", kDefaultDatabaseRuns));
}

} // namespace ferro

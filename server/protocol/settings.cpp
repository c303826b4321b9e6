#include "server/protocol/settings.h"

#include "shared/ini/ini_file.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/path_resolver.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ferro {

void ProtectSettingsFile(const std::string& dataFolder) {
    const std::string path = ResolveCase(dataFolder + std::string(kSettingsFileName));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if ((st.st_mode & S_IRWXO) != 0 && ::chmod(path.c_str(), st.st_mode & 07770) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot set the mode of file \"" + path + "\"");
        return;
    }
    if (errno != ENOENT)
        throw std::system_error(errno, std::generic_category(),
                                "Cannot read file \"" + path + "\"");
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

std::string ServerSettings::Text(std::string_view key, std::string_view fallback) const {
    return IniReadString(iniFileName_, kSettingsSection, key, fallback);
}

int ServerSettings::PositiveInteger(std::string_view key, int fallback) const {
    const int value = IniReadInteger(iniFileName_, kSettingsSection, key, fallback);
    return value > 0 ? value : fallback;
}

int ServerSettings::Port() const {
    return IniReadInteger(iniFileName_, kSettingsSection, "Port", kDefaultPort);
}

bool ServerSettings::ChunkSizeInRange() const {
    const int value =
        IniReadInteger(iniFileName_, kSettingsSection, "ChunkSize", kDefaultChunkSizeMB);
    return value >= kMinChunkSizeMB && value <= kMaxChunkSizeMB;
}

int ServerSettings::ChunkSizeMB() const {
    const int value =
        IniReadInteger(iniFileName_, kSettingsSection, "ChunkSize", kDefaultChunkSizeMB);
    return value < kMinChunkSizeMB   ? kMinChunkSizeMB
           : value > kMaxChunkSizeMB ? kMaxChunkSizeMB
                                     : value;
}

std::int64_t ServerSettings::ChunkSizeBytes() const {
    return std::int64_t{ChunkSizeMB()} * 1048576;
}

int ServerSettings::History() const {
    return IniReadInteger(iniFileName_, kSettingsSection, "History", kDefaultHistoryDays);
}

bool ServerSettings::AutoRegister() const {
    return IniReadBool(iniFileName_, kSettingsSection, "AutoRegister", kDefaultAutoRegister);
}

bool ServerSettings::FullUpload() const {
    return IniReadBool(iniFileName_, kSettingsSection, "FullUpload", kDefaultFullUpload);
}

std::string ServerSettings::AppsFolder() const {
    std::string folder = Text("AppsFolder", "");
    // A daemon's working folder is "/": never let an empty prefix reach it.
    return folder.empty() ? dataFolder_ + "Apps/" : folder;
}

std::string ServerSettings::Password() const {
    return Text("Password", kDefaultPassword);
}

std::string ServerSettings::DateTimeFormat() const {
    return Text("DateTimeFormat", kDefaultDateTimeFormat);
}

std::string ServerSettings::DateFormat() const {
    return Text("DateFormat", kDefaultDateFormat);
}

std::string ServerSettings::TimeFormat() const {
    return Text("TimeFormat", kDefaultTimeFormat);
}

std::string ServerSettings::CodePageName() const {
    std::string name = Text("CodePage", kDefaultCodePage);
    return name.empty() ? std::string(kDefaultCodePage) : name;
}

std::uint64_t ServerSettings::MaxBodyBytes() const {
    return static_cast<std::uint64_t>(PositiveInteger("MaxBodyMB", kDefaultMaxBodyMB)) * 1048576u;
}

std::size_t ServerSettings::MaxConnections() const {
    return static_cast<std::size_t>(PositiveInteger("MaxConnections", kDefaultMaxConnections));
}

int ServerSettings::ReadTimeoutSeconds() const {
    return PositiveInteger("ReadTimeoutSeconds", kDefaultReadTimeoutSeconds);
}

int ServerSettings::PublishGrantMinutes() const {
    return PositiveInteger("PublishGrantMinutes", kDefaultPublishGrantMinutes);
}

} // namespace ferro

#include "server/protocol/settings.h"

#include "shared/ini/ini_file.h"

namespace ferro {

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

int ServerSettings::DatabaseTimeLimitSeconds() const {
    return PositiveInteger("DatabaseTimeLimitSeconds", kDefaultDatabaseTimeLimitSeconds);
}

} // namespace ferro

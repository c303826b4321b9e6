#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

// The server's side of the settings file Ferrolink.ini, section "Settings".
// Every read opens the file afresh, so a key changed by the console counts
// from the next read; a missing file or key gives the server's default.
// The server never writes the file.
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
inline constexpr int kDefaultMaxConnections = 512;
inline constexpr int kDefaultReadTimeoutSeconds = 60;
// How long a successful "list" or "login" admits the sender's address to
// the publishing commands.
inline constexpr int kDefaultPublishGrantMinutes = 480;
// How long the work on a database that a terminal sent ("dbFile") may take.
inline constexpr int kDefaultDatabaseTimeLimitSeconds = 300;

class ServerSettings {
public:
    // dataFolder ends with "/"; the settings file is dataFolder +
    // "Ferrolink.ini".
    explicit ServerSettings(std::string dataFolder);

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
    int PublishGrantMinutes() const;
    // DatabaseTimeLimitSeconds; 0 or less gives the default.
    int DatabaseTimeLimitSeconds() const;

private:
    int PositiveInteger(std::string_view key, int fallback) const;
    std::string Text(std::string_view key, std::string_view fallback) const;

    std::string dataFolder_;
    std::string iniFileName_;
};

} // namespace ferro

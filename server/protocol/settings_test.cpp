/*
 * Tests ServerSettings and SettingsCache against a settings file written into a temporary data
 * folder: the defaults when no file exists, stored values and the limits applied to them, the
 * cache's rereading when the file changes, appears or goes, and the clamping of ChunkSize. Each
 * test passes the folder with a trailing "/", as both classes expect.
 */
#include "server/protocol/settings.h"
#include "test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ferro {
namespace {

// With no file every getter gives its default, and AppsFolder falls back to the data folder's
// "Apps/".
TEST(ServerSettings, DefaultsWithoutFile) {
    TempDir dir;
    const ServerSettings s(dir.path() + "/");
    EXPECT_EQ(s.IniFileName(), dir.path() + "/Ferrolink.ini");
    EXPECT_EQ(s.Port(), 8060);
    EXPECT_EQ(s.ChunkSizeMB(), 4);
    EXPECT_TRUE(s.ChunkSizeInRange());
    EXPECT_EQ(s.History(), 7);
    EXPECT_FALSE(s.AutoRegister());
    EXPECT_TRUE(s.FullUpload());
    EXPECT_EQ(s.AppsFolder(), dir.path() + "/Apps/");
    EXPECT_EQ(s.Password(), "pelux407");
    EXPECT_EQ(s.DateTimeFormat(), "yyyy-mm-dd-hh-nn-ss");
    EXPECT_EQ(s.DateFormat(), "yyyy-mm-dd");
    EXPECT_EQ(s.TimeFormat(), "hh-nn-ss");
    EXPECT_EQ(s.CodePageName(), "windows-1250");
    EXPECT_EQ(s.MaxBodyBytes(), 256u * 1048576u);
    EXPECT_EQ(s.MaxConnections(), 10000u);
    EXPECT_EQ(s.ReadTimeoutSeconds(), 60);
    EXPECT_EQ(s.SpoolBudgetBytes(), 2048u * 1048576u);
    EXPECT_EQ(s.AddressSharePercent(), 25u);
    EXPECT_EQ(s.PublishGrantMinutes(), 480);
    EXPECT_EQ(s.DatabaseRuns(), 8u);
}

TEST(ServerSettings, StoredValuesAndTheirLimits) {
    TempDir dir;
    // The section "[settings]" and key "port" are written in lower case and are still read.
    // MaxBodyMB=0, MaxConnections=-5, SpoolBudgetMB=0 and DatabaseRuns=0 give their defaults,
    // while History=0 is kept. The empty CodePage counts as missing, and 250 percent is capped at
    // 100.
    WriteFile(dir.path() + "/Ferrolink.ini",
              "[settings]\r\nport=9000\r\nChunkSize=2048\r\nHistory=0\r\nAutoRegister=257\r\n"
              "FullUpload=0\r\nAppsFolder=\r\nPassword=s3cret\r\nCodePage=\r\nMaxBodyMB=0\r\n"
              "MaxConnections=-5\r\nReadTimeoutSeconds=5\r\nSpoolBudgetMB=0\r\n"
              "AddressSharePercent=250\r\nDatabaseRuns=0\r\n");
    const ServerSettings s(dir.path() + "/");
    EXPECT_EQ(s.Port(), 9000);
    EXPECT_FALSE(s.ChunkSizeInRange());
    EXPECT_EQ(s.ChunkSizeMB(), 2047);
    EXPECT_EQ(s.History(), 0);
    EXPECT_TRUE(s.AutoRegister()); // 257: the lowest byte is 1
    EXPECT_FALSE(s.FullUpload());
    EXPECT_EQ(s.AppsFolder(), dir.path() + "/Apps/"); // empty counts as missing
    EXPECT_EQ(s.Password(), "s3cret");
    EXPECT_EQ(s.CodePageName(), "windows-1250");
    EXPECT_EQ(s.MaxBodyBytes(), 256u * 1048576u);
    EXPECT_EQ(s.MaxConnections(), 10000u);
    EXPECT_EQ(s.ReadTimeoutSeconds(), 5);
    EXPECT_EQ(s.SpoolBudgetBytes(), 2048u * 1048576u);
    EXPECT_EQ(s.AddressSharePercent(), 100u);
    EXPECT_EQ(s.DatabaseRuns(), 8u);
}

// The cache reads the file again when it changed, appeared or went, and
// gives what a fresh reading gives.
TEST(ServerSettings, CacheFollowsTheFile) {
    TempDir dir;
    const std::string data = dir.path() + "/";
    SettingsCache cache(data);
    // Before the file exists, the cache gives the defaults.
    EXPECT_TRUE(cache.Current().FullUpload());
    WriteFile(data + "Ferrolink.ini", "[Settings]\r\nFullUpload=0\r\nAppsFolder=/a/\r\n");
    EXPECT_FALSE(cache.Current().FullUpload());
    EXPECT_EQ(cache.Current().AppsFolder(), "/a/");
    // Same size, another value: the modification time differs.
    WriteFile(data + "Ferrolink.ini", "[Settings]\r\nFullUpload=1\r\nAppsFolder=/b/\r\n");
    // Sets the modification time to 1000 seconds after the epoch and leaves the access time alone
    // (UTIME_OMIT). The new content has the same size, so only the changed time can make the cache
    // read the file again.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ::utimensat(AT_FDCWD, (data + "Ferrolink.ini").c_str(), times, 0);
    EXPECT_TRUE(cache.Current().FullUpload());
    EXPECT_EQ(cache.Current().AppsFolder(), "/b/");
    WriteFile(data + "Ferrolink.ini", "[Settings]\r\nPort=1234\r\nChunkSize=0\r\n");
    // ChunkSize=0 is clamped to 1 and reported out of range. The cached and the fresh reading must
    // agree on it and on the default password.
    const ServerSettings cached = cache.Current();
    const ServerSettings fresh(data);
    EXPECT_EQ(cached.Port(), 1234);
    EXPECT_EQ(cached.ChunkSizeMB(), fresh.ChunkSizeMB());
    EXPECT_EQ(cached.ChunkSizeInRange(), fresh.ChunkSizeInRange());
    EXPECT_EQ(cached.Password(), fresh.Password());
    // Once the file is removed, the cache must notice that it went and fall back to the default
    // port.
    std::filesystem::remove(data + "Ferrolink.ini");
    EXPECT_EQ(cache.Current().Port(), kDefaultPort);
}

TEST(ServerSettings, ChunkSizeRange) {
    TempDir dir;
    const struct {
        const char* value;
        int mb;
    } cases[] = {{"1", 1},       {"2047", 2047},        {"0", 1}, {"-1", 1},
                 {"2048", 2047}, {"99999999999", 2047}, {"x", 1}, {"", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteFile(dir.path() + "/Ferrolink.ini",
                  std::string("[Settings]\nChunkSize=") + c.value + "\n");
        const ServerSettings s(dir.path() + "/");
        EXPECT_EQ(s.ChunkSizeMB(), c.mb);
        // Computed in 64 bits: 2047 MB is 2146435072 bytes, and no overflow.
        EXPECT_EQ(s.ChunkSizeBytes(), std::int64_t{c.mb} * 1048576);
    }
}

} // namespace
} // namespace ferro

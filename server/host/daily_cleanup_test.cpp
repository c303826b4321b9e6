/*
 * Runs DailyCleanup against a real Clients folder and device register kept in a temporary folder,
 * with a test clock fixed at noon. Each file's last-write time is set directly, and register rows
 * are inserted and read back through the sqlite tool. Each test builds its own DailyCleanup and
 * calls Tick, then checks what the history and silent-device jobs delete, free or keep, and on
 * which days they run.
 */
#include "server/host/daily_cleanup.h"
#include "shared/register/device_register.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

class DailyCleanupTest : public ::testing::Test {
protected:
    // Each test starts with an empty Clients folder, a freshly ensured register and the clock at
    // Now(); later clock changes never move Now(), which File keeps as its reference.
    DailyCleanupTest()
        : data_(dir_.path() + "/"), clients_(data_ + "Clients/"), register_(data_ + "clients.abs") {
        fs::create_directories(clients_);
        EnsureDeviceRegister(register_);
        clock_.Set(Now());
    }

    static TDateTime Now() { return EncodeDateTime(2024, 3, 10, 12, 0, 0); }

    // A file last written `daysAgo` days before Now().
    void File(const std::string& path, double daysAgo) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, "x");
        // Now() minus daysAgo is read as local time and turned into an instant. Both access and
        // modification times are set to it in whole seconds, so the history job sees exactly this
        // age.
        const auto instant = FromLocalDateTime(Now() - daysAgo);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count();
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::string Query(const std::string& sql) { return QueryWithSqliteTool(register_, sql); }

    TempDir dir_;
    std::string data_;
    std::string clients_;
    std::string register_;
    TestClock clock_;
};

TEST_F(DailyCleanupTest, HistoryJobDeletesOldFilesUnderClientsOnly) {
    File(clients_ + "dev1/log.txt", 8);
    File(clients_ + "dev1/download/data.csv", 8);
    File(clients_ + "dev2/log.txt", 6);
    // With seven days kept, the limit is now minus 7. That limit lies after 7.01 days back, so
    // this file goes, while the 6-day-old one under dev2 stays.
    File(clients_ + "old.txt", 7.01);
    // Though 30 days old, this file survives because the walk never enters a hidden sub-folder.
    File(clients_ + ".hidden/log.txt", 30);
    File(clients_ + "dev1/.hidden.txt", 30); // a hidden file in a visible folder counts
    // Files beside the Clients folder lie outside the walk however old they are.
    File(data_ + "log.txt", 100);
    File(data_ + "Uploads/abc/file.csv", 100);

    DailyCleanup cleanup(clients_, register_, 7, clock_);
    EXPECT_EQ(cleanup.Tick(), std::nullopt);

    EXPECT_FALSE(fs::exists(clients_ + "dev1/log.txt"));
    EXPECT_FALSE(fs::exists(clients_ + "dev1/download/data.csv"));
    EXPECT_FALSE(fs::exists(clients_ + "old.txt"));
    EXPECT_FALSE(fs::exists(clients_ + "dev1/.hidden.txt"));
    EXPECT_TRUE(fs::exists(clients_ + "dev2/log.txt"));
    EXPECT_TRUE(fs::exists(clients_ + ".hidden/log.txt"));
    EXPECT_TRUE(fs::exists(data_ + "log.txt"));
    EXPECT_TRUE(fs::exists(data_ + "Uploads/abc/file.csv"));
    // Folders stay, and with them the devices' admission.
    EXPECT_TRUE(fs::is_directory(clients_ + "dev1/download"));
}

TEST_F(DailyCleanupTest, SilentDeviceJobFreesRowsKeepingUploads) {
    // Today is 2024-03-10: devices last seen before 2024-02-09 are silent.
    Query("INSERT INTO clients (ClientId, ClientName, LastContact, Status, Uploads) VALUES "
          "('silent', 'a', '2024-02-08 23:59:59', 1, '[u1]'),"
          "('onTheDay', 'b', '2024-02-09 00:00:00', 1, '[u2]'),"
          "('never', 'c', NULL, 1, '[u3]')");
    DailyCleanup cleanup(clients_, register_, 7, clock_);
    EXPECT_EQ(cleanup.Tick(), std::nullopt);
    // The cutoff day is today minus 30. Only the row contacted before it is freed down to Id and
    // Uploads. The row contacted at the cutoff's first second is kept, and so is the one with no
    // contact at all.
    EXPECT_EQ(Query("SELECT * FROM clients ORDER BY Id"),
              "1|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|"
              "<null>|[u1]\n"
              "2|onTheDay|<null>|b|<null>|<null>|<null>|2024-02-09 00:00:00|<null>|<null>|<null>|"
              "<null>|1|[u2]\n"
              "3|never|<null>|c|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|1|[u3]\n");
}

TEST_F(DailyCleanupTest, JobsRunOncePerCalendarDay) {
    DailyCleanup cleanup(clients_, register_, 7, clock_);
    EXPECT_EQ(cleanup.LastClearHistory(), 0);
    EXPECT_EQ(cleanup.Tick(), std::nullopt);
    EXPECT_EQ(cleanup.LastClearHistory(), EncodeDateTime(2024, 3, 10));
    EXPECT_EQ(cleanup.LastRemove30(), EncodeDateTime(2024, 3, 10));

    // Later the same day nothing runs.
    File(clients_ + "dev1/log.txt", 9);
    Query("INSERT INTO clients (ClientId, LastContact) VALUES ('dev1', '2024-01-01 00:00:00')");
    clock_.Set(EncodeDateTime(2024, 3, 10, 23, 59, 59));
    // A 9-day-old file and a long-silent device would both go if either job ran, so their survival
    // shows that nothing ran again before midnight.
    EXPECT_EQ(cleanup.Tick(), std::nullopt);
    EXPECT_TRUE(fs::exists(clients_ + "dev1/log.txt"));
    EXPECT_EQ(Query("SELECT quote(ClientId) FROM clients"), "'dev1'\n");

    // The first tick of the next day runs both.
    clock_.Set(EncodeDateTime(2024, 3, 11, 0, 0, 6));
    // Six seconds past midnight is already a later calendar day than both stamps, so this tick
    // runs both jobs.
    EXPECT_EQ(cleanup.Tick(), std::nullopt);
    EXPECT_FALSE(fs::exists(clients_ + "dev1/log.txt"));
    EXPECT_EQ(Query("SELECT quote(ClientId) FROM clients"), "NULL\n");
    EXPECT_EQ(cleanup.LastClearHistory(), EncodeDateTime(2024, 3, 11));

    // A new object (a service start) runs both again on the same day.
    File(clients_ + "dev1/log.txt", 9);
    // A new object starts with both stamps at 0, so its first tick runs both jobs regardless of
    // what ran earlier that day.
    DailyCleanup restarted(clients_, register_, 7, clock_);
    EXPECT_EQ(restarted.Tick(), std::nullopt);
    EXPECT_FALSE(fs::exists(clients_ + "dev1/log.txt"));
}

TEST_F(DailyCleanupTest, FailedJobIsReportedAndWaitsForTheNextDay) {
    // With no files the history job succeeds, so the error comes from the silent-device job
    // opening the missing register.
    fs::remove(register_);
    DailyCleanup cleanup(clients_, register_, 7, clock_);
    const std::optional<std::string> error = cleanup.Tick();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "unable to open database file: " + register_);
    // The stamp was set before the failing work, so this day counts as done.
    EXPECT_EQ(cleanup.LastRemove30(), EncodeDateTime(2024, 3, 10));

    EnsureDeviceRegister(register_);
    Query("INSERT INTO clients (ClientId, LastContact) VALUES ('dev1', '2024-01-01 00:00:00')");
    // This tick falls on the same day, so the recreated register is left alone and the failed job
    // waits for the next day.
    EXPECT_EQ(cleanup.Tick(), std::nullopt);
    EXPECT_EQ(Query("SELECT quote(ClientId) FROM clients"), "'dev1'\n");
    clock_.Set(EncodeDateTime(2024, 3, 11, 8, 0, 0));
    EXPECT_EQ(cleanup.Tick(), std::nullopt);
    EXPECT_EQ(Query("SELECT quote(ClientId) FROM clients"), "NULL\n");
}

} // namespace
} // namespace ferro

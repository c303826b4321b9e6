#include "server/commands/append_journal.h"
#include "server/host/crash_repair.h"
#include "shared/platform/unique_fd.h"
#include "shared/register/device_register.h"
#include "sqlite_tool.h"
#include "test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace ferro {
namespace {

namespace fs = std::filesystem;

// What an earlier run left: a cut-off append and temporary files in the
// data folder (at any depth), in the apps folder named by the settings and
// in a device's folder outside both (only near its top).
TEST(RepairAfterCrash, CutsBackAppendsAndRemovesStaleTemporaryFiles) {
    TempDir dir;
    const std::string data = dir.path() + "/data/";
    const std::string apps = dir.path() + "/apps/";
    const std::string device = dir.path() + "/device/";
    for (const std::string& folder :
         {data + "Clients/T1/download", apps + "Stock/Images", device + "backup/deep/deeper"})
        fs::create_directories(folder);
    WriteFile(data + "Ferrolink.ini", "[Settings]\r\nAppsFolder=" + apps + "\r\n");
    EnsureDeviceRegister(data + "clients.abs");
    QueryWithSqliteTool(data + "clients.abs",
                        "INSERT INTO clients (ClientId, ToTerminalPath, FromTerminalPath) VALUES "
                        "('T1', '" +
                            device + "', '" + device + "'), ('T2', '', NULL)");

    const std::string result = device + "orders.csv";
    WriteFile(result, "1\r\n");
    {
        const UniqueFd fd(::open(result.c_str(), O_RDWR | O_APPEND));
        ASSERT_TRUE(fd);
        AppendJournal(data + std::string(kResultJournalName))
            .Record({JournalEntryOf(result, fd.get(), false)});
        WriteAllToFd(fd.get(), "2\r\n3", result);
    }

    const std::vector<std::string> stale = {
        data + "Clients/T1/download/.ferro-tmp-AbC123",
        data + ".Ferrolink.ini.tmp-AbC123",
        apps + "Stock/Images/.ferro-tmp-logo.png-AbC123",
        device + ".ferro-tmp-XyZ987",
        device + "backup/.ferro-tmp-XyZ987",
    };
    // Too deep in a folder that is not ours alone, or not ours at all.
    const std::vector<std::string> kept = {
        device + "backup/deep/.ferro-tmp-XyZ987",
        device + "backup/deep/deeper/.ferro-tmp-XyZ987",
        device + ".hidden",
    };
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto* list : {&stale, &kept})
        for (const std::string& path : *list) {
            WriteFile(path, "x");
            fs::last_write_time(path, past);
        }
    // Written since the start: a file of this run.
    const std::string fresh = data + ".ferro-tmp-Fresh1";
    WriteFile(fresh, "x");

    std::vector<std::string> log;
    RepairAfterCrash(data, std::chrono::system_clock::now() - std::chrono::minutes(1),
                     [&log](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(ReadAll(result), "1\r\n");
    for (const std::string& path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_EQ(log, (std::vector<std::string>{"Cut back " + result +
                                                 " to 3 bytes after an interrupted append",
                                             "Removed 5 temporary files left by an earlier run"}));
}

} // namespace
} // namespace ferro

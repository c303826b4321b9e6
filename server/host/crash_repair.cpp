#include "server/host/crash_repair.h"

#include "server/commands/result_files.h"
#include "server/protocol/settings.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/temporary_file.h"
#include "shared/register/device_register.h"
#include "shared/register/sqlite_db.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace ferro {

namespace {

constexpr int kDeviceFolderDepth = 1;

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The folders that the devices of the register write into.
std::set<std::string> DeviceFolders(const std::string& registerFile) {
    std::set<std::string> folders;
    if (!IsRegularFile(registerFile))
        return folders;
    SqliteOpenOptions options;
    options.flags = kSqliteOpenReadOnly;
    SqliteDatabase db(registerFile, options);
    SqliteStatement query = db.Prepare("SELECT ToTerminalPath FROM clients UNION "
                                       "SELECT FromTerminalPath FROM clients");
    while (query.Step()) {
        const std::string folder = query.Text(0);
        // A device without a folder of its own writes nowhere.
        if (!folder.empty())
            folders.insert(WithSlash(folder));
    }
    return folders;
}

} // namespace

void RepairAfterCrash(const std::string& dataFolder,
                      std::chrono::system_clock::time_point startedAt,
                      const std::function<void(const std::string& line)>& log) {
    try {
        for (const std::string& line : RecoverResultFileAppends(dataFolder))
            log(line);
    } catch (const std::exception& e) {
        log(std::string("Error ") + e.what());
    }

    // The data folder and the apps folder are ours throughout; of the
    // devices' folders, which may be anywhere, only the folder itself and
    // the folders just below it (backups, sub-folders of result names).
    std::set<std::string> ours{WithSlash(dataFolder)};
    std::set<std::string> devices;
    try {
        ours.insert(WithSlash(ServerSettings(dataFolder).AppsFolder()));
        devices = DeviceFolders(dataFolder + std::string(kDeviceRegisterFileName));
    } catch (const std::exception& e) {
        log(std::string("Error ") + e.what());
    }
    int removed = 0;
    std::string previous;
    for (const std::string& root : ours) {
        // A folder inside one already searched is searched with it.
        if (!previous.empty() && root.compare(0, previous.size(), previous) == 0)
            continue;
        removed += RemoveStaleTemporaryFiles(root, startedAt);
        previous = root;
    }
    for (const std::string& folder : devices) {
        const bool inside = std::any_of(ours.begin(), ours.end(), [&](const std::string& root) {
            return folder.compare(0, root.size(), root) == 0;
        });
        if (!inside)
            removed += RemoveStaleTemporaryFiles(folder, startedAt, kDeviceFolderDepth);
    }
    if (removed > 0)
        log("Removed " + std::to_string(removed) + " temporary files left by an earlier run");
}

} // namespace ferro

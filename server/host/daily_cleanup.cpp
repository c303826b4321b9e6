#include "server/host/daily_cleanup.h"

#include "shared/platform/file_utils.h"
#include "shared/register/device_register.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace ferro {

namespace {

std::string FormatDay(TDateTime day) {
    const DateTimeParts p = DecodeDateTime(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
    return text;
}

} // namespace

DailyCleanup::DailyCleanup(std::string clientsFolder, std::string registerPath, int keepHistoryDays,
                           const Clock& clock)
    : clientsFolder_(std::move(clientsFolder)), registerPath_(std::move(registerPath)),
      keepHistoryDays_(keepHistoryDays), clock_(clock) {}

std::optional<std::string> DailyCleanup::Tick() {
    const TDateTime now = clock_.LocalNow();
    const TDateTime today = std::floor(now);
    try {
        if (today > std::floor(lastClearHistory_)) {
            lastClearHistory_ = today;
            ClearHistory(now);
        }
        if (today > std::floor(lastRemove30_)) {
            lastRemove30_ = today;
            RemoveSilentDevices(today);
        }
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void DailyCleanup::ClearHistory(TDateTime now) const {
    std::vector<std::string> files;
    std::vector<TFileAttributesObject> attributes;
    // Hidden sub-folders are not entered. The attributes come from the same
    // walk, so each file is judged by its own last-write time (local time,
    // two-second steps) even when its name holds wildcard characters.
    FindFiles("*.*", clientsFolder_, true, files, true, &attributes);
    const TDateTime limit = now - keepHistoryDays_;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (limit > FileDateToDateTime(attributes[i].Time))
            DeleteFileError(files[i]); // a file that cannot be deleted stays
    }
}

void DailyCleanup::RemoveSilentDevices(TDateTime today) const {
    DeviceRegister reg(registerPath_);
    reg.ClearSilentDevices(FormatDay(today - kSilentDeviceDays));
}

} // namespace ferro

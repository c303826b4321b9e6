#pragma once

#include "server/http/json_reader.h"
#include "server/protocol/settings.h"
#include "shared/register/device_register.h"
#include "shared/text/code_page.h"
#include "shared/text/date_time.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// The refusal of a device whose device folder does not exist.
inline constexpr std::string_view kDeviceNotRegistered =
    "This device is not registered for use with the Ferrolink";

class EDeviceNotRegistered : public std::runtime_error {
public:
    EDeviceNotRegistered() : std::runtime_error(std::string(kDeviceNotRegistered)) {}
};

// What registration needs to know besides the request.
struct RegistrationEnvironment {
    // With its trailing "/". AppsFolder, AutoRegister and FullUpload are read
    // from its Ferrolink.ini: from `settings` when given, else from the file
    // on every call.
    std::string dataFolder;
    std::optional<ServerSettings> settings;
    std::string configFile; // client_config.csv
    CodePage codePage;      // for client_config.csv without a byte order mark
    const Clock* clock = &SystemClock::Instance();
};

// What registration leaves for the command: the device's stored row and the
// request-context values.
struct DeviceRegistration {
    DeviceRow row;
    std::string clientsFolder; // data folder + "Clients/"
    std::string uploadsFolder; // data folder + "Uploads/" (not created here)
    std::string deviceFolder;  // Clients folder + device id + "/"
    bool autoRegister = false;
    bool fullUpload = true;

    // The device log: every later line of the request goes there.
    std::string DeviceLogFile() const { return deviceFolder + "log.txt"; }
};

// Called as soon as the device is admitted (its device folder exists), before
// its row is written, with the device folder (trailing "/"). The request
// handler switches its log to device folder + "log.txt" here, so that a
// failure while the row is written is logged in the device log.
using DeviceAdmitted = std::function<void(const std::string& deviceFolder)>;

// Body commands: the members `appid`, `client` and `ver` are needed (a
// missing one throws EJsonMissingMember); `devicename`, `msg` and `app` are
// optional. Finds or creates the device's row, admits or refuses the device
// by its device folder, records its platform, version, last contact and
// folders, and returns the row as stored.
//
// Throws EDeviceNotRegistered when the device folder is missing, and
// ConfinementError when `appid` cannot be one folder name inside Clients or
// `app` one folder name inside the apps folder. A device with a row has it
// changed and read back by one statement; otherwise the search for its row,
// for a free row and the write run in one immediate transaction, so that
// concurrent first registrations never take the same free row and one device
// never gets two rows. The folder work and the reading of client_config.csv
// happen before either.
DeviceRegistration RegisterDevice(DeviceRegister& reg, const JsonValue& request,
                                  const RegistrationEnvironment& env,
                                  const DeviceAdmitted& admitted = {});

// The value of a raw request header; empty text when the header is missing.
using HeaderValue = std::function<std::string(std::string_view name)>;

// Header commands: the same values come from raw headers, missing ones read
// as empty text. Differences: the device name and message are set always
// (a missing header empties them), the app name is stored always but the app
// folder and its defaults only for a non-empty `app`, and client_config.csv
// is applied only for a non-empty `msg`.
DeviceRegistration RegisterDeviceFromHeaders(DeviceRegister& reg, const HeaderValue& header,
                                             const RegistrationEnvironment& env,
                                             const DeviceAdmitted& admitted = {});

// The "release" command after registration: writes "Logout" through `log`
// (when given) and then frees the device's row (every field but Id becomes
// null, Uploads included). The device folder and its files stay. The caller
// adds the reply member `status` "released".
void ReleaseDevice(DeviceRegister& reg, const DeviceRow& row,
                   const std::function<void(std::string_view line)>& log);

} // namespace ferro

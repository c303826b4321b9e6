#pragma once

// Helpers of the console's Qt tests: a data folder of its own with a device
// register made by the project's register code, and dialogs that answer as
// the test says and record what they were asked.
#include "console/main_window.h"
#include "shared/platform/file_utils.h"
#include "shared/register/device_register.h"
#include "test_support.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

namespace ferro {

// A temporary common application data folder (KESTRUM_COMMON_APPDATA),
// service manager root (KESTRUM_SERVICE_ROOT) and runtime folder
// (XDG_RUNTIME_DIR) with an empty device register.
class ConsoleTestFolder {
public:
    ConsoleTestFolder() {
        ::setenv("KESTRUM_COMMON_APPDATA", temp_.path().c_str(), 1);
        const std::string runtime = temp_.path() + "/run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        const std::string services = temp_.path() + "/services";
        std::filesystem::create_directories(services);
        ::setenv("KESTRUM_SERVICE_ROOT", services.c_str(), 1);
        dataFolder_ = DataFolderPath();
        std::filesystem::create_directories(dataFolder_ + "Clients");
        EnsureDeviceRegister(RegisterPath());
    }

    const std::string& Root() const { return temp_.path(); }
    std::string ServiceRoot() const { return temp_.path() + "/services"; }
    const std::string& DataFolder() const { return dataFolder_; }
    std::string RegisterPath() const { return dataFolder_ + std::string(kDeviceRegisterFileName); }
    std::string ClientsFolder() const { return dataFolder_ + "Clients/"; }
    std::string SettingsFile() const { return dataFolder_ + "Ferrolink.ini"; }

    // Appends a row; a device id gets its device folder. Returns the Id.
    std::int64_t AddDevice(const DeviceRow& row) {
        DeviceRegister deviceRegister(RegisterPath());
        if (!FieldText(row.ClientId).empty())
            std::filesystem::create_directories(ClientsFolder() + *row.ClientId);
        return deviceRegister.Append(row);
    }
    std::int64_t AddDevice(const std::string& clientId) {
        DeviceRow row;
        row.ClientId = clientId;
        row.ClientName = clientId + " name";
        row.ClientType = "android";
        return AddDevice(row);
    }
    std::int64_t AddFreeRow() { return AddDevice(DeviceRow{}); }

    DeviceRow Row(std::int64_t id) {
        DeviceRegister deviceRegister(RegisterPath());
        std::optional<DeviceRow> row = deviceRegister.FindById(id);
        if (!row)
            throw std::runtime_error("no row " + std::to_string(id));
        return *row;
    }
    void Update(const DeviceRow& row, const std::vector<DeviceField>& fields) {
        DeviceRegister deviceRegister(RegisterPath());
        deviceRegister.Update(row, fields);
    }

    std::string LogPath(const std::string& clientId) const {
        return ClientsFolder() + clientId + "/log.txt";
    }
    void WriteLog(const std::string& clientId, const std::string& content) {
        WriteFile(LogPath(clientId), content);
    }

private:
    TempDir temp_;
    std::string dataFolder_;
};

// Dialogs that record every question and notice and answer from queues.
class ScriptedDialogs {
public:
    QStringList errors;
    QStringList infos;
    QStringList questions;
    QStringList openedFolders;
    std::deque<int> answers;            // for askYesNo (6 Yes, else No) and askYesNoAll
    std::deque<EditClientValues> edits; // what the device dialog returns; empty: Cancel
    EditClientValues shownInEdit;
    bool openResult = true;

    void InstallInto(TFerrolinkConsoleForm& form) {
        ConsoleDialogs& dialogs = form.Dialogs();
        dialogs.showError = [this](const QString& text) { errors << text; };
        dialogs.showInfo = [this](const QString& text) { infos << text; };
        dialogs.askYesNo = [this](const QString& text) {
            questions << text;
            return Next() == 6;
        };
        dialogs.askYesNoAll = [this](const QString& text) {
            questions << text;
            return Next();
        };
        dialogs.editClient = [this](QWidget*, EditClientValues& values, const ClientIdCheck&) {
            shownInEdit = values;
            if (edits.empty())
                return false;
            values = edits.front();
            edits.pop_front();
            return true;
        };
        dialogs.openFolder = [this](const QString& folder) {
            openedFolders << folder;
            return openResult;
        };
    }

private:
    int Next() {
        if (answers.empty())
            return 7;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace ferro

#pragma once

#include "console/device_grid.h"
#include "console/edit_client_dialog.h"
#include "console/service_control.h"
#include "shared/register/device_register.h"
#include "shared/text/code_page.h"
#include "shared/text/date_time.h"

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QDialog;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QTableView;
class QTimer;
class QToolBar;

namespace ferro {

class TSplitter;

// The state of the Ferrolink service as the banner shows it: not installed,
// stopped, running, the pending states and paused as the service reports
// them, and unknown while the service manager cannot be read.
enum TMyServiceStatus {
    ssNotInstalled,
    ssNotRunning,
    ssRunning,
    ssStarting,
    ssStopping,
    ssPausing,
    ssPaused,
    ssResuming,
    ssUnknown,
};

// The name of the request log of the data folder and of a device log.
inline constexpr std::string_view kLogFileName = "log.txt";

// The questions, notices and desktop services of the main window. They are
// the message boxes, the device dialog and the desktop's file manager;
// tests put their own in place.
struct ConsoleDialogs {
    std::function<void(const QString&)> showError;
    std::function<void(const QString&)> showInfo;
    std::function<bool(const QString&)> askYesNo;
    // 6 Yes, 7 No, 12 All.
    std::function<int(const QString&)> askYesNoAll;
    // Shows the device dialog; true with the values changed on OK. The
    // dialog refuses a client id that the check refuses.
    std::function<bool(QWidget* parent, EditClientValues& values, const ClientIdCheck& check)>
        editClient;
    // Opens a folder (ending with "/") in the desktop's file manager; false
    // when the desktop could not do it.
    std::function<bool(const QString& folder)> openFolder;
    // Runs a modal dialog of the console (settings, client store, about
    // box) and returns its result; QDialog::exec when not set.
    std::function<int(QDialog& dialog)> execDialog;
};

// The message boxes, the device dialog and QDesktopServices.
ConsoleDialogs DefaultConsoleDialogs();

// The console's main window: the tool bar, the service banner, the device
// grid over every row of the device register (refreshed every 10 seconds),
// the selected device's log, and the device actions.
class TFerrolinkConsoleForm : public QMainWindow {
    Q_OBJECT

public:
    // Creates the data folder and its folders Uploads, Clients and Apps and
    // the device register when they are missing, and reads the column
    // widths. The clock gives "today" for the row colours and the time of
    // the log lines the console writes.
    explicit TFerrolinkConsoleForm(const Clock& clock = SystemClock::Instance(),
                                   QWidget* parent = nullptr);
    ~TFerrolinkConsoleForm() override;

    // Before the window is first shown: the placement and the log height
    // from the console INI, the service banner, the first refresh.
    void FormShow();

    // Reads the register again and selects FLastSelected (else the first
    // row); then shows the current row's log.
    void RefreshDevices();
    // The 10-second timer: remembers the current row's Id, then refreshes
    // the grid and the service banner.
    void Timer1Timer();
    // A click on a column title: that column's field decides the order.
    void eClientsTitleClick(int column);
    // With a text: shows the banner with the text and, when the link text is
    // not empty, the link that calls onClick. With an empty text: hides it.
    void SetBanner(const QString& text, const QString& linkText, std::function<void()> onClick);
    // Fills the log pane from the current row's device log; the pane is left
    // alone when the log has not changed.
    void ShowClientLog();

    // The grid's find: the next row after the current one (wrapping round)
    // with a cell that contains the text, letter case ignored, becomes
    // current; false when no row has it. Ctrl+F asks for the text, F3 finds
    // the next row with the same text.
    bool FindDevice(const QString& text);

    // Device actions on the current row.
    void acEditClientExecute();
    void acUnregisterClientExecute();
    void acClearLogExecute();
    void acResetExecute();
    void acOpenFolderExecute();
    void acOpenToTerminalFolderExecute();
    void acOpenFromTerminalFolderExecute();
    // Appends a log line (local time, ": ", the text) to the current row's
    // device log, creating the file when missing. Throws std::runtime_error
    // (or std::system_error) when it cannot.
    void AddClientLog(const QString& text);
    // The same for the request log of the data folder, where the server
    // writes its errors: the console puts there why a service action failed.
    void AddRequestLog(const QString& text);
    std::string RequestLogPath() const;

    // The actions of the other dialogs and the service state in the banner
    // (main_window_hooks.cpp).
    void acSettingsExecute();
    void acManageClientsExecute();
    void acInfoExecute();
    void ShowServerStatus();
    // The 10-second refresh of the banner: one status query, no waiting,
    // no error box; an offer to restart stays while the server runs. While
    // the service is in a pending state the banner is refreshed every
    // second.
    void RefreshServerStatus();
    // Why the last status query failed; empty when it did not.
    const QString& ServerStatusError() const { return statusError_; }

    // Service control (main_window_hooks.cpp). QueryServerStatus reads the
    // Ferrolink service's state into FServiceStatus and FServiceInfo; it
    // throws when the service manager cannot be read. The actions show their
    // errors, with the reason a program they ran gave, also in the request
    // log, and the service state afterwards. RunServer brings the service
    // to running from any state: it waits out a pending state, starts a
    // stopped service and continues a paused one.
    // While one runs (its waits keep the window painting) the banner says
    // what it waits for, the tool bar and the grid are disabled and a
    // second action is ignored. A wait that gives up says what the service
    // last reported.
    void QueryServerStatus();
    void InstallServer();
    void RunServer();
    void RestartServer();
    bool ServiceBusy() const { return serviceBusy_; }
    TServiceManager& ServiceManager() { return *FServiceManager; }
    TServiceInfo* ServiceInfo() const { return FServiceInfo; }
    // The server program that InstallServer runs: Ferrolink in the
    // console's own folder unless set.
    QString ServerProgram() const;
    void SetServerProgram(const QString& path) { serverProgram_ = path; }
    // The console INI's address of the download site (section Update, key
    // DownloadSite); empty: the about box checks nothing.
    QString DownloadSite() const;

    // For the program, the dialogs and tests.
    ConsoleDialogs& Dialogs() { return dialogs_; }
    QTableView* eClients() const { return eClients_; }
    QPlainTextEdit* eClientLog() const { return eClientLog_; }
    QFrame* pInfo() const { return pInfo_; }
    QLabel* lblInfo() const { return lblInfo_; }
    QLabel* lblAction() const { return lblAction_; }
    TSplitter* Splitter1() const { return splitter1_; }
    QToolBar* ToolBar1() const { return toolBar1_; }
    QTimer* Timer1() const { return timer1_; }
    // The tool-bar action of that object name ("acSettings" ...).
    QAction* Action(const QString& name) const;
    const DeviceGridModel& Model() const { return *model_; }
    const std::string& DataFolder() const { return dataFolder_; }
    // The folders Clients and Apps of the data folder, with a trailing "/".
    const std::string& ClientsFolder() const { return FClientsFolder; }
    const std::string& AppsFolder() const { return FAppsFolder; }
    const QString& ConsoleIniName() const { return consoleIni_; }
    std::string RegisterPath() const;
    std::string SettingsFileName() const;
    const std::string& SortField() const { return FSortField; }

    // The current row of the grid; nothing when the grid is empty.
    std::optional<DeviceRow> CurrentRow() const;
    // Makes a row of the grid current (whole-row selection).
    void SetCurrentRow(int row);
    // The device folder of a row (Clients + ClientId + "/"); nothing for a
    // free row or an id that cannot name a folder.
    std::optional<std::string> DeviceFolder(const DeviceRow& row) const;
    // The device log of a row (log.txt in its device folder); nothing when
    // the row has no device folder.
    std::optional<std::string> DeviceLogPath(const DeviceRow& row) const;
    // Why a client id cannot name a device folder; empty when it can (and
    // for the empty id of a free row).
    QString ClientIdRefusal(const QString& clientId) const;

    // Whether the window saves its placement, log height and column widths
    // when it closes (a second copy that ends at once saves nothing).
    void SetSaveOnClose(bool save) { saveOnClose_ = save; }

    TMyServiceStatus FServiceStatus = ssNotInstalled;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateBanner();
    void CreateFind();
    void FormClose();
    void QueryAfterScroll();
    void ReportError(const QString& message);
    // Runs a step and shows its exception, if any, as an error; false then.
    bool Guarded(const std::function<void()>& step);
    // A connection to the register; throws when the file is missing or
    // cannot be opened.
    DeviceRegister OpenRegister() const;
    const CodePage& LogCodePage();
    void OpenFolder(const QString& path, const QString& whatIsMissing);
    void UnregisterRow(DeviceRegister& deviceRegister, std::int64_t id);
    void ShowServerStatusNow();
    // QueryServerStatus; when it fails, FServiceStatus is ssUnknown and
    // statusError_ says why. False then.
    bool ReadServerStatus();
    // Runs a program to its end off the GUI thread; throws with what went
    // wrong and what the program said when it fails. `failure` starts the
    // message ("The server could not be installed").
    void RunProgramToEnd(const QString& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeLimit, const QString& failure);
    void AppendLogLine(const std::string& path, const QString& text);
    // The banner of FServiceStatus as last read.
    void ShowStatusBanner();
    // Shows in the banner what a service action waits for.
    void ShowWait(const QString& text);
    void RunServerNow();
    void ServiceAction(const std::function<void()>& action);
    int ExecDialog(QDialog& dialog);

    const Clock& clock_;
    ConsoleDialogs dialogs_;
    std::string dataFolder_;
    std::string FClientsFolder;
    std::string FAppsFolder;
    QString consoleIni_;
    std::string FSortField = "ClientName";
    std::int64_t FLastSelected = 0;
    bool FDisableRefreshMemo = false;
    bool showingError_ = false;
    bool saveOnClose_ = true;
    QString findText_;
    std::map<std::string, CodePage> codePages_;

    QToolBar* toolBar1_ = nullptr;
    QFrame* pInfo_ = nullptr;
    QLabel* imgInfo_ = nullptr;
    QLabel* lblInfo_ = nullptr;
    QLabel* lblAction_ = nullptr;
    std::function<void()> bannerClick_;
    TSplitter* splitter1_ = nullptr;
    QTableView* eClients_ = nullptr;
    DeviceGridModel* model_ = nullptr;
    QPlainTextEdit* eClientLog_ = nullptr;
    QTimer* timer1_ = nullptr;

    std::unique_ptr<TServiceManager> FServiceManager = std::make_unique<TServiceManager>();
    TServiceInfo* FServiceInfo = nullptr;
    QString serverProgram_;
    bool serviceBusy_ = false;
    bool restartOffered_ = false;
    QString statusError_;
    QTimer* pendingRefresh_ = nullptr;
};

} // namespace ferro

// The service control of the main window and the actions that open the
// settings dialog, the client program store and the about box.
#include "console/about_dialog.h"
#include "console/console_routines.h"
#include "console/main_window.h"
#include "console/manage_clients_dialog.h"
#include "console/settings_dialog.h"
#include "shared/platform/exec_and_wait.h"
#include "shared/platform/file_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

namespace ferro {

namespace {

using std::chrono::milliseconds;

constexpr const char* kServiceName = "Ferrosvc";
constexpr milliseconds kInstallTimeLimit = std::chrono::seconds(60);

// Lets time pass while the window goes on painting and answering.
void LocalSleep(milliseconds time) {
    QElapsedTimer elapsed;
    elapsed.start();
    if (QCoreApplication::instance() != nullptr) {
        QEventLoop loop;
        QTimer::singleShot(time, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // An event loop that ends early (the application quitting) still waits.
    const milliseconds left = time - milliseconds(elapsed.elapsed());
    if (left > milliseconds::zero())
        std::this_thread::sleep_for(left);
}

// Runs a call that may block on a worker thread; the window goes on.
void RunOffGui(const std::function<void()>& call) {
    std::exception_ptr error;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    while (!done)
        LocalSleep(milliseconds(20));
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

// The hourglass while a block runs, also when it throws.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

QString TFerrolinkConsoleForm::ServerProgram() const {
    return serverProgram_.isEmpty() ? GetExeFolder() + QStringLiteral("Ferrolink") : serverProgram_;
}

QString TFerrolinkConsoleForm::DownloadSite() const {
    return IniReadString(GetConsoleIniName(QStringLiteral("Kestrum\\Ferrolink")),
                         QStringLiteral("Update"), QStringLiteral("DownloadSite"), QString())
        .trimmed();
}

int TFerrolinkConsoleForm::ExecDialog(QDialog& dialog) {
    return dialogs_.execDialog ? dialogs_.execDialog(dialog) : dialog.exec();
}

// ---------------------------------------------------------------- service

void TFerrolinkConsoleForm::QueryServerStatus() {
    WaitCursor cursor;
    FServiceInfo = nullptr;
    FServiceManager->SetActive(false);
    ServiceWaitOptions& waits = FServiceManager->WaitOptions();
    waits.Sleep = LocalSleep;
    waits.RunBlocking = RunOffGui;
    FServiceManager->SetActive(true);
    FServiceStatus = ssNotInstalled;
    for (int i = 0; i < FServiceManager->ServiceCount(); ++i) {
        TServiceInfo& service = FServiceManager->Services(i);
        if (service.ServiceName() == kServiceName) {
            FServiceInfo = &service;
            FServiceStatus = service.State() == TServiceState::ssRunning ? ssRunning : ssNotRunning;
            break;
        }
    }
}

void TFerrolinkConsoleForm::ShowServerStatus() {
    // A service action shows the state itself when it ends.
    if (!serviceBusy_)
        ShowServerStatusNow();
}

void TFerrolinkConsoleForm::ShowServerStatusNow() {
    Guarded([this] {
        QueryServerStatus();
        ShowStatusBanner();
    });
}

void TFerrolinkConsoleForm::ShowStatusBanner() {
    restartOffered_ = false;
    switch (FServiceStatus) {
    case ssNotInstalled:
        SetBanner(tr("Server not found."), tr("Install and run the server"),
                  [this] { InstallServer(); });
        break;
    case ssNotRunning:
        SetBanner(tr("Server not running."), tr("Run the server"), [this] { RunServer(); });
        break;
    case ssRunning:
        SetBanner(tr("Server running"), QString(), {});
        break;
    }
}

void TFerrolinkConsoleForm::RefreshServerStatus() {
    // A service action shows what it waits for and the state when it ends.
    if (serviceBusy_)
        return;
    try {
        QueryServerStatus();
    } catch (const std::exception&) {
        // The next tick or action reads the state again; no box every ten
        // seconds.
        return;
    }
    // The offer to restart after a settings change stays while the server
    // runs with the old settings.
    if (restartOffered_ && FServiceStatus == ssRunning)
        return;
    ShowStatusBanner();
}

void TFerrolinkConsoleForm::ShowWait(const QString& text) {
    SetBanner(text, QString(), {});
    // The banner is painted before the wait starts.
    pInfo_->repaint();
}

void TFerrolinkConsoleForm::ServiceAction(const std::function<void()>& action) {
    if (serviceBusy_)
        return;
    serviceBusy_ = true;
    // The banner stays readable: it says what the console waits for.
    QWidget* const parts[] = {toolBar1_, eClients_};
    for (QWidget* part : parts)
        part->setEnabled(false);
    {
        WaitCursor cursor;
        Guarded(action);
    }
    for (QWidget* part : parts)
        part->setEnabled(true);
    // After an error too: the banner shows what the service is now.
    ShowServerStatusNow();
    serviceBusy_ = false;
}

void TFerrolinkConsoleForm::RunServerNow() {
    if (FServiceInfo == nullptr)
        return;
    ShowWait(tr("Starting the server\u2026"));
    FServiceInfo->ServiceStart(true);
}

void TFerrolinkConsoleForm::RunServer() {
    ServiceAction([this] { RunServerNow(); });
}

void TFerrolinkConsoleForm::InstallServer() {
    ServiceAction([this] {
        const QString program = ServerProgram();
        if (!QFileInfo(program).isFile())
            throw std::runtime_error("The server could not be installed: the server program was "
                                     "not found. It was looked for at \"" +
                                     program.toStdString() + "\".");
        ShowWait(tr("Installing the server\u2026"));
        int exitCode = -1;
        RunOffGui([&] {
            exitCode = ExecAndWait(program.toStdString(), true,
                                   std::vector<std::string>{"/install", "/silent"}, false,
                                   kInstallTimeLimit);
        });
        if (exitCode != 0)
            throw std::runtime_error("The server could not be installed: \"" +
                                     program.toStdString() + " /install /silent\" " +
                                     (exitCode == -1
                                          ? std::string("could not be run or did not end")
                                          : "ended with exit code " + std::to_string(exitCode)) +
                                     ".");
        QueryServerStatus();
        RunServerNow();
    });
}

void TFerrolinkConsoleForm::RestartServer() {
    ServiceAction([this] {
        QueryServerStatus();
        if (FServiceInfo == nullptr)
            return;
        // A pending state is waited out; a stopped service is only started.
        ShowWait(tr("Stopping the server\u2026"));
        FServiceInfo->SetState(TServiceState::ssStopped);
        QCoreApplication::processEvents();
        ShowWait(tr("Starting the server\u2026"));
        FServiceInfo->ServiceStart(true);
        QCoreApplication::processEvents();
    });
}

// ---------------------------------------------------------------- dialogs

void TFerrolinkConsoleForm::acSettingsExecute() {
    const std::string settingsFile = GetCommonAppDataPath("Kestrum\\Ferrolink") + "Ferrolink.ini";
    Guarded([&] {
        TSettingsForm form(this, settingsFile);
        form.showError = dialogs_.showError;
        const ServerSettings old = ReadServerSettings(settingsFile);
        form.SetValues(old);
        form.FormShow();
        if (ExecDialog(form) != QDialog::Accepted)
            return;
        const ServerSettings now = form.Values();
        if (now.Port == old.Port && now.ChunkSize == old.ChunkSize && now.History == old.History)
            ShowServerStatus();
        else {
            SetBanner(tr("Configuration has changed, restart server for changes to take effect."),
                      tr("Restart server"), [this] { RestartServer(); });
            restartOffered_ = true;
        }
        const int reload = (form.ReloadApp() ? 1 : 0) | (form.ReloadClient() ? 2 : 0);
        if (reload != 0) {
            DeviceRegister deviceRegister = OpenRegister();
            deviceRegister.Database()
                .Prepare("UPDATE clients SET Status = ? WHERE Id <> ''")
                .BindInteger(1, reload)
                .Run();
            RefreshDevices();
        }
    });
}

void TFerrolinkConsoleForm::acManageClientsExecute() {
    TManageClientsForm form(this);
    form.showError = dialogs_.showError;
    ExecDialog(form);
}

void TFerrolinkConsoleForm::acInfoExecute() {
    TAboutForm box(this, DownloadSite());
    box.lblApp->setText(QStringLiteral("Kestrum Ferrolink"));
    ExecDialog(box);
}

} // namespace ferro

// The service control of the main window and the actions that open the
// settings dialog, the client program store and the about box.
#include "console/about_dialog.h"
#include "console/console_routines.h"
#include "console/main_window.h"
#include "console/manage_clients_dialog.h"
#include "console/program_report.h"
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
#include <system_error>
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
    TMyServiceStatus status = ssNotInstalled;
    for (int i = 0; i < FServiceManager->ServiceCount(); ++i) {
        TServiceInfo& service = FServiceManager->Services(i);
        if (service.ServiceName() != kServiceName)
            continue;
        switch (service.State()) {
        case TServiceState::ssStopped:
            status = ssNotRunning;
            break;
        case TServiceState::ssStartPending:
            status = ssStarting;
            break;
        case TServiceState::ssStopPending:
            status = ssStopping;
            break;
        case TServiceState::ssRunning:
            status = ssRunning;
            break;
        case TServiceState::ssContinuePending:
            status = ssResuming;
            break;
        case TServiceState::ssPausePending:
            status = ssPausing;
            break;
        case TServiceState::ssPaused:
            status = ssPaused;
            break;
        }
        FServiceInfo = &service;
        break;
    }
    FServiceStatus = status;
}

bool TFerrolinkConsoleForm::ReadServerStatus() {
    try {
        QueryServerStatus();
        statusError_.clear();
        return true;
    } catch (const std::exception& error) {
        FServiceInfo = nullptr;
        FServiceStatus = ssUnknown;
        statusError_ = QString::fromStdString(error.what());
        return false;
    }
}

void TFerrolinkConsoleForm::ShowServerStatus() {
    // A service action shows the state itself when it ends.
    if (!serviceBusy_)
        ShowServerStatusNow();
}

void TFerrolinkConsoleForm::ShowServerStatusNow() {
    // A service manager that cannot be read is shown in the banner, not in
    // a box: the refresh tries again.
    ReadServerStatus();
    ShowStatusBanner();
}

void TFerrolinkConsoleForm::ShowStatusBanner() {
    restartOffered_ = false;
    bool pending = false;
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
    case ssPaused: {
        // Only a service that accepts it is offered to continue.
        bool canContinue = false;
        try {
            canContinue =
                FServiceInfo != nullptr && FServiceInfo->Accepts().Contains(saPauseContinue);
        } catch (const std::exception&) {
        }
        if (canContinue)
            SetBanner(tr("Server paused"), tr("Continue the server"), [this] { RunServer(); });
        else
            SetBanner(tr("Server paused"), QString(), {});
        break;
    }
    // While a state is pending nothing can be done with the service; the
    // banner is read again soon.
    case ssStarting:
        SetBanner(tr("Server starting\u2026"), QString(), {});
        pending = true;
        break;
    case ssStopping:
        SetBanner(tr("Server stopping\u2026"), QString(), {});
        pending = true;
        break;
    case ssPausing:
        SetBanner(tr("Server pausing\u2026"), QString(), {});
        pending = true;
        break;
    case ssResuming:
        SetBanner(tr("Server resuming\u2026"), QString(), {});
        pending = true;
        break;
    case ssUnknown:
        SetBanner(tr("Server state unknown: %1").arg(statusError_), QString(), {});
        break;
    }
    if (pending)
        pendingRefresh_->start();
    else
        pendingRefresh_->stop();
}

void TFerrolinkConsoleForm::RefreshServerStatus() {
    // A service action shows what it waits for and the state when it ends.
    if (serviceBusy_)
        return;
    const bool read = ReadServerStatus();
    // The offer to restart after a settings change stays while the server
    // runs with the old settings.
    if (read && restartOffered_ && FServiceStatus == ssRunning)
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
    pendingRefresh_->stop();
    // The banner stays readable: it says what the console waits for.
    QWidget* const parts[] = {toolBar1_, eClients_};
    for (QWidget* part : parts)
        part->setEnabled(false);
    QString failure;
    {
        WaitCursor cursor;
        try {
            action();
        } catch (const ServiceError& error) {
            // A server that ended while it started says why.
            failure = QString::fromStdString(error.what());
            if (const QString said = ProgramReason(error.Output()); !said.isEmpty())
                failure += QLatin1Char('\n') + said;
        } catch (const std::exception& error) {
            failure = QString::fromStdString(error.what());
        }
    }
    if (!failure.isEmpty()) {
        // The request log keeps the reason after the box is gone.
        try {
            AddRequestLog(tr("FerrolinkConsole: %1").arg(failure));
        } catch (const std::exception& error) {
            failure += QStringLiteral("\n\n") + tr("The request log could not be written: %1")
                                                    .arg(QString::fromStdString(error.what()));
        }
        ReportError(failure);
    }
    for (QWidget* part : parts)
        part->setEnabled(true);
    // After an error too: the banner shows what the service is now.
    ShowServerStatusNow();
    serviceBusy_ = false;
}

void TFerrolinkConsoleForm::RunProgramToEnd(const QString& program,
                                            const std::vector<std::string>& arguments,
                                            milliseconds timeLimit, const QString& failure) {
    QString command = program;
    for (const std::string& argument : arguments)
        command += QLatin1Char(' ') + QString::fromStdString(argument);
    ProgramOutput result;
    try {
        RunOffGui(
            [&] { result = RunAndCollectOutput(program.toStdString(), arguments, timeLimit); });
    } catch (const std::system_error& error) {
        throw std::runtime_error(
            tr("%1: \"%2\" could not be run: %3.")
                .arg(failure, command, QString::fromStdString(error.code().message()))
                .toStdString());
    }
    const QString why = ProgramFailure(command, result, timeLimit);
    if (!why.isEmpty())
        throw std::runtime_error((failure + QStringLiteral(": ") + why).toStdString());
}

void TFerrolinkConsoleForm::RunServerNow() {
    if (FServiceInfo == nullptr)
        return;
    ShowWait(FServiceStatus == ssPaused || FServiceStatus == ssResuming
                 ? tr("Continuing the server\u2026")
                 : tr("Starting the server\u2026"));
    // A start or stop under way is waited out; a server that runs already
    // is left alone.
    FServiceInfo->SetState(TServiceState::ssRunning);
}

void TFerrolinkConsoleForm::RunServer() {
    ServiceAction([this] {
        QueryServerStatus();
        RunServerNow();
    });
}

void TFerrolinkConsoleForm::InstallServer() {
    ServiceAction([this] {
        const QString program = ServerProgram();
        if (!QFileInfo(program).isFile())
            throw std::runtime_error("The server could not be installed: the server program was "
                                     "not found. It was looked for at \"" +
                                     program.toStdString() + "\".");
        ShowWait(tr("Installing the server\u2026"));
        RunProgramToEnd(program, {"/install", "/silent"}, kInstallTimeLimit,
                        tr("The server could not be installed"));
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

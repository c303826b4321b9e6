// The banner's service actions of the main window with the real Ferrolink
// program under a service manager root of the test.
#include "console/console_test_support.h"
#include "console/main_window.h"
#include "console/settings_dialog.h"
#include "shared/service/service_manager.h"
#include "shared/service/service_status.h"

#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <utility>

using namespace ferro;
using namespace std::chrono_literals;

namespace {

quint16 FreePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A form over the test folder, the server program of the build, and a
// settings file whose port is free.
std::unique_ptr<TFerrolinkConsoleForm> MakeForm(ConsoleTestFolder& folder,
                                                ScriptedDialogs& dialogs) {
    WriteFile(folder.SettingsFile(), "[Settings]\r\nPort=" + std::to_string(FreePort()) + "\r\n");
    auto form = std::make_unique<TFerrolinkConsoleForm>(SystemClock::Instance());
    form->Timer1()->stop();
    dialogs.InstallInto(*form);
    form->SetServerProgram(QStringLiteral(FERRO_SERVER_PROGRAM));
    return form;
}

// Stops the service when a test leaves it running.
struct StopAtEnd {
    std::string root;
    ~StopAtEnd() {
        try {
            ServiceControlManager scm(root);
            if (scm.QueryStatus("Ferrosvc").State != TServiceState::ssStopped) {
                scm.Stop("Ferrosvc");
                scm.WaitForState("Ferrosvc", TServiceState::ssStopped, 10s);
            }
        } catch (const std::exception&) {
        }
    }
};

QString Banner(const TFerrolinkConsoleForm& form) {
    if (form.pInfo()->isHidden())
        return QString();
    return form.lblInfo()->text() + " | " +
           (form.lblAction()->isHidden() ? QString() : form.lblAction()->text());
}

// Records every banner shown while a service action runs.
class BannerWatch {
public:
    explicit BannerWatch(const TFerrolinkConsoleForm& form) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &form] {
            if (!form.ServiceBusy())
                return;
            const QString banner = Banner(form);
            if (seen.isEmpty() || seen.last() != banner)
                seen << banner;
            if (!form.pInfo()->isEnabled())
                bannerDisabled = true;
        });
        timer_.start(1);
    }
    QStringList seen;
    bool bannerDisabled = false;

private:
    QTimer timer_;
};

} // namespace

class ServiceConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void installRunAndRestart();
    void failedInstallIsReported();
    void failedStartGivesTheServersReason();
    void waitsKeepTheWindowGoing();
    void unusableRegistryStaysInTheBanner();
    void pendingStatesInTheBanner();
    void runWaitsOutAStartFromElsewhereAndContinuesAPause();
};

void ServiceConsoleTest::installRunAndRestart() {
    ConsoleTestFolder folder;
    StopAtEnd stop{folder.ServiceRoot()};
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);
    form->ShowServerStatus();
    QCOMPARE(form->FServiceStatus, ssNotInstalled);
    QCOMPARE(Banner(*form), QString("Server not found. | Install and run the server"));
    QVERIFY(form->ServiceInfo() == nullptr);

    // Install and run: the program from the console's folder with
    // "/install /silent", then started. The banner says what is waited for.
    auto watch = std::make_unique<BannerWatch>(*form);
    form->InstallServer();
    QVERIFY2(watch->seen.contains(QString("Installing the server\u2026 | ")) &&
                 watch->seen.contains(QString("Starting the server\u2026 | ")),
             qPrintable(watch->seen.join("; ")));
    QVERIFY(!watch->bannerDisabled);
    QCOMPARE(dialogs.errors.join("; "), QString());
    QCOMPARE(form->FServiceStatus, ssRunning);
    QCOMPARE(Banner(*form), QString("Server running | "));
    ServiceControlManager scm(folder.ServiceRoot());
    QCOMPARE(scm.QueryConfig("Ferrosvc").BinaryPath, std::string(FERRO_SERVER_PROGRAM));
    QVERIFY(!form->ServiceBusy());
    QVERIFY(form->ToolBar1()->isEnabled());

    // Restart of a running service: a new process.
    const pid_t before = scm.QueryStatus("Ferrosvc").ProcessId;
    watch = std::make_unique<BannerWatch>(*form);
    form->RestartServer();
    QVERIFY2(watch->seen.contains(QString("Stopping the server\u2026 | ")) &&
                 watch->seen.contains(QString("Starting the server\u2026 | ")),
             qPrintable(watch->seen.join("; ")));
    watch.reset();
    QCOMPARE(dialogs.errors.join("; "), QString());
    QCOMPARE(scm.QueryStatus("Ferrosvc").State, TServiceState::ssRunning);
    QVERIFY(scm.QueryStatus("Ferrosvc").ProcessId != before);

    // A changed port: the offer to restart stays on the 10-second refresh
    // while the server runs.
    form->Dialogs().execDialog = [](QDialog& dialog) {
        auto& settings = dynamic_cast<TSettingsForm&>(dialog);
        settings.ePort->setText(QString::number(FreePort()));
        return settings.btnOkClick() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    form->acSettingsExecute();
    const QString offer = Banner(*form);
    QVERIFY2(offer.endsWith("| Restart server"), qPrintable(offer));
    QCOMPARE(form->Timer1()->interval(), 10000);
    form->Timer1Timer();
    QCOMPARE(Banner(*form), offer);

    // Stopped from outside: the next refresh shows it and offers to run it.
    scm.Stop("Ferrosvc");
    QVERIFY(scm.WaitForState("Ferrosvc", TServiceState::ssStopped, 10s));
    form->Timer1Timer();
    QCOMPARE(Banner(*form), QString("Server not running. | Run the server"));
    form->RunServer();
    QCOMPARE(dialogs.errors.join("; "), QString());
    QCOMPARE(Banner(*form), QString("Server running | "));

    // Restart of a stopped service starts it.
    scm.Stop("Ferrosvc");
    QVERIFY(scm.WaitForState("Ferrosvc", TServiceState::ssStopped, 10s));
    form->RestartServer();
    QCOMPARE(dialogs.errors.join("; "), QString());
    QCOMPARE(scm.QueryStatus("Ferrosvc").State, TServiceState::ssRunning);
    QCOMPARE(Banner(*form), QString("Server running | "));
}

void ServiceConsoleTest::failedInstallIsReported() {
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);
    form->SetServerProgram(QString::fromStdString(folder.Root() + "/NoSuchProgram"));
    form->ShowServerStatus();
    form->InstallServer();
    // It says the program was not found, and where it was looked for.
    QCOMPARE(dialogs.errors.size(), 1);
    QCOMPARE(dialogs.errors[0],
             QString("The server could not be installed: the server program was not found. It "
                     "was looked for at \"%1/NoSuchProgram\".")
                 .arg(QString::fromStdString(folder.Root())));
    QCOMPARE(Banner(*form), QString("Server not found. | Install and run the server"));
    // Running and restarting without a service only show the state again.
    form->RunServer();
    form->RestartServer();
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(form->ToolBar1()->isEnabled());
}

void ServiceConsoleTest::failedStartGivesTheServersReason() {
    // A server that ends before it runs: the message and the request log
    // carry what it printed on its error output.
    ConsoleTestFolder folder;
    const std::string server = folder.Root() + "/server.sh";
    WriteFile(server,
              "#!/bin/sh\necho 'Ferrolink: Cannot open the port 80: Permission denied' >&2\n"
              "exit 1\n");
    std::filesystem::permissions(server, std::filesystem::perms::owner_all);
    ServiceControlManager scm(folder.ServiceRoot());
    ServiceConfig config;
    config.ServiceName = "Ferrosvc";
    config.BinaryPath = server;
    scm.Install(config);
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);
    form->ShowServerStatus();
    form->RunServer();
    QCOMPARE(dialogs.errors, QStringList{"The process terminated unexpectedly.\n"
                                         "Ferrolink: Cannot open the port 80: Permission denied"});
    const QString log = QString::fromStdString(ReadAll(folder.DataFolder() + "log.txt"));
    QVERIFY2(log.contains(": FerrolinkConsole: The process terminated unexpectedly. | "
                          "Ferrolink: Cannot open the port 80: Permission denied\r\n"),
             qPrintable(log));
    QCOMPARE(Banner(*form), QString("Server not running. | Run the server"));
}

void ServiceConsoleTest::waitsKeepTheWindowGoing() {
    // A service that never reports running: the run gives up with an error
    // after the limit, and the window's timers fire meanwhile.
    ConsoleTestFolder folder;
    ServiceControlManager scm(folder.ServiceRoot());
    ServiceConfig config;
    config.ServiceName = "Ferrosvc";
    config.BinaryPath = FERRO_TEST_SERVICE;
    config.Arguments = {"--root", folder.ServiceRoot(), "--name",        "Ferrosvc",
                        "--mode", "creeping",           "--lifetime-ms", "15000"};
    scm.Install(config);
    StopAtEnd stop{folder.ServiceRoot()};
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);
    form->ShowServerStatus();
    QCOMPARE(form->FServiceStatus, ssNotRunning);
    form->ServiceManager().WaitOptions().Limit = 1500ms;
    int ticks = 0;
    bool disabledDuringWait = false;
    QStringList banners;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (form->ServiceBusy() && !form->ToolBar1()->isEnabled())
            disabledDuringWait = true;
        if (form->ServiceBusy() && !banners.contains(Banner(*form)))
            banners << Banner(*form);
        // A second action while one runs is ignored.
        form->RunServer();
    });
    timer.start(20);
    form->RunServer();
    timer.stop();
    QVERIFY(ticks > 10);
    QVERIFY(disabledDuringWait);
    QCOMPARE(banners, QStringList{"Starting the server\u2026 | "});
    // The error says what the service last reported.
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY2(dialogs.errors[0].startsWith("The service did not become running within 1 seconds. "
                                          "The service last reported \"start pending\""),
             qPrintable(dialogs.errors[0]));
    QVERIFY(form->ToolBar1()->isEnabled());
}

void ServiceConsoleTest::unusableRegistryStaysInTheBanner() {
    // The service manager's root lies below a regular file.
    ConsoleTestFolder folder;
    WriteFile(folder.Root() + "/plain", "not a folder");
    const std::string root = folder.Root() + "/plain/root";
    ::setenv("KESTRUM_SERVICE_ROOT", root.c_str(), 1);
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);

    // The banner says what is wrong, without a box, on every refresh.
    form->ShowServerStatus();
    QCOMPARE(form->FServiceStatus, ssUnknown);
    const QString unusable = Banner(*form);
    QVERIFY2(unusable.startsWith("Server state unknown: cannot list " +
                                 QString::fromStdString(root) + "/services") &&
                 unusable.endsWith("Not a directory | "),
             qPrintable(unusable));
    form->Timer1Timer();
    form->Timer1Timer();
    QCOMPARE(Banner(*form), unusable);
    QCOMPARE(dialogs.errors, QStringList());

    // The installer fails there: the message and the request log give the
    // installer's own reason, not only its exit code.
    form->InstallServer();
    QCOMPARE(dialogs.errors.size(), 1);
    const QString error = dialogs.errors[0];
    QVERIFY2(error.startsWith("The server could not be installed: \"" FERRO_SERVER_PROGRAM
                              " /install /silent\" ended with exit code 1:\nFerrolink: ") &&
                 error.contains(QString::fromStdString(root)) && error.endsWith("Not a directory"),
             qPrintable(error));
    const QString log = QString::fromStdString(ReadAll(folder.DataFolder() + "log.txt"));
    QVERIFY2(log.contains(": FerrolinkConsole: " + QString(error).replace("\n", " | ") + "\r\n"),
             qPrintable(log));
    QCOMPARE(Banner(*form), unusable);

    // Once the root can be used the next refresh shows the state.
    std::filesystem::remove(folder.Root() + "/plain");
    std::filesystem::create_directories(root);
    form->Timer1Timer();
    QCOMPARE(Banner(*form), QString("Server not found. | Install and run the server"));
    QCOMPARE(dialogs.errors.size(), 1);
}

void ServiceConsoleTest::pendingStatesInTheBanner() {
    // The test itself is the service and reports each state in turn.
    ConsoleTestFolder folder;
    ServiceControlManager scm(folder.ServiceRoot());
    ServiceConfig config;
    config.ServiceName = "Ferrosvc";
    config.BinaryPath = FERRO_TEST_SERVICE;
    scm.Install(config);
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);
    ServiceProcess service(folder.ServiceRoot(), "Ferrosvc");
    const std::pair<TServiceState, QString> states[] = {
        {TServiceState::ssStartPending, "Server starting\u2026 | "},
        {TServiceState::ssStopPending, "Server stopping\u2026 | "},
        {TServiceState::ssPausePending, "Server pausing\u2026 | "},
        {TServiceState::ssContinuePending, "Server resuming\u2026 | "},
        {TServiceState::ssPaused, "Server paused | Continue the server"},
        {TServiceState::ssRunning, "Server running | "},
    };
    for (const auto& [state, banner] : states) {
        service.ReportStatus(state);
        form->Timer1Timer();
        QCOMPARE(Banner(*form), banner);
    }
    QCOMPARE(dialogs.errors, QStringList());
}

void ServiceConsoleTest::runWaitsOutAStartFromElsewhereAndContinuesAPause() {
    ConsoleTestFolder folder;
    ServiceControlManager scm(folder.ServiceRoot());
    ServiceConfig config;
    config.ServiceName = "Ferrosvc";
    config.BinaryPath = FERRO_TEST_SERVICE;
    config.Arguments = {"--root", folder.ServiceRoot(), "--name", "Ferrosvc", "--mode", "normal"};
    scm.Install(config);
    StopAtEnd stop{folder.ServiceRoot()};
    ScriptedDialogs dialogs;
    auto form = MakeForm(folder, dialogs);
    form->ShowServerStatus();
    QCOMPARE(Banner(*form), QString("Server not running. | Run the server"));

    // Started from elsewhere after the banner was shown: the link waits for
    // it instead of failing with "already running".
    scm.Start("Ferrosvc");
    form->RunServer();
    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(Banner(*form), QString("Server running | "));

    // Paused: the link continues it.
    scm.Pause("Ferrosvc");
    QVERIFY(scm.WaitForState("Ferrosvc", TServiceState::ssPaused, 60s));
    form->Timer1Timer();
    QCOMPARE(Banner(*form), QString("Server paused | Continue the server"));
    QTest::mouseClick(form->lblAction(), Qt::LeftButton);
    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(Banner(*form), QString("Server running | "));
    QCOMPARE(scm.QueryStatus("Ferrosvc").State, TServiceState::ssRunning);
}

QTEST_MAIN(ServiceConsoleTest)
#include "service_console_test.moc"

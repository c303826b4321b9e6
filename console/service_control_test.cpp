// TServiceManager and TServiceInfo against our real service manager, with
// the console's test service program in its several modes.
#include "console/service_control.h"
#include "shared/service/service_manager.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <stdexcept>

using namespace ferro;
using namespace std::chrono_literals;

namespace {

// A service manager root with services of the test program.
class ServiceFixture {
    TempDir temp_;

public:
    ServiceControlManager scm{temp_.path()};

    void Install(const std::string& name, const std::string& mode,
                 const std::string& displayName = {}) {
        ServiceConfig config;
        config.ServiceName = name;
        config.DisplayName = displayName;
        config.BinaryPath = FERRO_TEST_SERVICE;
        config.Arguments = {"--root", temp_.path(), "--name",        name,
                            "--mode", mode,         "--lifetime-ms", "15000"};
        config.StartType = TServiceStartup::ssManual;
        scm.Install(config);
        names_.push_back(name);
    }
    const std::string& Root() const { return temp_.path(); }

    ~ServiceFixture() {
        for (const std::string& name : names_) {
            try {
                if (scm.QueryStatus(name).State != TServiceState::ssStopped) {
                    scm.Stop(name);
                    scm.WaitForState(name, TServiceState::ssStopped, 5s);
                }
            } catch (const std::exception&) {
            }
        }
    }

private:
    std::vector<std::string> names_;
};

// The message of the exception that `call` throws; empty when none.
template <typename Call>
QString ErrorOf(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

// Short waits for the tests: a stalled service is given up on quickly.
void QuickWaits(TServiceManager& manager, int* sleeps = nullptr) {
    ServiceWaitOptions& waits = manager.WaitOptions();
    waits.Limit = 1500ms;
    waits.PollInterval = 20ms;
    waits.Sleep = [sleeps](std::chrono::milliseconds time) {
        if (sleeps != nullptr)
            ++*sleeps;
        QEventLoop loop;
        QTimer::singleShot(time, &loop, &QEventLoop::quit);
        loop.exec();
    };
}

} // namespace

class ServiceControlTest : public QObject {
    Q_OBJECT

private slots:
    void listLookupAndManagerErrors();
    void startPauseContinueStop();
    void setStateAndStartType();
    void waitsGiveUp();
    void stopOfStoppedServiceAndTransitionalState();
};

void ServiceControlTest::listLookupAndManagerErrors() {
    ServiceFixture fixture;
    fixture.Install("Beta", "progressing", "Alpha display");
    fixture.Install("Alpha", "progressing", "Zulu display");
    TServiceManager manager(fixture.Root());
    QVERIFY(!manager.Active());
    QCOMPARE(ErrorOf([&] { manager.RebuildServicesList(); }),
             QString("BuildServicesList only works when active"));
    manager.SetMachineName("");
    manager.SetActive(true);
    QVERIFY(manager.Active());
    QCOMPARE(manager.ServiceCount(), 2);
    QCOMPARE(manager.ServiceByName("bEtA").DisplayName(), std::string("Alpha display"));
    QCOMPARE(manager.ServiceByName("alpha").State(), TServiceState::ssStopped);
    QCOMPARE(ErrorOf([&] { manager.ServiceByName("gamma"); }), QString("Service not found"));
    QCOMPARE(ErrorOf([&] { manager.Services(2); }), QString("Index out of bounds"));
    QCOMPARE(ErrorOf([&] { manager.Services(-1); }), QString("Index out of bounds"));
    QCOMPARE(ErrorOf([&] { manager.SetMachineName("other"); }),
             QString("Cannot change machine name while active"));
    QCOMPARE(ErrorOf([&] { manager.SetAllowLocking(true); }),
             QString("Cannot change allow locking while active"));
    QCOMPARE(ErrorOf([&] { manager.DeleteService(0); }), QString("Not implemented"));
    QCOMPARE(ErrorOf([&] { manager.LockDatabase(); }),
             QString("Locking of the service manager not allowed!"));

    // Listed by service name; sorted by display name, each keeps its index.
    QCOMPARE(manager.Services(0).ServiceName(), std::string("Alpha"));
    manager.SortByDisplayName();
    QCOMPARE(manager.Services(0).ServiceName(), std::string("Beta"));
    QCOMPARE(manager.Services(0).Index(), 1);
    QCOMPARE(manager.Services(0).DependentCount(), 0);
    QCOMPARE(ErrorOf([&] { manager.Services(0).Dependents(0); }), QString("Index out of bounds"));

    // The configuration.
    TServiceInfo& alpha = manager.ServiceByName("Alpha");
    QCOMPARE(alpha.BinaryPath(), std::string(FERRO_TEST_SERVICE));
    QVERIFY(alpha.OwnProcess());
    QVERIFY(!alpha.Interactive());
    QVERIFY(!alpha.UserName().empty());

    // Inactive again: the list is gone; another machine cannot be reached.
    manager.SetActive(false);
    QCOMPARE(manager.ServiceCount(), 0);
    manager.SetMachineName("other");
    QVERIFY(ErrorOf([&] { manager.SetActive(true); }).contains("only the local machine"));
    QVERIFY(!manager.Active());
}

void ServiceControlTest::startPauseContinueStop() {
    ServiceFixture fixture;
    fixture.Install("Svc", "progressing");
    TServiceManager manager(fixture.Root());
    int sleeps = 0;
    QuickWaits(manager, &sleeps);
    // The service stays start pending until the wait has seen it so, however
    // late a loaded machine lets the wait look.
    const std::string hold = fixture.Root() + "/Svc.hold";
    WriteFile(hold, "");
    const auto sleep = manager.WaitOptions().Sleep;
    manager.WaitOptions().Sleep = [sleep, hold](std::chrono::milliseconds time) {
        std::filesystem::remove(hold);
        sleep(time);
    };
    manager.WaitOptions().Limit = 10s;
    manager.SetActive(true);
    TServiceInfo& service = manager.ServiceByName("Svc");
    // The listing's state, until Live asks the service manager each time.
    service.ServiceStart(true);
    QCOMPARE(fixture.scm.QueryStatus("Svc").State, TServiceState::ssRunning);
    QCOMPARE(service.State(), TServiceState::ssRunning);
    QVERIFY2(sleeps > 0, "the start reports start pending before running");
    service.SetLive(true);
    QVERIFY(service.Accepts().Contains(saStop));
    QVERIFY(service.Accepts().Contains(saPauseContinue));
    service.ServicePause(true);
    QCOMPARE(service.State(), TServiceState::ssPaused);
    service.ServiceContinue(true);
    QCOMPARE(service.State(), TServiceState::ssRunning);
    service.ServiceStop(true);
    QCOMPARE(service.State(), TServiceState::ssStopped);
    QCOMPARE(fixture.scm.QueryStatus("Svc").State, TServiceState::ssStopped);
    // Starting twice: the service manager's own error.
    service.ServiceStart(true);
    QCOMPARE(ErrorOf([&] { service.ServiceStart(false); }),
             QString::fromStdString(ServiceErrorText(ServiceErrc::AlreadyRunning)));
}

void ServiceControlTest::setStateAndStartType() {
    ServiceFixture fixture;
    fixture.Install("Svc", "progressing");
    TServiceManager manager(fixture.Root());
    QuickWaits(manager);
    manager.WaitOptions().Limit = 10s;
    manager.SetAllowLocking(true);
    manager.SetActive(true);
    TServiceInfo& service = manager.ServiceByName("Svc");
    // Stopped to paused: started, then paused.
    service.SetState(TServiceState::ssPaused);
    QCOMPARE(fixture.scm.QueryStatus("Svc").State, TServiceState::ssPaused);
    service.SetState(TServiceState::ssRunning);
    QCOMPARE(fixture.scm.QueryStatus("Svc").State, TServiceState::ssRunning);
    service.SetState(TServiceState::ssRunning); // nothing to do
    service.SetState(TServiceState::ssStopped);
    QCOMPARE(fixture.scm.QueryStatus("Svc").State, TServiceState::ssStopped);

    QCOMPARE(service.StartType(), TServiceStartup::ssManual);
    service.SetStartType(TServiceStartup::ssDisabled);
    QCOMPARE(fixture.scm.QueryConfig("Svc").StartType, TServiceStartup::ssDisabled);
    QVERIFY(!manager.Locked());
    QCOMPARE(ErrorOf([&] { service.ServiceStart(false); }),
             QString::fromStdString(ServiceErrorText(ServiceErrc::Disabled)));
    service.SetStartType(TServiceStartup::ssAutomatic);
    QCOMPARE(service.StartType(), TServiceStartup::ssAutomatic);
    // A second console holds the database lock: the change is refused.
    TServiceManager other(fixture.Root());
    other.SetAllowLocking(true);
    other.SetActive(true);
    other.LockDatabase();
    QCOMPARE(ErrorOf([&] { service.SetStartType(TServiceStartup::ssManual); }),
             QString("The service database is locked."));
    QCOMPARE(fixture.scm.QueryConfig("Svc").StartType, TServiceStartup::ssAutomatic);
}

void ServiceControlTest::waitsGiveUp() {
    ServiceFixture fixture;
    fixture.Install("Creeping", "creeping");
    fixture.Install("Stalled", "stalled");
    TServiceManager manager(fixture.Root());
    int sleeps = 0;
    QuickWaits(manager, &sleeps);
    manager.SetActive(true);

    // The window goes on: timers fire while the service is waited for.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);

    // Progress all the time but never running: the overall limit ends it.
    QElapsedTimer elapsed;
    elapsed.start();
    // The message says what the service last reported (its own report, or
    // the one of its start when a loaded machine has not let it report yet).
    const QString creeping = ErrorOf([&] { manager.ServiceByName("Creeping").ServiceStart(true); });
    QVERIFY2(creeping.contains(QRegularExpression(
                 "^The service did not become running within 1 seconds\\. The service last "
                 "reported \"start pending\" \\(checkpoint \\d+, wait hint \\d+ ms\\)\\.$")),
             qPrintable(creeping));
    QVERIFY(elapsed.elapsed() >= 1400);
    // The timer (10 ms) is due within each sleep (20 ms or more): it fires in
    // them, however few a loaded machine lets the wait take.
    QVERIFY2(sleeps > 0 && ticks >= sleeps / 2,
             qPrintable(QString("%1 ticks in %2 sleeps").arg(ticks).arg(sleeps)));

    // No progress within the wait hint (300 ms): given up long before the
    // limit.
    manager.WaitOptions().Limit = 60s;
    elapsed.restart();
    const QString stalled = ErrorOf([&] { manager.ServiceByName("Stalled").ServiceStart(true); });
    QVERIFY2(stalled.startsWith("Service did not react within timeframe given. The service "
                                "last reported \"start pending\" (checkpoint ") &&
                 stalled.endsWith(", wait hint 300 ms)."),
             qPrintable(stalled));
    QVERIFY(elapsed.elapsed() < 30000);
}

void ServiceControlTest::stopOfStoppedServiceAndTransitionalState() {
    ServiceFixture fixture;
    fixture.Install("Svc", "progressing");
    TServiceManager manager(fixture.Root());
    QuickWaits(manager);
    manager.SetActive(true);
    TServiceInfo& service = manager.ServiceByName("Svc");
    QCOMPARE(ErrorOf([&] { service.ServiceStop(true); }), QString("Service cannot be Stopped"));
    QCOMPARE(ErrorOf([&] { service.ServicePause(true); }), QString("Service cannot be paused"));
    QCOMPARE(ErrorOf([&] { service.ServiceContinue(true); }),
             QString("Service cannot be continued"));
    QCOMPARE(ErrorOf([&] { service.SetState(TServiceState::ssStartPending); }),
             QString("Cannot set a transitional state in TServiceInfo."));
}

QTEST_MAIN(ServiceControlTest)
#include "service_control_test.moc"

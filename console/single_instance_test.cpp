/*
 * Qt Test cases for SingleInstance. The first object to call IsAlreadyRunning with a name takes
 * it, and a later object sees it as taken. That later object can then ask the first to activate,
 * over a local socket the first answers from its event loop. The cases also cover a lock left by
 * an ended process, a folder that cannot be used, the real console program answering a second
 * copy, and BringWindowForward.
 */
#include "console/console_test_support.h"
#include "console/single_instance.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <thread>

using namespace ferro;

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void secondCopyFindsTheFirstAndBringsItForward();
    void lockOfAnEndedProcessIsFree();
    void unusableFolderRaises();
    void theProgramAnswersASecondCopy();
    void bringWindowForwardRestoresAMinimisedWindow();
};

void SingleInstanceTest::secondCopyFindsTheFirstAndBringsItForward() {
    ConsoleTestFolder folder;
    const QString name = QStringLiteral("KestrumFerrolinkConsole");
    SingleInstance first;
    int activations = 0;
    first.SetOnActivate([&activations] { ++activations; });
    // The first call with a free name returns false and takes the name; while `first` lives, the
    // same name reports true to any other object.
    QVERIFY(!first.IsAlreadyRunning(name));

    SingleInstance second;
    QVERIFY(second.IsAlreadyRunning(name));
    // The second copy blocks while it asks; the first answers from its event
    // loop, so the question runs on a thread of its own here.
    std::atomic<int> answered{-1};
    // `answered` starts at -1 so the wait below can tell "no reply yet" from a false result.
    // QTRY_COMPARE_WITH_TIMEOUT processes events while it polls, which lets `first` serve the
    // request.
    std::thread asker([&] { answered = second.ActivateFirstInstance(name) ? 1 : 0; });
    QTRY_COMPARE_WITH_TIMEOUT(answered.load(), 1, 60000);
    asker.join();
    // The callback ran exactly once, on the main thread, during the event processing of the wait
    // above.
    QCOMPARE(activations, 1);

    // Other names are other instances.
    SingleInstance third;
    QVERIFY(!third.IsAlreadyRunning(QStringLiteral("SomethingElse")));
    // With nobody listening under that name, activation fails and returns false.
    QVERIFY(!third.ActivateFirstInstance(QStringLiteral("NobodyListens")));
}

void SingleInstanceTest::lockOfAnEndedProcessIsFree() {
    ConsoleTestFolder folder;
    const QString name = QStringLiteral("KestrumFerrolinkConsole");
    {
        SingleInstance first;
        QVERIFY(!first.IsAlreadyRunning(name));
    }
    SingleInstance next;
    QVERIFY(!HandOverToFirstInstance(next, name, [](const QString&) { QFAIL("no first copy"); }));

    // A lock file and socket left by a process that ended (a crash).
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    SingleInstance stale(runtime);
    const QString lockPath = runtime + QStringLiteral("/Stale.lock");
    QProcess dead;
    dead.start(QStringLiteral("/bin/true"));
    QVERIFY(dead.waitForFinished(60000));
    // QProcess reports 0 as the process id once the process has ended, hence the fallback.
    const qint64 deadPid = dead.processId() != 0 ? dead.processId() : 999999;
    // The lock names this host, so only the dead process id can show the lock to be stale.
    WriteFile(lockPath.toStdString(), std::to_string(deadPid) + "\nFerrolinkConsole\n" +
                                          QSysInfo::machineHostName().toStdString() + "\n");
    WriteFile(stale.SocketPath(QStringLiteral("Stale")).toStdString(), "");
    // Despite the leftover lock and socket files, the name counts as free.
    QVERIFY(!stale.IsAlreadyRunning(QStringLiteral("Stale")));
}

void SingleInstanceTest::unusableFolderRaises() {
    ConsoleTestFolder folder;
    // The folder does not exist, so the check throws instead of answering.
    SingleInstance guard(QString::fromStdString(folder.Root() + "/missing/folder"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             guard.IsAlreadyRunning(QStringLiteral("KestrumFerrolinkConsole")));
}

void SingleInstanceTest::theProgramAnswersASecondCopy() {
    ConsoleTestFolder folder;
    const QString name = QStringLiteral("KestrumFerrolinkConsole");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(FERRO_CONSOLE_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    // The program listens once it holds the lock; a second copy is told
    // that it runs and hands over to it.
    SingleInstance second;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(second.SocketPath(name)), 60000);
    QStringList told;
    QVERIFY(HandOverToFirstInstance(second, name, [&told](const QString& text) { told << text; }));
    // The hand-over reports exactly one message to its callback.
    QCOMPARE(told, QStringList{QStringLiteral("Kestrum Ferrolink Console is already running.")});
    QVERIFY(second.ActivateFirstInstance(name));
    // Being asked to activate leaves the program running.
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(60000));
    // The register and the data folder's folders were made at its start.
    QVERIFY(IsRegularFile(folder.RegisterPath()));
    QVERIFY(IsFolder(folder.DataFolder() + "Apps"));
}

void SingleInstanceTest::bringWindowForwardRestoresAMinimisedWindow() {
    QWidget window;
    window.showMinimized();
    QVERIFY(window.isMinimized());
    BringWindowForward(window);
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"

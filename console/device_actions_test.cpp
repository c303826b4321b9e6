/*
 * Qt tests drive the main window's device actions against a temporary data folder whose register
 * is filled through ConsoleTestFolder. Each test adds rows, builds the form with MakeForm, selects
 * a row by Id, calls an action slot and then reads the register and the files back.
 * ScriptedDialogs answers from its queue (6 Yes, 7 No, 12 All) and records every error, notice,
 * question and opened folder. Two tests run the real edit dialog instead, ending its modal loop
 * from a zero-delay timer.
 */
#include "console/console_test_support.h"
#include "console/edit_client_dialog.h"
#include "console/main_window.h"
#include "shared/ini/ini_file.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <utility>

using namespace ferro;

namespace {

// The fixed time TestClock returns, so appended log lines carry the exact stamp that resetUploads
// compares.
const TDateTime kNow = EncodeDateTime(2026, 3, 15, 10, 20, 30);

// Timer1 is stopped so no timed refresh changes the grid during a test, and the scripted dialogs
// are installed before FormShow runs.
std::unique_ptr<TFerrolinkConsoleForm> MakeForm(const Clock& clock, ScriptedDialogs& dialogs) {
    auto form = std::make_unique<TFerrolinkConsoleForm>(clock);
    form->Timer1()->stop();
    dialogs.InstallInto(*form);
    form->FormShow();
    return form;
}

// A device with every field filled.
DeviceRow FullRow(const std::string& clientId, std::int32_t status) {
    // Every field is present, so any field an action should keep but clears or changes shows up in
    // a comparison; FullRow(id, 0).Uploads serves as the untouched uploads value.
    DeviceRow row;
    row.ClientId = clientId;
    row.ClientType = "android";
    row.ClientName = clientId + " name";
    row.ClientGroup = "group";
    row.ClientVersion = "1.2";
    row.ClientKes = "app";
    row.LastContact = "2026-03-15 10:00:00";
    row.ClientMsg = "msg";
    row.AppPath = "/apps/app";
    row.ToTerminalPath = "/apps/app/ToTerminal/";
    row.FromTerminalPath = "/apps/app/FromTerminal/";
    row.Status = status;
    row.Uploads = "[a.csv]\r\nCrc=1\r\n";
    return row;
}

// A freed row must have every field absent, not merely empty, while its Id stays readable.
bool IsFree(const DeviceRow& row) {
    return !row.ClientId && !row.ClientType && !row.ClientName && !row.ClientGroup &&
           !row.ClientVersion && !row.ClientKes && !row.LastContact && !row.ClientMsg &&
           !row.AppPath && !row.ToTerminalPath && !row.FromTerminalPath && !row.Status &&
           !row.Uploads;
}

} // namespace

// Each private slot is one test, and the _data slot supplies the rows for the test of the same
// name.
class DeviceActionsTest : public QObject {
    Q_OBJECT

private slots:
    void editWritesFieldsAndReloadBits_data();
    void editWritesFieldsAndReloadBits();
    void editCancelAndBadId();
    void editDialogFields();
    void editDialogRefusesBadIdAndStaysOpen();
    void unregisterNoYesAll();
    void actionsOnFreeRowDoNothing();
    void clearLog();
    void resetUploads();
    void resetWithoutDeviceFolderKeepsUploads();
    void openFolders();
};

// In these rows bit 1 is reload app and bit 2 is reload client, and every other bit must survive;
// stored 7 with app off and client on gives 6.
void DeviceActionsTest::editWritesFieldsAndReloadBits_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("reloadApp");
    QTest::addColumn<bool>("reloadClient");
    QTest::addColumn<int>("expected");
    QTest::newRow("client bit added to 1") << 1 << true << true << 3;
    QTest::newRow("both cleared") << 3 << false << false << 0;
    QTest::newRow("other bits stay") << 12 << true << false << 13;
    QTest::newRow("app bit cleared") << 7 << false << true << 6;
}

void DeviceActionsTest::editWritesFieldsAndReloadBits() {
    QFETCH(int, stored);
    QFETCH(bool, reloadApp);
    QFETCH(bool, reloadClient);
    QFETCH(int, expected);
    // A second device comes first, so the device under edit is not the register's only row and
    // must be selected by its Id.
    ConsoleTestFolder folder;
    folder.AddDevice("other");
    const std::int64_t id = folder.AddDevice(FullRow("dev1", stored));
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->SetCurrentRow(form->Model().RowOfId(id));

    EditClientValues values;
    values.clientId = QStringLiteral("dev1");
    values.clientName = QStringLiteral("Scanner 1");
    // An empty group must be stored as an empty field, not an absent one, as the check on
    // ClientGroup below expects.
    values.clientGroup = QString();
    // Only shown in the dialog; the check on AppPath below expects the stored path to stay.
    values.appPath = QStringLiteral("ignored");
    values.toTerminalPath = QStringLiteral("/data/to/");
    values.fromTerminalPath = QStringLiteral("/data/from/");
    values.reloadApp = reloadApp;
    values.reloadClient = reloadClient;
    dialogs.edits.push_back(values);
    form->acEditClientExecute();

    // The dialog showed the row.
    QCOMPARE(dialogs.shownInEdit.clientName, QStringLiteral("dev1 name"));
    QCOMPARE(dialogs.shownInEdit.appPath, QStringLiteral("/apps/app"));
    QCOMPARE(dialogs.shownInEdit.reloadApp, (stored & 1) != 0);
    QCOMPARE(dialogs.shownInEdit.reloadClient, (stored & 2) != 0);

    const DeviceRow row = folder.Row(id);
    QCOMPARE(row.ClientName, std::optional<std::string>("Scanner 1"));
    QCOMPARE(row.ClientGroup, std::optional<std::string>(""));
    QCOMPARE(row.ToTerminalPath, std::optional<std::string>("/data/to/"));
    QCOMPARE(row.FromTerminalPath, std::optional<std::string>("/data/from/"));
    QCOMPARE(row.AppPath, std::optional<std::string>("/apps/app"));
    QCOMPARE(row.Status, std::optional<std::int32_t>(expected));
    QCOMPARE(row.Uploads, FullRow("dev1", 0).Uploads);
    // The edited row stays selected and the grid shows the new values.
    QCOMPARE(form->CurrentRow()->Id, id);
    QCOMPARE(form->CurrentRow()->ClientName, std::optional<std::string>("Scanner 1"));
    QVERIFY(dialogs.errors.isEmpty());
}

// With the edits queue empty the scripted dialog returns Cancel. The bad id reuses the values last
// shown, so only the id differs from the stored row.
void DeviceActionsTest::editCancelAndBadId() {
    ConsoleTestFolder folder;
    const std::int64_t id = folder.AddDevice(FullRow("dev1", 1));
    const std::int64_t freeId = folder.AddFreeRow();
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);

    // Cancel changes nothing.
    form->acEditClientExecute();
    QCOMPARE(folder.Row(id).ClientName, std::optional<std::string>("dev1 name"));

    // An id that cannot name a device folder is refused.
    EditClientValues values = dialogs.shownInEdit;
    values.clientId = QStringLiteral("../evil");
    dialogs.edits.push_back(values);
    form->acEditClientExecute();
    QCOMPARE(dialogs.errors.size(), 1);
    QCOMPARE(folder.Row(id).ClientId, std::optional<std::string>("dev1"));

    // A free row can be given a device id.
    form->SetCurrentRow(form->Model().RowOfId(freeId));
    EditClientValues fresh;
    fresh.clientId = QStringLiteral("dev2");
    dialogs.edits.push_back(fresh);
    form->acEditClientExecute();
    const DeviceRow row = folder.Row(freeId);
    QCOMPARE(row.ClientId, std::optional<std::string>("dev2"));
    QCOMPARE(row.Status, std::optional<std::int32_t>(0));
    QVERIFY(!row.AppPath);
}

// Tests the dialog on its own: the app path is read-only and disabled, Values returns what was
// typed, and OK is the default button.
void DeviceActionsTest::editDialogFields() {
    TEditClientForm dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Client (device)"));
    EditClientValues values;
    values.clientId = QStringLiteral("id");
    values.clientName = QStringLiteral("name");
    values.clientGroup = QStringLiteral("group");
    values.appPath = QStringLiteral("/apps/x");
    values.toTerminalPath = QStringLiteral("/to/");
    values.fromTerminalPath = QStringLiteral("/from/");
    values.reloadApp = true;
    dialog.SetValues(values);
    QVERIFY(dialog.eApp()->isReadOnly());
    QVERIFY(!dialog.eApp()->isEnabled());
    QVERIFY(dialog.eReloadApp()->isChecked());
    QVERIFY(!dialog.eReloadClient()->isChecked());
    dialog.eName()->setText(QStringLiteral("changed"));
    dialog.eReloadClient()->setChecked(true);
    const EditClientValues back = dialog.Values();
    QCOMPARE(back.clientName, QStringLiteral("changed"));
    QCOMPARE(back.toTerminalPath, QStringLiteral("/to/"));
    QVERIFY(back.reloadClient);
    QVERIFY(dialog.btnOk()->isDefault());

    // Long paths open at their start, each whole as its field's tooltip,
    // also after a change.
    values.appPath = "/var/lib/Kestrum/Ferrolink/Apps/" + QString(80, 'a') + "/app.kes";
    values.toTerminalPath = "/srv/exchange/to/" + QString(80, 't') + "/";
    values.fromTerminalPath = "/srv/exchange/from/" + QString(80, 'f') + "/";
    dialog.SetValues(values);
    // Shown so that the cursor position and tooltips are checked on a visible dialog; a cursor at
    // 0 means each long path opens at its start.
    dialog.show();
    for (auto [edit, path] : {std::pair{dialog.eApp(), values.appPath},
                              std::pair{dialog.eToTerminal(), values.toTerminalPath},
                              std::pair{dialog.eFromTerminal(), values.fromTerminalPath}}) {
        QCOMPARE(edit->text(), path);
        QCOMPARE(edit->cursorPosition(), 0);
        QCOMPARE(edit->toolTip(), path);
    }
    dialog.eToTerminal()->setText("/other/");
    QCOMPARE(dialog.eToTerminal()->toolTip(), QString("/other/"));
    dialog.hide();

    // OK and Cancel end the modal dialog with their results.
    EditClientValues shown = values;
    // A zero-delay timer fires inside the dialog's modal event loop, where activeModalWidget is
    // the open dialog.
    QTimer::singleShot(0, [] {
        auto* open = qobject_cast<TEditClientForm*>(QApplication::activeModalWidget());
        QVERIFY(open != nullptr);
        open->eGroup()->setText(QStringLiteral("g2"));
        open->btnOk()->click();
    });
    QVERIFY(ExecEditClientDialog(nullptr, shown, {}));
    QCOMPARE(shown.clientGroup, QStringLiteral("g2"));
    QTimer::singleShot(0, [] {
        auto* open = qobject_cast<TEditClientForm*>(QApplication::activeModalWidget());
        QVERIFY(open != nullptr);
        open->eGroup()->setText(QStringLiteral("g3"));
        open->btnCancel()->click();
    });
    // Cancel returns false and leaves the values unchanged, so the group stays "g2" although "g3"
    // was typed.
    QVERIFY(!ExecEditClientDialog(nullptr, shown, {}));
    QCOMPARE(shown.clientGroup, QStringLiteral("g2"));
}

// The real dialog over the main window: an id that cannot name a folder is
// refused while the dialog stays open with everything typed; the corrected
// id is then stored with the rest.
void DeviceActionsTest::editDialogRefusesBadIdAndStaysOpen() {
    // The default editClient replaces the scripted one so the real dialog runs; its own showError
    // is replaced inside the timer, so refusals are counted there and not in dialogs.errors.
    ConsoleTestFolder folder;
    const std::int64_t id = folder.AddDevice(FullRow("dev1", 0));
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->Dialogs().editClient = DefaultConsoleDialogs().editClient;
    QStringList refusals;
    bool stayedOpen = false;
    QString keptAfterRefusal;
    bool idFocused = false;
    QTimer::singleShot(0, [&] {
        auto* open = qobject_cast<TEditClientForm*>(QApplication::activeModalWidget());
        if (open == nullptr)
            return;
        open->showError = [&refusals](const QString& text) { refusals << text; };
        open->eId()->setText(QStringLiteral("../evil"));
        open->eName()->setText(QStringLiteral("Scanner 9"));
        open->eGroup()->setText(QStringLiteral("Dock"));
        open->eToTerminal()->setText(QStringLiteral("/to/9/"));
        open->eFromTerminal()->setText(QStringLiteral("/from/9/"));
        open->eReloadClient()->setChecked(true);
        open->btnOk()->click();
        // Read right after the first OK, before the id is corrected; the dialog must still be
        // visible and not accepted.
        stayedOpen = open->isVisible() && open->result() != QDialog::Accepted;
        const EditClientValues kept = open->Values();
        keptAfterRefusal =
            QStringList({kept.clientId, kept.clientName, kept.clientGroup, kept.toTerminalPath,
                         kept.fromTerminalPath, kept.reloadClient ? "reload" : "-"})
                .join('|');
        idFocused = open->focusWidget() == open->eId();
        open->eId()->setText(QStringLiteral("dev9"));
        open->btnOk()->click();
        // If the second OK did not close the dialog, reject ends its modal loop so the action
        // returns and the test does not hang.
        if (open->isVisible())
            open->reject();
    });
    form->acEditClientExecute();
    QVERIFY(stayedOpen);
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals[0].startsWith("Client id: \"../evil\" cannot name a device folder: ") &&
                 !refusals[0].contains("Refused name"),
             qPrintable(refusals[0]));
    QCOMPARE(keptAfterRefusal, QString("../evil|Scanner 9|Dock|/to/9/|/from/9/|reload"));
    QVERIFY(idFocused);
    const DeviceRow row = folder.Row(id);
    QCOMPARE(row.ClientId, std::optional<std::string>("dev9"));
    QCOMPARE(row.ClientName, std::optional<std::string>("Scanner 9"));
    QCOMPARE(row.ClientGroup, std::optional<std::string>("Dock"));
    QCOMPARE(row.ToTerminalPath, std::optional<std::string>("/to/9/"));
    QCOMPARE(row.FromTerminalPath, std::optional<std::string>("/from/9/"));
    // Stored status 0 with only reload client checked gives 2.
    QCOMPARE(row.Status, std::optional<std::int32_t>(2));
    QVERIFY(dialogs.errors.isEmpty());
}

// The answers 7, 6 and 12 are No, Yes and All in turn. The marker file and a log.txt placed
// directly in Clients must survive All, and the row count stays 4 because freed rows stay in the
// register.
void DeviceActionsTest::unregisterNoYesAll() {
    ConsoleTestFolder folder;
    const std::int64_t a = folder.AddDevice(FullRow("a", 1));
    const std::int64_t b = folder.AddDevice(FullRow("b", 2));
    const std::int64_t freeId = folder.AddFreeRow();
    const std::int64_t c = folder.AddDevice(FullRow("c", 0));
    folder.WriteLog("a", "2026-03-15 10:00:00: a\r\n");
    folder.WriteLog("b", "2026-03-15 10:00:00: b\r\n");
    WriteFile(folder.ClientsFolder() + "download-marker", "x");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->SetCurrentRow(form->Model().RowOfId(a));
    QVERIFY(!form->eClientLog()->toPlainText().isEmpty());

    // No leaves everything as it was.
    dialogs.answers = {7};
    form->acUnregisterClientExecute();
    QCOMPARE(dialogs.questions, QStringList{QStringLiteral("Unregister device?")});
    QVERIFY(!IsFree(folder.Row(a)));
    QVERIFY(IsRegularFile(folder.LogPath("a")));

    // Yes frees the selected row, keeps its Id and folder, deletes its log.
    dialogs.answers = {6};
    form->acUnregisterClientExecute();
    QVERIFY(IsFree(folder.Row(a)));
    QVERIFY(!IsRegularFile(folder.LogPath("a")));
    QVERIFY(IsFolder(folder.ClientsFolder() + "a"));
    QVERIFY(!IsFree(folder.Row(b)));
    QCOMPARE(form->CurrentRow()->Id, a);
    QCOMPARE(form->eClientLog()->toPlainText(), QString());

    // All frees every row without asking again, free rows included. A free
    // row names no device folder, so a file in Clients itself stays.
    WriteFile(folder.ClientsFolder() + "log.txt", "not a device log\r\n");
    form->SetCurrentRow(form->Model().RowOfId(b));
    dialogs.answers = {12};
    form->acUnregisterClientExecute();
    // Three questions in total show that All asked once and did not ask again for each row.
    QCOMPARE(dialogs.questions.size(), 3);
    for (std::int64_t id : {a, b, freeId, c})
        QVERIFY(IsFree(folder.Row(id)));
    QVERIFY(!IsRegularFile(folder.LogPath("b")));
    QVERIFY(IsRegularFile(folder.ClientsFolder() + "download-marker"));
    QVERIFY(IsRegularFile(folder.ClientsFolder() + "log.txt"));
    QCOMPARE(form->Model().rowCount(), 4);
    QVERIFY(dialogs.errors.isEmpty());
}

// Every action must return on a free row before asking or opening anything, though Yes answers are
// queued.
void DeviceActionsTest::actionsOnFreeRowDoNothing() {
    ConsoleTestFolder folder;
    folder.AddFreeRow();
    WriteFile(folder.ClientsFolder() + "log.txt", "stray\r\n");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    dialogs.answers = {6, 6, 6};
    form->acUnregisterClientExecute();
    form->acClearLogExecute();
    form->acResetExecute();
    form->acOpenFolderExecute();
    form->acOpenToTerminalFolderExecute();
    form->acOpenFromTerminalFolderExecute();
    QVERIFY(dialogs.questions.isEmpty());
    QVERIFY(dialogs.openedFolders.isEmpty());
    QVERIFY(dialogs.infos.isEmpty());
    QVERIFY(IsRegularFile(folder.ClientsFolder() + "log.txt"));
    // No free row shows the stray log of the Clients folder.
    QCOMPARE(form->eClientLog()->toPlainText(), QString());
}

// No keeps the log, Yes deletes it and empties the shown log; for a device without a log, Yes
// changes nothing and reports no error.
void DeviceActionsTest::clearLog() {
    ConsoleTestFolder folder;
    const std::int64_t a = folder.AddDevice("a");
    const std::int64_t b = folder.AddDevice("b");
    folder.WriteLog("a", "2026-03-15 10:00:00: hello\r\n");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->SetCurrentRow(form->Model().RowOfId(a));

    dialogs.answers = {7};
    form->acClearLogExecute();
    QVERIFY(IsRegularFile(folder.LogPath("a")));

    dialogs.answers = {6};
    form->acClearLogExecute();
    QCOMPARE(dialogs.questions.last(), QStringLiteral("Clear log?"));
    QVERIFY(!IsRegularFile(folder.LogPath("a")));
    QCOMPARE(form->eClientLog()->toPlainText(), QString());
    QCOMPARE(form->CurrentRow()->Id, a);

    // Without a log nothing changes.
    form->SetCurrentRow(form->Model().RowOfId(b));
    dialogs.answers = {6};
    form->acClearLogExecute();
    QVERIFY(!IsRegularFile(folder.LogPath("b")));
    QVERIFY(dialogs.errors.isEmpty());
}

// The code page is set in the settings file before the form starts; the existing line's non-ASCII
// byte must remain unchanged when the new line is appended after it.
void DeviceActionsTest::resetUploads() {
    ConsoleTestFolder folder;
    IniWriteString(folder.SettingsFile(), "Settings", "CodePage", "windows-1250");
    const std::int64_t id = folder.AddDevice(FullRow("dev1", 0));
    folder.WriteLog("dev1", "2026-03-15 10:00:00: \x8a\r\n");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->SetCurrentRow(form->Model().RowOfId(id));

    dialogs.answers = {7};
    form->acResetExecute();
    QCOMPARE(folder.Row(id).Uploads, FullRow("dev1", 0).Uploads);

    dialogs.answers = {6};
    form->acResetExecute();
    QCOMPARE(dialogs.questions.last(), QStringLiteral("Reset client uploads?"));
    QVERIFY(!folder.Row(id).Uploads);
    QCOMPARE(ReadAll(folder.LogPath("dev1")),
             std::string("2026-03-15 10:00:00: \x8a\r\n2026-03-15 10:20:30: Reset uploads\r\n"));
    QVERIFY(form->eClientLog()->toPlainText().endsWith(
        QStringLiteral("2026-03-15 10:20:30: Reset uploads")));
    QVERIFY(dialogs.errors.isEmpty());
}

// With the device folder removed, the log line cannot be written, so the reset reports one error,
// keeps the uploads and does not create the folder.
void DeviceActionsTest::resetWithoutDeviceFolderKeepsUploads() {
    ConsoleTestFolder folder;
    const std::int64_t id = folder.AddDevice(FullRow("dev1", 0));
    std::filesystem::remove_all(folder.ClientsFolder() + "dev1");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->SetCurrentRow(form->Model().RowOfId(id));
    dialogs.answers = {6};
    form->acResetExecute();
    QCOMPARE(dialogs.errors.size(), 1);
    QCOMPARE(folder.Row(id).Uploads, FullRow("dev1", 0).Uploads);
    QVERIFY(!IsFolder(folder.ClientsFolder() + "dev1"));
}

// The device folder keeps the case of the id "Dev1"; a to terminal path without a trailing slash
// is opened with one, and an empty from terminal path only shows a notice.
void DeviceActionsTest::openFolders() {
    ConsoleTestFolder folder;
    const std::string to = folder.Root() + "/To Terminal";
    std::filesystem::create_directories(to);
    DeviceRow row = FullRow("Dev1", 0);
    row.ToTerminalPath = to;
    row.FromTerminalPath = "";
    const std::int64_t id = folder.AddDevice(row);
    DeviceRow windowsStyle = FullRow("dev2", 0);
    windowsStyle.ToTerminalPath = folder.Root() + "\\to terminal\\";
    windowsStyle.FromTerminalPath = folder.Root() + "/missing/";
    const std::int64_t id2 = folder.AddDevice(windowsStyle);
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->SetCurrentRow(form->Model().RowOfId(id));

    form->acOpenFolderExecute();
    form->acOpenToTerminalFolderExecute();
    QCOMPARE(dialogs.openedFolders,
             (QStringList{QString::fromStdString(folder.ClientsFolder() + "Dev1/"),
                          QString::fromStdString(to + "/")}));
    // An empty path opens nothing and says so.
    form->acOpenFromTerminalFolderExecute();
    QCOMPARE(dialogs.openedFolders.size(), 2);
    QCOMPARE(dialogs.infos,
             QStringList{QStringLiteral("No from terminal folder is set for this device.")});

    // Backslashes delimit folders and names match ignoring case; a missing
    // folder is an error.
    form->SetCurrentRow(form->Model().RowOfId(id2));
    form->acOpenToTerminalFolderExecute();
    QCOMPARE(dialogs.openedFolders.last(), QString::fromStdString(to + "/"));
    form->acOpenFromTerminalFolderExecute();
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(dialogs.errors[0].contains(QStringLiteral("missing")));

    // A desktop that cannot open the folder is reported.
    dialogs.openResult = false;
    form->acOpenToTerminalFolderExecute();
    QCOMPARE(dialogs.errors.size(), 2);
}

QTEST_MAIN(DeviceActionsTest)
#include "device_actions_test.moc"

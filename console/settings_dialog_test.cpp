// The settings dialog over a real settings file and device register, and
// its per-message folder grid.
#include "console/console_routines.h"
#include "console/console_test_support.h"
#include "console/ds_string_grid.h"
#include "console/main_window.h"
#include "console/settings_dialog.h"
#include "shared/ini/ini_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace ferro;

namespace {

// The timer is stopped so no periodic refresh changes the banner during a test; errors the form
// shows are collected in dialogs.errors.
std::unique_ptr<TFerrolinkConsoleForm> MakeForm(ScriptedDialogs& dialogs) {
    auto form = std::make_unique<TFerrolinkConsoleForm>(SystemClock::Instance());
    form->Timer1()->stop();
    dialogs.InstallInto(*form);
    return form;
}

// Runs the settings action; `edit` changes the dialog before OK. Returns
// whether the dialog was confirmed.
bool RunSettings(TFerrolinkConsoleForm& form, const std::function<void(TSettingsForm&)>& edit) {
    bool accepted = false;
    // Replaces the modal run: the callback edits the dialog, presses OK through btnOkClick and
    // returns Accepted only when that returned true, so acSettingsExecute sees the outcome a real
    // click would give.
    form.Dialogs().execDialog = [&](QDialog& dialog) {
        auto& settings = dynamic_cast<TSettingsForm&>(dialog);
        edit(settings);
        accepted = settings.btnOkClick();
        return accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    form.acSettingsExecute();
    return accepted;
}

// A hidden action label adds an empty string, so the text still ends in " | ".
QString Banner(const TFerrolinkConsoleForm& form) {
    return form.lblInfo()->text() + " | " +
           (form.lblAction()->isHidden() ? QString() : form.lblAction()->text());
}

std::string ConfigFile(const ConsoleTestFolder& folder) {
    return folder.DataFolder() + "client_config.csv";
}

// Each row becomes "a|b|c", so an empty row reads "||".
QStringList Rows(const TdsStringGrid& grid) {
    QStringList rows;
    for (int row = 0; row < grid.rowCount(); ++row)
        rows << grid.Cell(row, 0) + "|" + grid.Cell(row, 1) + "|" + grid.Cell(row, 2);
    return rows;
}

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void readsValuesAndDefaults();
    void confirmWritesEveryKeyInOrder();
    void restartBannerOnlyForStartSettings();
    void wrongValuesSaveNothing_data();
    void wrongValuesSaveNothing();
    void reloadBoxesUpdateEveryRow();
    void clientConfigRoundTrip();
    void okKeepsTheOpenCellEditor_data();
    void okKeepsTheOpenCellEditor();
    void gridRowOperations();
    void ellipsisButtonPicksFolder();
    void pickListEditor();
    void columnWidthsInConsoleIni();
};

void SettingsDialogTest::readsValuesAndDefaults() {
    // The first run has no settings file, so every field shows the ServerSettings defaults and the
    // Apps folder follows the data folder.
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    RunSettings(*form, [&](TSettingsForm& settings) {
        QCOMPARE(settings.windowTitle(), QString("Settings"));
        QCOMPARE(settings.size(), QSize(872, 422));
        QCOMPARE(settings.PageControl1->tabText(0), QString("Server"));
        QCOMPARE(settings.PageControl1->tabText(1), QString("Client config"));
        QCOMPARE(settings.ePort->text(), QString("8060"));
        QCOMPARE(settings.ePassword->text(), QString("pelux407"));
        QCOMPARE(settings.ePacketSize->text(), QString("4"));
        QCOMPARE(settings.eHistory->text(), QString("7"));
        QVERIFY(!settings.cbAutoRegister->isChecked());
        QVERIFY(!settings.cbFullUpload->isChecked());
        QCOMPARE(settings.eApp->text(), QString::fromStdString(folder.DataFolder() + "Apps/"));
        // The password is masked until the administrator asks to see it.
        QCOMPARE(settings.ePassword->echoMode(), QLineEdit::Password);
        settings.cbShowPassword->setChecked(true);
        QCOMPARE(settings.ePassword->echoMode(), QLineEdit::Normal);
        settings.cbShowPassword->setChecked(false);
        QCOMPARE(settings.ePassword->echoMode(), QLineEdit::Password);
    });

    // "9001x" shows that the port is read by its leading digits (9001); 257 shows that a nonzero
    // value other than 1 still reads as checked.
    WriteFile(folder.SettingsFile(), "[Settings]\r\nPort=9001x\r\nPassword=key\r\nChunkSize=2\r\n"
                                     "History=30\r\nAutoRegister=257\r\nFullUpload=1\r\n"
                                     "AppsFolder=/srv/apps/\r\n");
    RunSettings(*form, [&](TSettingsForm& settings) {
        QCOMPARE(settings.ePort->text(), QString("9001"));
        QCOMPARE(settings.ePassword->text(), QString("key"));
        QCOMPARE(settings.ePacketSize->text(), QString("2"));
        QCOMPARE(settings.eHistory->text(), QString("30"));
        QVERIFY(settings.cbAutoRegister->isChecked());
        QVERIFY(settings.cbFullUpload->isChecked());
        QCOMPARE(settings.eApp->text(), QString("/srv/apps/"));
    });
}

void SettingsDialogTest::confirmWritesEveryKeyInOrder() {
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    // DateTimeFormat is a key the dialog does not edit; it stays first, the seven edited keys
    // follow in a fixed order, and a blank line ends the file.
    WriteFile(folder.SettingsFile(), "[Settings]\r\nDateTimeFormat=yyyy\r\n");
    QVERIFY(RunSettings(*form, [](TSettingsForm&) {}));
    QCOMPARE(QString::fromStdString(ReadAll(folder.SettingsFile())),
             QString::fromStdString("[Settings]\r\nDateTimeFormat=yyyy\r\nPort=8060\r\n"
                                    "Password=pelux407\r\nChunkSize=4\r\nHistory=7\r\n"
                                    "AutoRegister=0\r\nFullUpload=0\r\nAppsFolder=" +
                                    folder.DataFolder() + "Apps/\r\n\r\n"));
    // The table: one empty row.
    QCOMPARE(ReadAll(ConfigFile(folder)), std::string(";;\r\n"));
    // Nothing that the server reads at start changed: the service state.
    QCOMPARE(Banner(*form), QString("Server not found. | Install and run the server"));
    QCOMPARE(dialogs.errors, QStringList());
}

void SettingsDialogTest::restartBannerOnlyForStartSettings() {
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    // Password and AutoRegister are saved, yet the banner stays on the service state: they are not
    // among the values the server reads at start.
    QVERIFY(RunSettings(*form, [](TSettingsForm& settings) {
        settings.ePassword->setText("other key");
        settings.cbAutoRegister->setChecked(true);
    }));
    QCOMPARE(Banner(*form), QString("Server not found. | Install and run the server"));
    QCOMPARE(IniReadString(folder.SettingsFile(), "Settings", "Password", ""),
             std::string("other key"));
    QVERIFY(IniReadBool(folder.SettingsFile(), "Settings", "AutoRegister", false));

    // Each of the three fields is raised by one on a run of its own, and ShowServerStatus first
    // puts the banner back to the service state, so every field on its own must bring up the
    // restart request.
    const char* const fields[] = {"ePort", "ePacketSize", "eHistory"};
    for (const char* field : fields) {
        form->ShowServerStatus();
        QVERIFY(RunSettings(*form, [field](TSettingsForm& settings) {
            auto* edit = settings.findChild<QLineEdit*>(field);
            edit->setText(QString::number(edit->text().toInt() + 1));
        }));
        QCOMPARE(Banner(*form),
                 QString("Configuration has changed, restart server for changes to take "
                         "effect. | Restart server"));
    }
    // After the three runs: 8060 + 1 = 8061, 4 + 1 = 5, 7 + 1 = 8.
    QCOMPARE(IniReadInteger(folder.SettingsFile(), "Settings", "Port", 0), 8061);
    QCOMPARE(IniReadInteger(folder.SettingsFile(), "Settings", "ChunkSize", 0), 5);
    QCOMPARE(IniReadInteger(folder.SettingsFile(), "Settings", "History", 0), 8);
}

void SettingsDialogTest::wrongValuesSaveNothing_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // Each row sets one field to a bad value; for "grid" the value goes into the second table row,
    // column 1, which the message calls row 2 (counted from one) and "To terminal".
    QTest::newRow("port") << "ePort"
                          << "80a"
                          << "The port must be a whole number from 1 to 65535.";
    // Digits only, but above 65535.
    QTest::newRow("port range") << "ePort"
                                << "70000"
                                << "The port must be a whole number from 1 to 65535.";
    // An empty field fails as well as a non-numeric one.
    QTest::newRow("packet size")
        << "ePacketSize"
        << ""
        << "The packet size must be a whole number of megabytes from 1 to 2047.";
    QTest::newRow("history") << "eHistory"
                             << "1.5"
                             << "The number of days to keep history must be a whole number "
                                "from 0 to 100000.";
    QTest::newRow("password") << "ePassword"
                              << "a\nb"
                              << "The password cannot be stored in the settings file: it must "
                                 "not contain line breaks.";
    QTest::newRow("apps path") << "eApp"
                               << "/srv\r\n/apps"
                               << "The apps path cannot be stored in the settings file: it must "
                                  "not contain line breaks.";
    QTest::newRow("semicolon in the table")
        << "grid"
        << "a;b"
        << "Client config, row 2, column \"To terminal\": the text cannot "
           "contain \";\".";
    // The table is stored in windows-1250, so text it cannot encode fails before anything is
    // written.
    QTest::newRow("outside the code page")
        << "grid"
        << "日本"
        << "Client config, row 2, column \"To terminal\": the text has "
           "characters that the code page windows-1250 cannot hold.";
}

void SettingsDialogTest::wrongValuesSaveNothing() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    const std::string settings = "[Settings]\r\nPort=8060\r\n";
    const std::string table = "old;/to;/from\r\n";
    WriteFile(folder.SettingsFile(), settings);
    WriteFile(ConfigFile(folder), table);
    bool stayedOpen = false;
    const bool accepted = RunSettings(*form, [&](TSettingsForm& dialog) {
        // A valid password and a valid first cell are changed too, so the test shows that nothing
        // at all is written when another value fails.
        dialog.ePassword->setText("changed");
        dialog.eClientConfig->SetCell(0, 0, "new");
        if (field == "grid") {
            dialog.eClientConfig->setRowCount(2);
            dialog.eClientConfig->SetCell(1, 1, value);
        } else {
            dialog.findChild<QLineEdit*>(field)->setText(value);
        }
        // A second OK inside the callback must also fail and leave the result unset; RunSettings
        // then calls btnOkClick once more, gets false and rejects.
        stayedOpen = !dialog.btnOkClick() && dialog.result() != QDialog::Accepted;
    });
    QVERIFY(!accepted);
    QVERIFY(stayedOpen);
    QCOMPARE(dialogs.errors.value(0), message);
    // Both files stay byte for byte as they were.
    QCOMPARE(ReadAll(folder.SettingsFile()), settings);
    QCOMPARE(ReadAll(ConfigFile(folder)), table);
}

void SettingsDialogTest::reloadBoxesUpdateEveryRow() {
    ConsoleTestFolder folder;
    const std::int64_t device = folder.AddDevice("dev1");
    const std::int64_t freeRow = folder.AddFreeRow();
    DeviceRow row = folder.Row(device);
    // The device starts with status 2, so each run shows how the status is set.
    row.Status = 2;
    folder.Update(row, {DeviceField::Status});
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    QVERIFY(
        RunSettings(*form, [](TSettingsForm& settings) { settings.eReloadApp->setChecked(true); }));
    // The status is replaced, not combined: from 2, the app box alone gives 1, and the free row is
    // updated too.
    QCOMPARE(folder.Row(device).Status, std::optional<std::int32_t>(1));
    QCOMPARE(folder.Row(freeRow).Status, std::optional<std::int32_t>(1));
    QVERIFY(RunSettings(*form, [](TSettingsForm& settings) {
        settings.eReloadApp->setChecked(true);
        settings.eReloadClient->setChecked(true);
    }));
    // Both boxes give 3.
    QCOMPARE(folder.Row(device).Status, std::optional<std::int32_t>(3));
    QCOMPARE(folder.Row(freeRow).Status, std::optional<std::int32_t>(3));
    QVERIFY(RunSettings(*form,
                        [](TSettingsForm& settings) { settings.eReloadClient->setChecked(true); }));
    // The client box alone gives 2; the free row is not checked here.
    QCOMPARE(folder.Row(device).Status, std::optional<std::int32_t>(2));
    // Neither: nothing changes.
    QVERIFY(RunSettings(*form, [](TSettingsForm&) {}));
    QCOMPARE(folder.Row(device).Status, std::optional<std::int32_t>(2));
    QCOMPARE(dialogs.errors, QStringList());
}

void SettingsDialogTest::clientConfigRoundTrip() {
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    // ANSI (windows-1250: "č" is 0xE8), a two-field line, a fourth field,
    // an empty line, LF and CR LF line breaks.
    WriteFile(ConfigFile(folder), "inbound;/to/in;/from/in\r\n"
                                  "pick;/to/p\xE8\n"
                                  ";;\r\n"
                                  "x;a;b;dropped\r\n");
    // On load the bytes are decoded from windows-1250, a missing third field shows as empty and a
    // fourth field is dropped.
    QVERIFY(RunSettings(*form, [](TSettingsForm& settings) {
        QCOMPARE(Rows(*settings.eClientConfig),
                 QStringList({"inbound|/to/in|/from/in", "pick|/to/pč|", "||", "x|a|b"}));
        QCOMPARE(settings.eClientConfig->horizontalHeaderItem(0)->text(), QString("Msg"));
        QCOMPARE(settings.eClientConfig->horizontalHeaderItem(1)->text(), QString("To terminal"));
        QCOMPARE(settings.eClientConfig->horizontalHeaderItem(2)->text(), QString("From terminal"));
    }));
    // On write every line has exactly three fields and ends in CR LF, including the one that was
    // read with LF only.
    QCOMPARE(ReadAll(ConfigFile(folder)), std::string("inbound;/to/in;/from/in\r\n"
                                                      "pick;/to/p\xE8;\r\n"
                                                      ";;\r\n"
                                                      "x;a;b\r\n"));
}

void SettingsDialogTest::okKeepsTheOpenCellEditor_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("message") << 0;
    // Columns 1 and 2 open an editor with an ellipsis button; column 0 opens a plain one.
    QTest::newRow("to terminal, with its ellipsis button") << 1;
    QTest::newRow("from terminal, with its ellipsis button") << 2;
}

// The administrator types into a cell and clicks OK while the cell's editor
// is still open; the table on disk holds what was typed.
void SettingsDialogTest::okKeepsTheOpenCellEditor() {
    QFETCH(int, column);
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    auto form = MakeForm(dialogs);
    WriteFile(ConfigFile(folder), "inbound;/to/in;/from/in\r\n");
    int result = -1;
    form->Dialogs().execDialog = [&](QDialog& dialog) {
        auto& settings = dynamic_cast<TSettingsForm&>(dialog);
        // The dialog is really shown and must become active within 60 s, because the editor has to
        // take keyboard focus; when it does not, Rejected is returned and the comparison of result
        // fails.
        settings.show();
        settings.activateWindow();
        if (!QTest::qWaitForWindowActive(&settings, 60000))
            return int(QDialog::Rejected);
        settings.PageControl1->setCurrentIndex(1);
        TdsStringGrid& grid = *settings.eClientConfig;
        grid.setCurrentCell(0, column);
        grid.edit(grid.model()->index(0, column));
        // The focus widget is the cell's open editor; it is a QLineEdit for every column,
        // including those with an ellipsis button.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (editor == nullptr)
            return int(QDialog::Rejected);
        editor->selectAll();
        QTest::keyClicks(editor, "typed");
        // A real mouse click on OK with the editor still open; the file must then hold "typed", so
        // OK takes the editor's text into the table before writing it.
        QTest::mouseClick(settings.btnOk, Qt::LeftButton);
        result = settings.result();
        return result;
    };
    form->acSettingsExecute();
    QCOMPARE(result, int(QDialog::Accepted));
    QStringList cells = {"inbound", "/to/in", "/from/in"};
    // The expected line is the original one with the edited column replaced.
    cells[column] = "typed";
    QCOMPARE(QString::fromStdString(ReadAll(ConfigFile(folder))),
             cells.join(';') + QStringLiteral("\r\n"));
    QVERIFY(dialogs.errors.isEmpty());
}

void SettingsDialogTest::gridRowOperations() {
    TdsStringGrid grid;
    grid.setColumnCount(3);
    grid.setRowCount(1);
    // AutoAdd is what lets Down past the last row add a row further on.
    grid.AutoAdd = true;
    grid.SetCell(0, 0, "only");
    grid.setCurrentCell(0, 0);
    // The only row is emptied, not deleted.
    grid.MyDeleteRow(0);
    QCOMPARE(Rows(grid), QStringList({"||"}));

    grid.SetCell(0, 0, "a");
    grid.setRowCount(3);
    grid.SetCell(1, 0, "b");
    grid.SetCell(2, 0, "c");
    grid.setCurrentCell(2, 1);
    // The current row stays at index 2, which after the insert holds "b", not "c".
    grid.MyInsertRow(1);
    QCOMPARE(Rows(grid), QStringList({"a||", "||", "b||", "c||"}));
    QCOMPARE(grid.currentRow(), 2);
    // A negative index inserts at the top, giving "", a, "", b, c.
    grid.MyInsertRow(-5);
    QCOMPARE(Rows(grid).first(), QString("||"));
    grid.MyDeleteRow(0);
    // After row 0 is deleted the empty row sits at index 1, so this removes it.
    grid.MyDeleteRow(1);
    QCOMPARE(Rows(grid), QStringList({"a||", "b||", "c||"}));
    QCOMPARE(grid.currentRow(), 1);
    // The row at 0 is taken out and put at 2, the rows between moving up.
    grid.MyMoveRow(0, 2);
    QCOMPARE(Rows(grid), QStringList({"b||", "c||", "a||"}));
    grid.MyMoveRow(2, 0);
    QCOMPARE(Rows(grid), QStringList({"a||", "b||", "c||"}));

    // Ctrl+Delete deletes the current row.
    grid.setCurrentCell(1, 0);
    // Removes "b"; the current row index stays 1, which now holds "c".
    QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(Rows(grid), QStringList({"a||", "c||"}));
    QCOMPARE(grid.currentRow(), 1);

    // Down from the filled last row adds a row; going up again drops it
    // while it is empty.
    QTest::keyClick(&grid, Qt::Key_Down);
    QCOMPARE(grid.rowCount(), 3);
    QCOMPARE(grid.currentRow(), 2);
    QTest::keyClick(&grid, Qt::Key_Down); // the new row is empty: no more rows
    QCOMPARE(grid.rowCount(), 3);
    QTest::keyClick(&grid, Qt::Key_Up);
    // Going up from the empty added row removes it and the current row returns to 1.
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(grid.currentRow(), 1);
    // Without AutoAdd, Down stays on the last row.
    grid.AutoAdd = false;
    QTest::keyClick(&grid, Qt::Key_Down);
    QCOMPARE(grid.rowCount(), 2);
}

void SettingsDialogTest::ellipsisButtonPicksFolder() {
    ConsoleTestFolder folder;
    TSettingsForm settings(nullptr, folder.SettingsFile());
    settings.FormShow();
    QStringList asked;
    // The picker records the folder it is asked to start at and returns a fixed one.
    settings.pickFolder = [&asked](QWidget*, const QString& start) {
        asked << start;
        return QString("/picked/folder");
    };
    TdsStringGrid& grid = *settings.eClientConfig;
    QCOMPARE(grid.GetEditStyle(0), esSimple);
    QCOMPARE(grid.GetEditStyle(1), esEllipsis);
    QCOMPARE(grid.GetEditStyle(2), esEllipsis);
    settings.show();
    grid.SetCell(0, 1, "/start");
    grid.setCurrentCell(0, 1);
    grid.edit(grid.model()->index(0, 1));
    // The editor of an ellipsis column has a child tool button named "EditButton"; its click asks
    // pickFolder, starting at the cell's current text.
    auto* button = grid.findChild<QToolButton*>("EditButton");
    QVERIFY(button != nullptr);
    button->click();
    QCOMPARE(asked, QStringList{"/start"});
    grid.setCurrentCell(0, 0); // leaves the editor, which keeps its text
    QCOMPARE(grid.Cell(0, 1), QString("/picked/folder"));

    // The apps path gets a trailing delimiter.
    settings.btnBrowse->click();
    QCOMPARE(settings.eApp->text(), QString("/picked/folder/"));
}

void SettingsDialogTest::pickListEditor() {
    TdsStringGrid grid;
    grid.setColumnCount(2);
    grid.setRowCount(1);
    QList<int> asked;
    // The edit style is chosen per column through OnGetEditStyle; only column 1 gets a pick list.
    grid.OnGetEditStyle = [](TdsStringGrid&, int column, TEditStyle& style) {
        style = column == 1 ? esPickList : esSimple;
    };
    // The list is requested once, for column 1 only, when its editor opens, and it arrives empty,
    // so the handler fills it from scratch.
    grid.OnGetPickList = [&asked](TdsStringGrid&, int column, QStringList& items) {
        asked << column;
        QVERIFY(items.isEmpty());
        items << "first"
              << "second";
    };
    grid.show();
    grid.setCurrentCell(0, 1);
    grid.edit(grid.model()->index(0, 1));
    auto* combo = grid.findChild<QComboBox*>();
    QVERIFY(combo != nullptr);
    QCOMPARE(asked, QList<int>{1});
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->maxVisibleItems(), 8);
    combo->setCurrentIndex(1);
    // Leaving the cell stores the chosen item's text in the cell.
    grid.setCurrentCell(0, 0);
    QCOMPARE(grid.Cell(0, 1), QString("second"));
}

void SettingsDialogTest::columnWidthsInConsoleIni() {
    ConsoleTestFolder folder;
    // Column widths are kept in the console INI under section ClientConfig, not in the settings
    // file.
    const QString consoleIni = GetConsoleIniName("Kestrum\\Ferrolink");
    {
        TSettingsForm settings(nullptr, folder.SettingsFile());
        settings.FormShow();
        // The defaults are 100, 350 and 350.
        QCOMPARE(settings.eClientConfig->columnWidth(0), 100);
        QCOMPARE(settings.eClientConfig->columnWidth(1), 350);
        QCOMPARE(settings.eClientConfig->columnWidth(2), 350);
        settings.eClientConfig->setColumnWidth(1, 222);
        // Cancelling still saves the widths: the changed one (222) and the unchanged Msg width
        // (100).
        settings.reject();
    }
    QCOMPARE(IniReadInteger(consoleIni, "ClientConfig", "ToTerminal", 0), 222);
    QCOMPARE(IniReadInteger(consoleIni, "ClientConfig", "Msg", 0), 100);
    TSettingsForm settings(nullptr, folder.SettingsFile());
    settings.FormShow();
    // A new dialog reads the saved width back in FormShow.
    QCOMPARE(settings.eClientConfig->columnWidth(1), 222);
}

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"

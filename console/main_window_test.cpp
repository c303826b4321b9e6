/*
 * Qt Test checks of the console main window, each run against a fresh ConsoleTestFolder whose
 * device register the test seeds before the window is built. Every test creates the form through
 * MakeForm with a fixed TestClock and ScriptedDialogs. It then inspects the grid model, header,
 * log pane, banner or saved settings through the form's accessors. Because MakeForm stops Timer1,
 * a refresh only happens when a test calls Timer1Timer itself, so register changes show up at
 * exactly the points the test chooses. Error reports land in dialogs.errors instead of message
 * boxes, which lets a test count them.
 */
#include "console/console_test_support.h"
#include "console/ext_controls.h"
#include "console/main_window.h"
#include "shared/ini/ini_file.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <filesystem>

using namespace ferro;

namespace {

// 2026-03-15 10:00 local; rows older than 2026-01-14 00:00:00 are red.
const TDateTime kNow = EncodeDateTime(2026, 3, 15, 10, 0, 0);

// The dialogs are installed before FormShow runs, so anything the first load reports already goes
// to the scripted list that the tests check.
std::unique_ptr<TFerrolinkConsoleForm> MakeForm(const Clock& clock, ScriptedDialogs& dialogs) {
    // The clock is handed to the form, so age-based colouring compares against the fixed test time
    // rather than the wall clock.
    auto form = std::make_unique<TFerrolinkConsoleForm>(clock);
    // With the timer stopped, nothing refreshes behind the test's back; each refresh step is an
    // explicit Timer1Timer call.
    form->Timer1()->stop();
    dialogs.InstallInto(*form);
    form->FormShow();
    return form;
}

// Returns the display text of one column for every model row, in the model's current row order, so
// comparing it with a list checks both contents and sort order.
QStringList Column(const TFerrolinkConsoleForm& form, int column) {
    QStringList texts;
    const DeviceGridModel& model = form.Model();
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row, column)).toString();
    return texts;
}

} // namespace

// Each slot builds its own folder, clock and form, so the slots do not depend on one another or on
// the order they run in.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void windowToolbarAndColumns();
    void statusTextsIconsAndColours();
    void sortRuleWithEmptyAndNullValues();
    void selectionKeptAcrossRefresh();
    void logPane();
    void columnWidthsPlacementAndLogHeight();
    void defaultWidthsShowEveryTitle();
    void everyColumnFitsBesideTheScrollBar();
    void missingRegisterShowsErrorAndRecovers();
    void banner();
    void findInTheGrid();
};

// Checks the fixed window title, object name, default size, the ten second refresh interval, the
// tool bar layout and the column titles of a form with an empty register.
void MainWindowTest::windowToolbarAndColumns() {
    ConsoleTestFolder folder;
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    QCOMPARE(form->windowTitle(), QStringLiteral("Ferrolink Console"));
    QCOMPARE(form->objectName(), QStringLiteral("FerrolinkConsoleForm"));
    QCOMPARE(form->size(), QSize(1126, 652));
    QCOMPARE(form->Timer1()->interval(), 10000);

    // Tool bar in order, separators included, every button with a picture.
    QStringList names;
    // Separators are recorded as "|" so the single list comparison also checks how the buttons are
    // grouped.
    for (QAction* action : form->ToolBar1()->actions()) {
        if (action->isSeparator()) {
            names << QStringLiteral("|");
            continue;
        }
        names << action->objectName();
        // Tool tips must equal the action text, and the icon check names the failing action in its
        // message.
        QCOMPARE(action->toolTip(), action->text());
        QVERIFY2(!action->icon().isNull(), qPrintable(action->objectName()));
    }
    QCOMPARE(names, (QStringList{"acSettings", "acManageClients", "|", "acEditClient",
                                 "acUnregisterClient", "|", "acOpenFolder",
                                 "acOpenToTerminalFolder", "acOpenFromTerminalFolder", "|",
                                 "acReset", "acClearLog", "|", "acInfo"}));
    QCOMPARE(form->Action("acReset")->text(), QStringLiteral("Reset client uploads"));
    QCOMPARE(form->Action("acOpenFromTerminalFolder")->text(),
             QStringLiteral("Open from terminal folder"));

    QStringList titles;
    for (int column = 0; column < form->Model().columnCount(); ++column)
        titles << form->Model().headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Client id", "Platform", "Client name", "Group", "Version",
                                  "Last contact", "App path", "To terminal path",
                                  "From terminal path", "Client message", "Status"}));
    // No service is installed under the test's service root.
    QVERIFY(!form->pInfo()->isHidden());
    QCOMPARE(form->lblInfo()->text(), QString("Server not found."));
    QVERIFY(dialogs.errors.isEmpty());
    // The folders of the data folder exist after the start.
    for (const char* sub : {"Uploads", "Clients", "Apps"})
        QVERIFY(IsFolder(folder.DataFolder() + sub));
}

// Seven devices cover the Status and age rules: Status 1 gives "Pending (app)", 2 "Pending
// (client)", 3 both, 4 "Pending ()", and 0 or unset gives "ok". A row one second older than the
// red cutoff turns red, one exactly at the cutoff does not, and an empty last contact is never
// red.
void MainWindowTest::statusTextsIconsAndColours() {
    ConsoleTestFolder folder;
    struct Case {
        const char* clientId;
        const char* clientType;
        std::optional<std::int32_t> status;
        const char* lastContact;
        const char* statusText;
        int icon;
        bool red;
    };
    const Case cases[] = {
        {"d0", "android", 0, "2026-03-15 09:00:00", "ok", 1, false},
        {"d1", "iOS", std::nullopt, "2026-01-14 00:00:00", "ok", 2, false},
        {"d2", "WP", 3, "2026-01-13 23:59:59", "Pending (app, client)", 3, true},
        {"d3", "win", 2, "2025-12-01 12:00:00", "Pending (client)", 4, true},
        {"d4", "CE", 4, "", "Pending ()", 5, false},
        {"d5", "Android", 1, "", "Pending (app)", 0, false},
        {"", "", std::nullopt, "", "", -1, false},
    };
    for (const Case& c : cases) {
        DeviceRow row;
        // An empty string in the table means the field is left unset, not stored as an empty
        // string.
        if (*c.clientId != '\0') {
            row.ClientId = c.clientId;
            row.ClientName = std::string("n") + c.clientId;
        }
        if (*c.clientType != '\0')
            row.ClientType = c.clientType;
        row.Status = c.status;
        if (*c.lastContact != '\0')
            row.LastContact = c.lastContact;
        folder.AddDevice(row);
    }
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    const DeviceGridModel& model = form->Model();
    QCOMPARE(model.rowCount(), 7);
    // The test relies on the register giving the seven devices ids 1 to 7 in the order they were
    // added.
    for (int i = 0; i < 7; ++i) {
        const Case& c = cases[i];
        const int row = model.RowOfId(i + 1);
        QVERIFY(row >= 0);
        QCOMPARE(model.data(model.index(row, kStatusColumn)).toString(),
                 QString::fromLatin1(c.statusText));
        QCOMPARE(PlatformImageIndex(model.Rows()[static_cast<std::size_t>(row)].ClientType),
                 c.icon);
        // A platform with no image index (-1, as for the empty type) must have no decoration icon,
        // and every other row must have one.
        QCOMPARE(model.data(model.index(row, kPlatformColumn), Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull(),
                 c.icon < 0);
        // Red applies to every column of a late row and to no column of any other row.
        for (int column = 0; column < model.columnCount(); ++column) {
            const QVariant colour = model.data(model.index(row, column), Qt::ForegroundRole);
            QCOMPARE(colour.isValid() && colour.value<QBrush>().color() == Qt::red, c.red);
        }
        const QVariant align = model.data(model.index(row, kStatusColumn), Qt::TextAlignmentRole);
        QVERIFY(align.value<Qt::Alignment>() & Qt::AlignLeft);
    }
    // Tooltips: the cell's field text, none for an empty cell; titles show
    // their caption.
    const int d3 = model.RowOfId(4);
    QCOMPARE(model.data(model.index(d3, 0), Qt::ToolTipRole).toString(), QStringLiteral("d3"));
    QCOMPARE(model.data(model.index(d3, kPlatformColumn), Qt::ToolTipRole).toString(),
             QStringLiteral("win"));
    // Column 6 of this row is empty, so no tooltip value is returned at all.
    QVERIFY(!model.data(model.index(d3, 6), Qt::ToolTipRole).isValid());
    QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Group"));
    // Row numbers in the indicator column.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
}

// Checks that rows with an empty value sort after all others in both the name and group columns,
// and that clicking a title changes the sort field and the indicator.
void MainWindowTest::sortRuleWithEmptyAndNullValues() {
    ConsoleTestFolder folder;
    const auto add = [&folder](const char* id, std::optional<std::string> name,
                               std::optional<std::string> group) {
        DeviceRow row;
        row.ClientId = id;
        row.ClientName = std::move(name);
        row.ClientGroup = std::move(group);
        return folder.AddDevice(row);
    };
    add("a", "", "g1");
    add("b", "Bob", "");
    add("c", std::nullopt, std::nullopt);
    add("d", "Dan", "g2");
    add("e", "", "");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    // At start the client name decides: empty names last, null names first.
    QCOMPARE(Column(*form, 0), (QStringList{"b", "c", "d", "a", "e"}));
    QCOMPARE(form->eClients()->horizontalHeader()->sortIndicatorSection(), 2);

    // Emitting sectionClicked directly stands in for a mouse click on the Group title.
    form->eClients()->horizontalHeader()->sectionClicked(3);
    QCOMPARE(form->SortField(), std::string("ClientGroup"));
    QCOMPARE(Column(*form, 0), (QStringList{"a", "c", "d", "b", "e"}));
    QCOMPARE(form->eClients()->horizontalHeader()->sortIndicatorSection(), 3);
    QCOMPARE(form->eClients()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

    // A non-text column: no value equals the empty string.
    form->eClientsTitleClick(kStatusColumn);
    QCOMPARE(Column(*form, 0), (QStringList{"a", "b", "c", "d", "e"}));
    QVERIFY(dialogs.errors.isEmpty());
}

// The selection follows the row's Id across refreshes, not its row index.
void MainWindowTest::selectionKeptAcrossRefresh() {
    ConsoleTestFolder folder;
    const std::int64_t a = folder.AddDevice("a");
    folder.AddDevice("b");
    const std::int64_t c = folder.AddDevice("c");
    folder.AddDevice("d");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    QCOMPARE(form->CurrentRow()->Id, a);
    form->SetCurrentRow(form->Model().RowOfId(c));
    // Row index 2 holds c at start, because a, b, c and d are in order.
    QCOMPARE(form->eClients()->currentIndex().row(), 2);

    // The server empties a's name: a moves to the end, c moves up one row
    // and stays selected.
    DeviceRow renamed = folder.Row(a);
    renamed.ClientName = "";
    folder.Update(renamed, {DeviceField::ClientName});
    // Timer1Timer stands in for the stopped timer and reloads the grid from the register.
    form->Timer1Timer();
    QCOMPARE(form->eClients()->currentIndex().row(), 1);
    QCOMPARE(form->CurrentRow()->Id, c);
    QCOMPARE(form->eClients()->selectionModel()->selectedRows().size(), 1);

    // When the row is gone, the first row is selected.
    {
        // The block closes this DeviceRegister before the form reads the register again.
        DeviceRegister deviceRegister(folder.RegisterPath());
        deviceRegister.Database()
            .Prepare("DELETE FROM clients WHERE Id = ?1")
            .BindInteger(1, c)
            .Run();
    }
    form->Timer1Timer();
    // After c is deleted three rows remain, and with its Id gone the selection falls back to row
    // 0.
    QCOMPARE(form->Model().rowCount(), 3);
    QCOMPARE(form->eClients()->currentIndex().row(), 0);
}

// Checks log loading, conversion of the code page and CRLF line ends, the fixed-pitch font,
// skipping unchanged logs, scrolling to the end, and ids that cannot name a folder.
void MainWindowTest::logPane() {
    ConsoleTestFolder folder;
    folder.AddDevice("nolog");
    folder.AddDevice("withlog");
    DeviceRow unsafe;
    // The third device has only the id "..", which would point at the data folder itself if used
    // as a folder name.
    unsafe.ClientId = "..";
    {
        DeviceRegister deviceRegister(folder.RegisterPath());
        deviceRegister.Append(unsafe);
    }
    // A log in the ANSI code page (windows-1250: 0x8A is "Š").
    folder.WriteLog("withlog", "2026-03-15 09:00:00: first\r\n2026-03-15 09:00:01: \x8a\r\n");
    WriteFile(folder.DataFolder() + "log.txt", "request log\r\n");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), 60000));

    form->SetCurrentRow(form->Model().RowOfId(1));
    // The first device has no log file, so the pane is empty.
    QCOMPARE(form->eClientLog()->toPlainText(), QString());
    form->SetCurrentRow(form->Model().RowOfId(2));
    QCOMPARE(form->eClientLog()->toPlainText(),
             QString::fromUtf8("2026-03-15 09:00:00: first\n2026-03-15 09:00:01: Š"));
    QVERIFY(form->eClientLog()->font().fixedPitch() ||
            QFontInfo(form->eClientLog()->font()).fixedPitch());

    // An unchanged log is left alone by the refresh.
    const int revision = form->eClientLog()->document()->revision();
    form->Timer1Timer();
    QCOMPARE(form->eClientLog()->document()->revision(), revision);

    // A longer log is shown with its end in view.
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "2026-03-15 09:00:00: line " + std::to_string(i) + "\r\n";
    folder.WriteLog("withlog", lines);
    form->Timer1Timer();
    QVERIFY(form->eClientLog()->toPlainText().endsWith(QStringLiteral("line 199")));
    QScrollBar* bar = form->eClientLog()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // A long newest line is seen from its start, timestamp included.
    lines += "2026-03-15 09:00:02: " + std::string(400, 'x') + "\r\n";
    folder.WriteLog("withlog", lines);
    form->Timer1Timer();
    QScrollBar* across = form->eClientLog()->horizontalScrollBar();
    QVERIFY(across->maximum() > 0);
    QCOMPARE(across->value(), 0);
    QCOMPARE(bar->value(), bar->maximum());
    // There are 200 numbered lines before the long one (0 to 199), so block 200 is the long line,
    // and the cursor sits at its start.
    QCOMPARE(form->eClientLog()->textCursor().blockNumber(), 200);
    QCOMPARE(form->eClientLog()->textCursor().positionInBlock(), 0);

    // An id that cannot name a folder has no log (the request log of the
    // data folder is not shown).
    form->SetCurrentRow(form->Model().RowOfId(3));
    QCOMPARE(form->eClientLog()->toPlainText(), QString());
    QVERIFY(dialogs.errors.isEmpty());
}

// Checks that column widths, window placement and log height are written on close and read back by
// a new form, without touching other settings keys.
void MainWindowTest::columnWidthsPlacementAndLogHeight() {
    ConsoleTestFolder folder;
    // A stored width for ClientName must override the default width at start.
    IniWriteInteger(folder.SettingsFile(), "Columns", "ClientName", 222);
    IniWriteString(folder.SettingsFile(), "Settings", "Password", "secret");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    {
        auto form = MakeForm(clock, dialogs);
        QCOMPARE(form->eClients()->horizontalHeader()->sectionSize(2), 222);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get(), 60000));
        form->eClients()->horizontalHeader()->resizeSection(3, 77);
        form->move(30, 40);
        form->resize(700, 500);
        // The second splitter pane, the log, is set to 170, the value expected under LogHeight
        // later.
        form->Splitter1()->setSizes({300, 170});
        form->close();
    }
    QCOMPARE(IniReadInteger(folder.SettingsFile(), "Columns", "ClientGroup", 0), 77);
    QCOMPARE(IniReadInteger(folder.SettingsFile(), "Columns", "ClientName", 0), 222);
    // Status was never resized, yet its width is still written on close.
    QCOMPARE(IniReadInteger(folder.SettingsFile(), "Columns", "Status", 0), 135);
    // Saving the column widths must leave the unrelated Settings key in the same file as it was.
    QCOMPARE(IniReadString(folder.SettingsFile(), "Settings", "Password", ""),
             std::string("secret"));
    const std::string consoleIni = folder.DataFolder() + "main_window_test.ini";
    QCOMPARE(IniReadInteger(consoleIni, "Saved", "LogHeight", 0), 170);
    const std::string placement =
        IniReadString(consoleIni, "FormPlacement", "FerrolinkConsoleForm", "");
    // The placement starts with left, top, right and bottom: 30, 40, 30 + 700 = 730 and 40 + 500 =
    // 540.
    QVERIFY2(placement.rfind("30|40|730|540|", 0) == 0, placement.c_str());

    auto again = MakeForm(clock, dialogs);
    QCOMPARE(again->eClients()->horizontalHeader()->sectionSize(3), 77);
    QCOMPARE(again->pos(), QPoint(30, 40));
    QCOMPARE(again->size(), QSize(700, 500));
    again->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.get(), 60000));
    QCOMPARE(again->eClientLog()->height(), 170);
    // Saving is turned off so closing this second form does not rewrite the values just checked.
    again->SetSaveOnClose(false);
}

// Without stored widths every column title fits whole, and the column that
// is sorted at start has room for the marker too.
void MainWindowTest::defaultWidthsShowEveryTitle() {
    ConsoleTestFolder folder;
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), 60000));
    const QHeaderView* titles = form->eClients()->horizontalHeader();
    // The header margin is counted once on each side of the title text.
    const int margins = 2 * titles->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, titles);
    for (int i = 0; i < titles->count(); ++i) {
        const QString title = form->Model().headerData(i, Qt::Horizontal).toString();
        QVERIFY2(titles->sectionSize(i) >= titles->fontMetrics().horizontalAdvance(title) + margins,
                 qPrintable(title));
    }
    QCOMPARE(titles->sortIndicatorSection(), 2);
    // The size hint of the sorted column includes room for the sort marker, so this checks that
    // the marker fits too.
    QVERIFY(titles->sectionSize(2) >= titles->sectionSizeHint(2));
    form->SetSaveOnClose(false);
}

void MainWindowTest::everyColumnFitsBesideTheScrollBar() {
    // More rows than the grid shows at the default size: the vertical scroll
    // bar takes its room, and still every column is in sight, the longest
    // Status text whole.
    ConsoleTestFolder folder;
    for (int i = 0; i < 40; ++i) {
        DeviceRow row;
        row.ClientId = "dev" + std::to_string(i);
        // Status 3 gives "Pending (app, client)", the longest status text.
        row.Status = 3;
        folder.AddDevice(row);
    }
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTableView* grid = form->eClients();
    // QTRY_VERIFY polls, because the vertical scroll bar appears only after the layout settles.
    QTRY_VERIFY(grid->verticalScrollBar()->isVisible());
    QCOMPARE(Column(*form, kStatusColumn).first(), QString("Pending (app, client)"));
    const QHeaderView* titles = grid->horizontalHeader();
    QVERIFY2(titles->length() <= grid->viewport()->width(),
             qPrintable(QString("%1 > %2").arg(titles->length()).arg(grid->viewport()->width())));
    // A horizontal scroll bar maximum of 0 means the columns never need horizontal scrolling.
    QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
    QVERIFY(titles->sectionSize(kStatusColumn) >
            grid->fontMetrics().horizontalAdvance("Pending (app, client)"));
    form->SetSaveOnClose(false);
}

// A failing refresh reports one error each time and keeps the rows already shown, and once the
// register is back, refreshes work again without further errors.
void MainWindowTest::missingRegisterShowsErrorAndRecovers() {
    ConsoleTestFolder folder;
    folder.AddDevice("a");
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    QCOMPARE(form->Model().rowCount(), 1);

    std::filesystem::rename(folder.RegisterPath(), folder.RegisterPath() + ".away");
    form->Timer1Timer();
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY(dialogs.errors[0].contains(QStringLiteral("does not exist")));
    // The grid still shows the last rows it read.
    QCOMPARE(form->Model().rowCount(), 1);

    // A register that is not a database.
    WriteFile(folder.RegisterPath(), std::string(4096, 'x'));
    form->Timer1Timer();
    QCOMPARE(dialogs.errors.size(), 2);
    QVERIFY(dialogs.errors[1].contains(QStringLiteral("device register")));

    std::filesystem::rename(folder.RegisterPath() + ".away", folder.RegisterPath());
    folder.AddDevice("b");
    form->Timer1Timer();
    // No new error after the register is restored, and the current row is still device a.
    QCOMPARE(dialogs.errors.size(), 2);
    QCOMPARE(form->Model().rowCount(), 2);
    QCOMPARE(form->CurrentRow()->ClientId, std::optional<std::string>("a"));
}

// Checks the banner's text, its clickable action label, its fixed tooltip, and that an empty text
// hides the whole panel.
void MainWindowTest::banner() {
    ConsoleTestFolder folder;
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get(), 60000));
    int clicks = 0;
    form->SetBanner(QStringLiteral("The service is not running."), QStringLiteral("Start"),
                    [&clicks] { ++clicks; });
    QVERIFY(form->pInfo()->isVisible());
    QCOMPARE(form->lblInfo()->text(), QStringLiteral("The service is not running."));
    QVERIFY(form->lblAction()->isVisible());
    QCOMPARE(form->lblAction()->toolTip(), QStringLiteral("Click to show errors"));
    // A left click on the action label runs the callback passed to SetBanner exactly once.
    QTest::mouseClick(form->lblAction(), Qt::LeftButton);
    QCOMPARE(clicks, 1);

    form->SetBanner(QStringLiteral("Text only"), QString(), {});
    QVERIFY(form->pInfo()->isVisible());
    // With no action text, the action label is hidden while the message stays visible.
    QVERIFY(!form->lblAction()->isVisible());
    form->SetBanner(QString(), QString(), {});
    QVERIFY(!form->pInfo()->isVisible());
    form->SetSaveOnClose(false);
}

// The search ignores case and looks in more fields than the id: "DOCK" finds the group "Dock", and
// "ce" finds the type "CE".
void MainWindowTest::findInTheGrid() {
    ConsoleTestFolder folder;
    folder.AddDevice("alpha");
    folder.AddDevice("beta");
    DeviceRow row;
    row.ClientId = "gamma";
    row.ClientName = "gamma name";
    row.ClientType = "CE";
    row.ClientGroup = "Dock";
    folder.AddDevice(row);
    TestClock clock(kNow);
    ScriptedDialogs dialogs;
    auto form = MakeForm(clock, dialogs);
    QVERIFY(form->FindDevice(QStringLiteral("DOCK")));
    QCOMPARE(form->CurrentRow()->ClientId, std::optional<std::string>("gamma"));
    // From the row after the current one, wrapping round.
    QVERIFY(form->FindDevice(QStringLiteral("name")));
    QCOMPARE(form->CurrentRow()->ClientId, std::optional<std::string>("alpha"));
    QVERIFY(form->FindDevice(QStringLiteral("name")));
    QCOMPARE(form->CurrentRow()->ClientId, std::optional<std::string>("beta"));
    QVERIFY(form->FindDevice(QStringLiteral("ce")));
    QCOMPARE(form->CurrentRow()->ClientId, std::optional<std::string>("gamma"));
    // A search that finds nothing returns false and leaves the current row where it was.
    QVERIFY(!form->FindDevice(QStringLiteral("nowhere")));
    QCOMPARE(form->CurrentRow()->ClientId, std::optional<std::string>("gamma"));
}

// Since the test class is declared in this file with Q_OBJECT, the moc output must be included
// here, after QTEST_MAIN.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

/*
 * The console's main window: the constructor builds the tool bar from a table of actions, a hidden
 * banner, the device grid with its column widths fitted to the window, and the log pane under a
 * splitter. FormShow then loads the placement and log height from the console INI, shows the
 * service state and fills the grid. A 10-second timer remembers the current row's Id, rereads the
 * register and selects that row again. A change of current row loads that device's log, except
 * during a refresh, which loads it once at its end. Errors of register and log reads reach one
 * error box at a time through Guarded, and closing writes the placement, log height and column
 * widths back.
 */
#include "console/main_window.h"

#include "console/console_routines.h"
#include "console/ext_controls.h"
#include "console/toolbar_icons.h"
#include "shared/gui/ds_msg_box.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/confine.h"
#include "shared/platform/file_utils.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace ferro {

namespace {

// The window's first size; the column fitting below is measured against kClientWidth, and
// kLogHeight is the log pane's height until the console INI gives another.
constexpr int kClientWidth = 1126;
constexpr int kClientHeight = 652;
constexpr int kLogHeight = 152;
// The widest banner text in pixels; a longer one is cut in the middle.
constexpr int kBannerTextWidth = 760;
constexpr int kRefreshIntervalMs = 10000;
// How soon the banner is read again while the service's state is pending.
constexpr int kPendingRefreshMs = 1000;
// The folder handed to GetConsoleIniName to locate the console INI.
constexpr const char* kSingleInstanceFolder = "Kestrum\\Ferrolink";
constexpr const char* kColumnsSection = "Columns";
constexpr const char* kSavedSection = "Saved";
constexpr const char* kLogHeightKey = "LogHeight";
// The settings file holds the design tool's key: not for other users.
constexpr mode_t kSettingsFileMode = 0600;

// A label that reports clicks, for the banner's link.
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    // The click handler runs after Qt's own release handling, on a release of any mouse button,
    // and only when one is set.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (onClick)
            onClick();
    }
};

// The text of a log file as lines joined by "\n" (line ends CR LF, LF or CR).
QString LogLines(const QString& text) {
    // CR LF is replaced before a lone CR, so that a pair becomes one "\n" and not two; one
    // trailing newline is dropped so the pane ends on its last line. Example: "a\r\nb\r" gives
    // "a\nb".
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    return lines;
}

} // namespace

// execDialog is left empty here, so the window falls back to its own handling of modal dialogs.
ConsoleDialogs DefaultConsoleDialogs() {
    ConsoleDialogs dialogs;
    dialogs.showError = [](const QString& text) { ShowError(text); };
    dialogs.showInfo = [](const QString& text) { ShowInfo(text); };
    dialogs.askYesNo = [](const QString& text) { return AskYesNo(text); };
    dialogs.askYesNoAll = [](const QString& text) { return AskYesNoAll(text); };
    dialogs.editClient = [](QWidget* parent, EditClientValues& values, const ClientIdCheck& check) {
        return ExecEditClientDialog(parent, values, check);
    };
    dialogs.openFolder = [](const QString& folder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    return dialogs;
}

TFerrolinkConsoleForm::TFerrolinkConsoleForm(const Clock& clock, QWidget* parent)
    : QMainWindow(parent), clock_(clock), dialogs_(DefaultConsoleDialogs()) {
    setObjectName(QStringLiteral("FerrolinkConsoleForm"));
    setWindowTitle(tr("Ferrolink Console"));
    move(20, 150);
    resize(kClientWidth, kClientHeight);

    // Message boxes of the console show their buttons without glyphs.
    SetShowButtonGlyphs(false);

    // The folders of the data folder; a failure shows later, in the action
    // that needs the folder.
    dataFolder_ = DataFolderPath();
    // dataFolder_ is joined to names with no separator added, so these folder strings and the
    // register and settings paths rely on its trailing separator.
    FClientsFolder = dataFolder_ + "Clients/";
    FAppsFolder = dataFolder_ + "Apps/";
    QDir().mkpath(QString::fromStdString(GetCommonAppDataPath("Kestrum")));
    QDir().mkpath(QString::fromStdString(dataFolder_));
    QDir().mkpath(QString::fromStdString(dataFolder_ + "Uploads"));
    QDir().mkpath(QString::fromStdString(FClientsFolder));
    QDir().mkpath(QString::fromStdString(FAppsFolder));
    try {
        EnsureDeviceRegister(RegisterPath());
    } catch (const std::exception&) {
        // The first refresh reports it.
    }

    CreateActions();
    CreateBanner();

    model_ = new DeviceGridModel(this);
    eClients_ = new QTableView;
    eClients_->setObjectName(QStringLiteral("eClients"));
    eClients_->setModel(model_);
    // One whole row at a time and no in-place editing; a double click runs the edit action
    // instead.
    eClients_->setSelectionBehavior(QAbstractItemView::SelectRows);
    eClients_->setSelectionMode(QAbstractItemView::SingleSelection);
    eClients_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    eClients_->setWordWrap(false);
    eClients_->setMouseTracking(true);
    eClients_->verticalHeader()->setDefaultSectionSize(22);
    eClients_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* titles = eClients_->horizontalHeader();
    titles->setSectionsClickable(true);
    titles->setSortIndicatorShown(true);
    // Qt draws a downward marker for the ascending order.
    titles->setSortIndicator(2, Qt::AscendingOrder);
    titles->setHighlightSections(false);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    // Until the administrator sets a width, a column is wide enough for its
    // whole title, and the column that carries the sort marker at start for
    // the marker too.
    std::vector<int> titleWidths;
    // The hints are taken with the sort marker hidden, so each width fits its title alone; then
    // only the sort column's entry is taken again with the marker shown.
    titles->setSortIndicatorShown(false);
    for (int i = 0; i < titles->count(); ++i)
        titleWidths.push_back(titles->sectionSizeHint(i));
    titles->setSortIndicatorShown(true);
    titleWidths[static_cast<std::size_t>(titles->sortIndicatorSection())] =
        titles->sectionSizeHint(titles->sortIndicatorSection());
    // The Status column also fits its longest text.
    const int cellMargins =
        2 * (eClients_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, eClients_) + 1);
    titleWidths[kStatusColumn] = std::max(
        titleWidths[kStatusColumn],
        eClients_->fontMetrics().horizontalAdvance(QStringLiteral("Pending (app, client)")) +
            cellMargins + 4);
    const std::string settingsFile = SettingsFileName();
    std::vector<int> widths;
    std::vector<bool> chosen; // set by the administrator
    // A saved width above 0 counts as the administrator's and is kept; 0, the default for a
    // missing key, takes the larger of the column's own width and its title width. Example: column
    // width 80, title 95, giving 95.
    for (std::size_t i = 0; i < kGridColumns.size(); ++i) {
        const GridColumn& column = kGridColumns[i];
        const int width = IniReadInteger(QString::fromStdString(settingsFile),
                                         QString::fromLatin1(kColumnsSection),
                                         QString::fromLatin1(column.field), 0);
        chosen.push_back(width > 0);
        widths.push_back(width > 0 ? width : std::max(column.width, titleWidths[i]));
    }
    // Every column fits the window at its first size, the vertical scroll
    // bar and row numbers up to 999 beside them: the columns the
    // administrator has not sized give up what they have beyond their
    // titles, the path columns first.
    const QFontMetrics numbers = eClients_->verticalHeader()->fontMetrics();
    // Room for the row-number header: three digits, the header margin on both sides, and 2 pixels.
    const int rowNumbers =
        numbers.horizontalAdvance(QStringLiteral("999")) +
        2 * eClients_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, titles) + 2;
    const int scrollBar =
        eClients_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, eClients_);
    // The sum of the widths minus what the 1126-pixel window leaves after the frame on both sides,
    // the row numbers and the scroll bar; a positive value means the columns overflow.
    int excess = std::accumulate(widths.begin(), widths.end(), 0) -
                 (kClientWidth - 2 * eClients_->frameWidth() - rowNumbers - scrollBar);
    // Columns are trimmed in this order, each no lower than its title width, and columns the
    // administrator sized are skipped; the loop stops once excess reaches 0. Example: excess 50
    // and AppPath 200 wide with a title of 60, so AppPath gives 50 and becomes 150.
    for (const std::string_view field : {"AppPath", "ToTerminalPath", "FromTerminalPath",
                                         "ClientMsg", "ClientName", "ClientGroup", "ClientId"}) {
        if (excess <= 0)
            break;
        const auto column = std::find_if(kGridColumns.begin(), kGridColumns.end(),
                                         [field](const GridColumn& c) { return c.field == field; });
        const auto i = static_cast<std::size_t>(column - kGridColumns.begin());
        if (chosen[i])
            continue;
        // take cannot go below 0: a column already at or under its title width gives nothing.
        const int take = std::min(excess, std::max(widths[i] - titleWidths[i], 0));
        widths[i] -= take;
        excess -= take;
    }
    for (std::size_t i = 0; i < widths.size(); ++i)
        titles->resizeSection(static_cast<int>(i), widths[i]);
    connect(titles, &QHeaderView::sectionClicked, this,
            [this](int column) { eClientsTitleClick(column); });
    connect(eClients_, &QTableView::doubleClicked, this,
            [this](const QModelIndex&) { acEditClientExecute(); });
    // Every change of current row, including those a refresh makes, goes through QueryAfterScroll.
    connect(eClients_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex&, const QModelIndex&) { QueryAfterScroll(); });

    CreateFind();

    eClientLog_ = new QPlainTextEdit;
    eClientLog_->setObjectName(QStringLiteral("eClientLog"));
    eClientLog_->setReadOnly(true);
    eClientLog_->setFrameShape(QFrame::NoFrame);
    eClientLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Both scroll bars stay visible so the pane's layout does not shift as the log grows.
    eClientLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    eClientLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont logFont(QStringLiteral("Courier New"));
    logFont.setStyleHint(QFont::Monospace);
    logFont.setFixedPitch(true);
    // QFontInfo reports the font actually matched; when that one is not fixed pitch, the desktop's
    // fixed font replaces it.
    if (!QFontInfo(logFont).fixedPitch()) {
        // The desktop's fixed font, still asked for as fixed pitch: some
        // font sets do not say that their monospaced faces are.
        logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        logFont.setStyleHint(QFont::Monospace);
        logFont.setFixedPitch(true);
    }
    eClientLog_->setFont(logFont);

    splitter1_ = new TSplitter(Qt::Vertical);
    splitter1_->setObjectName(QStringLiteral("Splitter1"));
    splitter1_->addWidget(eClients_);
    splitter1_->addWidget(eClientLog_);
    // When the window grows, the grid takes the extra height and the log pane keeps its own.
    splitter1_->setStretchFactor(0, 1);
    splitter1_->setStretchFactor(1, 0);
    splitter1_->setSizes({kClientHeight - kLogHeight, kLogHeight});

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pInfo_);
    layout->addWidget(splitter1_, 1);
    setCentralWidget(central);

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(kRefreshIntervalMs);
    connect(timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
    timer1_->start();

    // Single-shot: each start runs RefreshServerStatus once, a second later; it is only created
    // here.
    pendingRefresh_ = new QTimer(this);
    pendingRefresh_->setObjectName(QStringLiteral("pendingRefresh"));
    pendingRefresh_->setSingleShot(true);
    pendingRefresh_->setInterval(kPendingRefreshMs);
    connect(pendingRefresh_, &QTimer::timeout, this, [this] { RefreshServerStatus(); });
}

TFerrolinkConsoleForm::~TFerrolinkConsoleForm() = default;

void TFerrolinkConsoleForm::CreateActions() {
    toolBar1_ = addToolBar(tr("Tools"));
    toolBar1_->setObjectName(QStringLiteral("ToolBar1"));
    toolBar1_->setMovable(false);
    toolBar1_->setFloatable(false);
    toolBar1_->setIconSize(QSize(24, 24));
    toolBar1_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar1_->setContextMenuPolicy(Qt::PreventContextMenu);

    struct ActionSpec {
        const char* name;
        const char* hint;
        ToolbarIcon icon;
        void (TFerrolinkConsoleForm::*run)();
        bool separatorAfter;
    };
    // The table's order is the tool bar's order; separatorAfter puts a separator after that button
    // to group the actions.
    const ActionSpec specs[] = {
        {"acSettings", "Settings", ToolbarIcon::Settings, &TFerrolinkConsoleForm::acSettingsExecute,
         false},
        {"acManageClients", "Manage clients", ToolbarIcon::ManageClients,
         &TFerrolinkConsoleForm::acManageClientsExecute, true},
        {"acEditClient", "Edit client", ToolbarIcon::EditClient,
         &TFerrolinkConsoleForm::acEditClientExecute, false},
        {"acUnregisterClient", "Unregister client", ToolbarIcon::UnregisterClient,
         &TFerrolinkConsoleForm::acUnregisterClientExecute, true},
        {"acOpenFolder", "Open client folder", ToolbarIcon::OpenFolder,
         &TFerrolinkConsoleForm::acOpenFolderExecute, false},
        {"acOpenToTerminalFolder", "Open to terminal folder", ToolbarIcon::OpenToTerminalFolder,
         &TFerrolinkConsoleForm::acOpenToTerminalFolderExecute, false},
        {"acOpenFromTerminalFolder", "Open from terminal folder",
         ToolbarIcon::OpenFromTerminalFolder,
         &TFerrolinkConsoleForm::acOpenFromTerminalFolderExecute, true},
        {"acReset", "Reset client uploads", ToolbarIcon::ResetUploads,
         &TFerrolinkConsoleForm::acResetExecute, false},
        {"acClearLog", "Clear client log", ToolbarIcon::ClearLog,
         &TFerrolinkConsoleForm::acClearLogExecute, true},
        {"acInfo", "Info", ToolbarIcon::Info, &TFerrolinkConsoleForm::acInfoExecute, false},
    };
    for (const ActionSpec& spec : specs) {
        // The hint serves as the action's text, tooltip and status tip; the object name is what
        // Action() looks actions up by.
        auto* action = new QAction(MakeToolbarIcon(spec.icon, *style()), tr(spec.hint), this);
        action->setObjectName(QString::fromLatin1(spec.name));
        action->setToolTip(tr(spec.hint));
        action->setStatusTip(tr(spec.hint));
        // The member pointer is copied into the lambda, since spec is a loop variable that goes
        // out of scope.
        const auto run = spec.run;
        connect(action, &QAction::triggered, this, [this, run] { (this->*run)(); });
        toolBar1_->addAction(action);
        if (spec.separatorAfter)
            toolBar1_->addSeparator();
    }
}

void TFerrolinkConsoleForm::CreateBanner() {
    pInfo_ = new QFrame;
    pInfo_->setObjectName(QStringLiteral("pInfo"));
    pInfo_->setFixedHeight(30);
    pInfo_->setAutoFillBackground(true);
    QPalette bannerPalette = pInfo_->palette();
    // Tooltip background with dark blue text, so the banner stands out from the tool bar.
    bannerPalette.setColor(QPalette::Window, bannerPalette.color(QPalette::ToolTipBase));
    bannerPalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    pInfo_->setPalette(bannerPalette);
    auto* layout = new QHBoxLayout(pInfo_);
    layout->setContentsMargins(7, 0, 7, 0);
    layout->setSpacing(7);
    imgInfo_ = new QLabel(pInfo_);
    imgInfo_->setObjectName(QStringLiteral("imgInfo"));
    imgInfo_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    lblInfo_ = new QLabel(pInfo_);
    lblInfo_->setObjectName(QStringLiteral("lblInfo"));
    lblInfo_->setToolTip(tr("Click to show errors"));
    auto* action = new ClickLabel(pInfo_);
    action->setObjectName(QStringLiteral("lblAction"));
    action->setToolTip(tr("Click to show errors"));
    action->setCursor(Qt::PointingHandCursor);
    QFont linkFont = action->font();
    linkFont.setUnderline(true);
    action->setFont(linkFont);
    // The link calls whatever bannerClick_ holds at the time of the click, so SetBanner can change
    // its target without reconnecting.
    action->onClick = [this] {
        if (bannerClick_)
            bannerClick_();
    };
    lblAction_ = action;
    layout->addWidget(imgInfo_);
    layout->addWidget(lblInfo_);
    layout->addWidget(lblAction_);
    layout->addStretch(1);
    // Hidden until SetBanner is given a non-empty text.
    pInfo_->hide();
}

void TFerrolinkConsoleForm::CreateFind() {
    auto* find = new QAction(tr("Find"), eClients_);
    find->setObjectName(QStringLiteral("acFind"));
    find->setShortcut(QKeySequence::Find);
    // The shortcuts fire only while the grid or one of its children has focus.
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, [this] {
        bool ok = false;
        const QString text = QInputDialog::getText(this, tr("Find"), tr("Text to find:"),
                                                   QLineEdit::Normal, findText_, &ok);
        // Cancel or an empty input leaves findText_ as it was, so F3 goes on searching for the
        // previous text.
        if (!ok || text.isEmpty())
            return;
        findText_ = text;
        if (!FindDevice(text))
            dialogs_.showInfo(tr("\"%1\" was not found.").arg(text));
    });
    eClients_->addAction(find);
    auto* findNext = new QAction(tr("Find next"), eClients_);
    findNext->setObjectName(QStringLiteral("acFindNext"));
    findNext->setShortcut(QKeySequence::FindNext);
    findNext->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(findNext, &QAction::triggered, this, [this] {
        // F3 does nothing until a text has been found once through Ctrl+F.
        if (!findText_.isEmpty() && !FindDevice(findText_))
            dialogs_.showInfo(tr("\"%1\" was not found.").arg(findText_));
    });
    eClients_->addAction(findNext);
}

bool TFerrolinkConsoleForm::FindDevice(const QString& text) {
    const int rows = model_->rowCount();
    if (text.isEmpty() || rows == 0)
        return false;
    // With no current row the index is -1, so the search begins at row 0. (start + step) % rows
    // visits each row once and the current row last; example: 5 rows, current 3, gives rows 4, 0,
    // 1, 2, 3.
    const int start = std::max(eClients_->currentIndex().row(), -1);
    for (int step = 1; step <= rows; ++step) {
        const int row = (start + step) % rows;
        for (int column = 0; column < model_->columnCount(); ++column) {
            const QModelIndex index = model_->index(row, column);
            // The platform column is searched by its tooltip text, not by what the cell displays.
            const QString cell = column == kPlatformColumn
                                     ? model_->data(index, Qt::ToolTipRole).toString()
                                     : model_->data(index).toString();
            if (cell.contains(text, Qt::CaseInsensitive)) {
                SetCurrentRow(row);
                eClients_->scrollTo(model_->index(row, 0));
                return true;
            }
        }
    }
    return false;
}

QAction* TFerrolinkConsoleForm::Action(const QString& name) const {
    // findChild searches all descendants, so acFind and acFindNext on the grid are found too.
    return findChild<QAction*>(name);
}

std::string TFerrolinkConsoleForm::RegisterPath() const {
    return dataFolder_ + std::string(kDeviceRegisterFileName);
}

std::string TFerrolinkConsoleForm::SettingsFileName() const {
    return dataFolder_ + "Ferrolink.ini";
}

void TFerrolinkConsoleForm::FormShow() {
    consoleIni_ = GetConsoleIniName(QString::fromLatin1(kSingleInstanceFolder));
    QDir().mkpath(QFileInfo(consoleIni_).absolutePath());
    LoadFormPlacement(*this, consoleIni_);
    const int logHeight = IniReadInteger(consoleIni_, QString::fromLatin1(kSavedSection),
                                         QString::fromLatin1(kLogHeightKey), kLogHeight);
    // A saved height of 0 or less keeps the constructor's split. Before the first show the
    // splitter may not be laid out yet, so the window's height is used when it is larger, and the
    // grid keeps at least 1 pixel.
    if (logHeight > 0) {
        const int total = std::max(splitter1_->height(), height());
        splitter1_->setSizes({std::max(total - logHeight, 1), logHeight});
    }
    ShowServerStatus();
    RefreshDevices();
}

void TFerrolinkConsoleForm::SetBanner(const QString& text, const QString& linkText,
                                      std::function<void()> onClick) {
    if (text.isEmpty()) {
        pInfo_->hide();
        return;
    }
    // A long text (an error with a path) is cut in the middle so that the
    // window keeps its width; the whole text shows as the tooltip.
    const QFontMetrics metrics = lblInfo_->fontMetrics();
    // Example: a 900-pixel text is cut to 760 with an ellipsis in the middle, and its full form
    // goes to the tooltip; a short text puts back the default tooltip.
    if (metrics.horizontalAdvance(text) > kBannerTextWidth) {
        lblInfo_->setText(metrics.elidedText(text, Qt::ElideMiddle, kBannerTextWidth));
        lblInfo_->setToolTip(text);
    } else {
        lblInfo_->setText(text);
        lblInfo_->setToolTip(tr("Click to show errors"));
    }
    lblAction_->setText(linkText);
    lblAction_->setVisible(!linkText.isEmpty());
    // The callback is replaced even when linkText is empty; the link is hidden then and cannot be
    // clicked.
    bannerClick_ = std::move(onClick);
    pInfo_->show();
}

DeviceRegister TFerrolinkConsoleForm::OpenRegister() const {
    const std::string path = RegisterPath();
    // A missing file is reported as such, and any other failure to open comes back with the path
    // and the cause.
    if (!IsRegularFile(path))
        throw std::runtime_error("The device register " + path + " does not exist.");
    try {
        return DeviceRegister(path);
    } catch (const std::exception& error) {
        throw std::runtime_error("Cannot open the device register " + path + ": " + error.what());
    }
}

void TFerrolinkConsoleForm::ReportError(const QString& message) {
    // The timer goes on ticking while an error box is open; one box at a time.
    if (showingError_)
        return;
    showingError_ = true;
    dialogs_.showError(message);
    showingError_ = false;
}

// Only std::exception and its subclasses are caught; the step's text becomes the message as it
// stands.
bool TFerrolinkConsoleForm::Guarded(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        ReportError(QString::fromStdString(error.what()));
        return false;
    }
}

void TFerrolinkConsoleForm::RefreshDevices() {
    // While the flag is set, the row changes from SetRows and SetCurrentRow load no log; the log
    // is loaded once at the end. The flag is reset outside Guarded, so this holds after a failed
    // read too.
    FDisableRefreshMemo = true;
    Guarded([this] {
        std::vector<DeviceRow> rows;
        try {
            DeviceRegister deviceRegister = OpenRegister();
            rows = QueryDevices(deviceRegister, FSortField);
        } catch (const SqliteError& error) {
            throw std::runtime_error("Cannot read the device register " + RegisterPath() + ": " +
                                     error.what());
        }
        model_->SetRows(std::move(rows), OldContactLimit(clock_.LocalNow()));
        int row = 0;
        // FLastSelected is cleared after one use, so a refresh that the timer did not start
        // selects row 0. A negative result from RowOfId, for an Id that left the grid, also falls
        // back to row 0.
        if (FLastSelected != 0) {
            row = std::max(model_->RowOfId(FLastSelected), 0);
            FLastSelected = 0;
        }
        SetCurrentRow(row);
    });
    FDisableRefreshMemo = false;
    ShowClientLog();
}

void TFerrolinkConsoleForm::Timer1Timer() {
    const std::optional<DeviceRow> row = CurrentRow();
    // 0 means no row, matching the check in RefreshDevices.
    FLastSelected = row ? row->Id : 0;
    RefreshDevices();
    RefreshServerStatus();
}

void TFerrolinkConsoleForm::eClientsTitleClick(int column) {
    if (column < 0 || column >= static_cast<int>(kGridColumns.size()))
        return;
    // The order is ascending in every case; a second click on the same title does not reverse it.
    FSortField = kGridColumns[static_cast<std::size_t>(column)].field;
    eClients_->horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
    RefreshDevices();
}

std::optional<DeviceRow> TFerrolinkConsoleForm::CurrentRow() const {
    const QModelIndex current = eClients_->currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    if (row < 0 || row >= model_->rowCount())
        return std::nullopt;
    // The row is returned as a copy, so it stays valid across a later SetRows.
    return model_->Rows()[static_cast<std::size_t>(row)];
}

void TFerrolinkConsoleForm::SetCurrentRow(int row) {
    // An out-of-range row is ignored, as is row 0 of an empty grid.
    if (row < 0 || row >= model_->rowCount())
        return;
    // The current column is kept so the view does not jump sideways; with no current index it is
    // 0.
    const int column = std::max(eClients_->currentIndex().column(), 0);
    eClients_->selectionModel()->setCurrentIndex(model_->index(row, column),
                                                 QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
}

void TFerrolinkConsoleForm::QueryAfterScroll() {
    if (!FDisableRefreshMemo)
        ShowClientLog();
}

std::optional<std::string> TFerrolinkConsoleForm::DeviceFolder(const DeviceRow& row) const {
    const std::string clientId = FieldText(row.ClientId);
    if (clientId.empty())
        return std::nullopt;
    try {
        // ConfineName throws ConfinementError for an id that cannot name a folder under Clients;
        // that becomes nothing, the same as an empty id.
        return ConfineName(FClientsFolder, clientId) + "/";
    } catch (const ConfinementError&) {
        return std::nullopt;
    }
}

std::optional<std::string> TFerrolinkConsoleForm::DeviceLogPath(const DeviceRow& row) const {
    const std::optional<std::string> folder = DeviceFolder(row);
    if (!folder)
        return std::nullopt;
    // The trailing "/" of the folder is stripped before it is joined to the log name.
    return ConfineName(folder->substr(0, folder->size() - 1), kLogFileName);
}

const CodePage& TFerrolinkConsoleForm::LogCodePage() {
    // The name is read from the settings on each call, so a changed code page applies at the next
    // log read; an empty value falls back to the default name.
    std::string name = IniReadString(SettingsFileName(), "Settings", "CodePage",
                                     std::string(CodePage::kDefaultName));
    if (name.empty())
        name = CodePage::kDefaultName;
    auto found = codePages_.find(name);
    // Each name builds its CodePage once. A name that the constructor refuses is cached with the
    // default-constructed CodePage, so it is not retried.
    if (found == codePages_.end()) {
        try {
            found = codePages_.emplace(name, CodePage(name)).first;
        } catch (const std::invalid_argument&) {
            found = codePages_.emplace(name, CodePage()).first;
        }
    }
    return found->second;
}

void TFerrolinkConsoleForm::ShowClientLog() {
    Guarded([this] {
        const std::optional<DeviceRow> row = CurrentRow();
        const std::optional<std::string> logPath = row ? DeviceLogPath(*row) : std::nullopt;
        // No row, no device folder or no log file: the pane is emptied.
        if (!logPath || !IsRegularFile(*logPath)) {
            eClientLog_->clear();
            return;
        }
        QFile file(QString::fromStdString(*logPath));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot read the device log " + *logPath + ": " +
                                     file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        const QString text = LogLines(QString::fromStdString(
            LogCodePage().DecodeText(std::string_view(bytes.constData(), bytes.size()))));
        // An unchanged log leaves the pane alone, so the 10-second refresh keeps the
        // administrator's scroll position and cursor.
        if (text == eClientLog_->toPlainText())
            return;
        // Painting is held until the cursor and both scroll bars are set, so the jump to the top
        // after setPlainText is not seen.
        eClientLog_->setUpdatesEnabled(false);
        eClientLog_->setPlainText(text);
        // The newest line at the bottom, seen from its start: the cursor at
        // the start of the last line, the view at the left edge.
        QTextCursor cursor = eClientLog_->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock);
        eClientLog_->setTextCursor(cursor);
        eClientLog_->verticalScrollBar()->setValue(eClientLog_->verticalScrollBar()->maximum());
        eClientLog_->horizontalScrollBar()->setValue(0);
        eClientLog_->setUpdatesEnabled(true);
    });
}

void TFerrolinkConsoleForm::closeEvent(QCloseEvent* event) {
    // When saving is off, nothing is written; the close is accepted either way.
    if (saveOnClose_)
        FormClose();
    event->accept();
}

void TFerrolinkConsoleForm::FormClose() {
    // FormShow may not have run, and it is what sets consoleIni_ otherwise.
    if (consoleIni_.isEmpty())
        consoleIni_ = GetConsoleIniName(QString::fromLatin1(kSingleInstanceFolder));
    SaveFormPlacement(*this, consoleIni_);
    const QList<int> sizes = splitter1_->sizes();
    // The log's height when the splitter has two panes and the log is not collapsed; otherwise
    // 152, so a collapsed pane opens again at its first height.
    const int logHeight = sizes.size() == 2 && sizes[1] > 0 ? sizes[1] : kLogHeight;
    IniWriteInteger(consoleIni_, QString::fromLatin1(kSavedSection),
                    QString::fromLatin1(kLogHeightKey), logHeight);
    const QString settingsFile = QString::fromStdString(SettingsFileName());
    const QHeaderView* titles = eClients_->horizontalHeader();
    // Every column's current width is written, so at the next start each width is above 0 and
    // counts as the administrator's, and the fitting in the constructor trims none.
    for (std::size_t i = 0; i < kGridColumns.size(); ++i)
        IniWriteInteger(settingsFile, QString::fromLatin1(kColumnsSection),
                        QString::fromLatin1(kGridColumns[i].field),
                        titles->sectionSize(static_cast<int>(i)), kSettingsFileMode);
}

} // namespace ferro

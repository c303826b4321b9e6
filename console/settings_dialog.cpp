/*
 * Edits the server's settings file and a semicolon-separated client config table kept beside it.
 * ReadServerSettings supplies the values that SetValues puts in the fields. FormShow fixes
 * ConfigFileName, restores the grid's column widths from the console ini and loads the table.
 * btnOkClick checks every field and table cell before it writes anything, then saves the table and
 * the settings and accepts. Both loading and saving go through the code page named in the settings
 * file, so the table is read back in the encoding it was written in. The done override saves the
 * column widths however the dialog closes.
 */
#include "console/settings_dialog.h"

#include "console/console_routines.h"
#include "console/ds_string_grid.h"
#include "shared/gui/ds_msg_box.h"
#include "shared/ini/ini_file.h"
#include "shared/ini/mem_ini.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/file_utils.h"
#include "shared/text/code_page.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

namespace ferro {

namespace {

// Keys and default widths are indexed by grid column 0 to 2; the keys live in this section of the
// console ini, not of the settings file.
constexpr const char* kSettingsSection = "Settings";
constexpr const char* kClientConfigSection = "ClientConfig";
constexpr const char* kColumnKeys[] = {"Msg", "ToTerminal", "FromTerminal"};
constexpr int kColumnWidths[] = {100, 350, 350};
// The settings file holds the design tool's key: not for other users.
constexpr mode_t kSettingsFileMode = 0600;

// Qt's fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The settings file is read on each call. An empty CodePage key, or a name that CodePage rejects
// with invalid_argument, falls back to the default CodePage instead of failing the load or the
// save.
CodePage SettingsCodePage(const std::string& settingsFile) {
    const std::string name = IniReadString(settingsFile, kSettingsSection, "CodePage", "");
    try {
        return name.empty() ? CodePage() : CodePage(name);
    } catch (const std::invalid_argument&) {
        return CodePage();
    }
}

// The whole number of a field within its bounds; nothing when it is not one.
std::optional<int> WholeNumber(const QString& text, int low, int high) {
    bool ok = false;
    // The text is trimmed first, so " 42 " gives 42, while "", "4.5" or "0x10" fail. Bounds are
    // inclusive: for the port, 65535 passes and 70000 gives nothing.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

// Missing keys take the defaults here: port 8060, packet size 4, history 7, both flags off, and
// the apps folder under the common application data path.
ServerSettings ReadServerSettings(const std::string& settingsFile) {
    ServerSettings values;
    values.Port = IniReadInteger(settingsFile, kSettingsSection, "Port", 8060);
    values.Password = Q(IniReadString(settingsFile, kSettingsSection, "Password", "pelux407"));
    values.ChunkSize = IniReadInteger(settingsFile, kSettingsSection, "ChunkSize", 4);
    values.History = IniReadInteger(settingsFile, kSettingsSection, "History", 7);
    values.AutoRegister = IniReadBool(settingsFile, kSettingsSection, "AutoRegister", false);
    values.FullUpload = IniReadBool(settingsFile, kSettingsSection, "FullUpload", false);
    values.AppsFolder = Q(IniReadString(settingsFile, kSettingsSection, "AppsFolder",
                                        GetCommonAppDataPath("Kestrum\\Ferrolink\\Apps")));
    return values;
}

// Only builds the widgets; the data comes later through SetValues and FormShow. Messages and
// folder picking go through the showError and pickFolder members, so the dialog never calls the
// message box or QFileDialog directly.
TSettingsForm::TSettingsForm(QWidget* parent, std::string settingsFile)
    : QDialog(parent), settingsFile_(std::move(settingsFile)),
      consoleIni_(GetConsoleIniName(QStringLiteral("Kestrum\\Ferrolink"))) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(tr("Settings"));
    setFixedSize(872, 422);
    showError = [](const QString& text) { ShowError(text); };
    pickFolder = [](QWidget* owner, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, QString(), start);
    };

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    auto* server = new QWidget;
    auto* form = new QFormLayout(server);
    form->setContentsMargins(16, 16, 16, 16);
    form->setVerticalSpacing(8);
    const auto lineEdit = [](const char* name, int width) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setFixedWidth(width);
        return edit;
    };
    ePort = lineEdit("ePort", 90);
    form->addRow(tr("Port:"), ePort);
    ePassword = lineEdit("ePassword", 200);
    ePassword->setEchoMode(QLineEdit::Password);
    cbShowPassword = new QCheckBox(tr("Show"));
    cbShowPassword->setObjectName(QStringLiteral("cbShowPassword"));
    // Only the echo mode changes; the password text stays the same.
    connect(cbShowPassword, &QCheckBox::toggled, this, [this](bool show) {
        ePassword->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    });
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(ePassword);
    passwordRow->addWidget(cbShowPassword);
    passwordRow->addStretch(1);
    form->addRow(tr("Password:"), passwordRow);
    ePacketSize = lineEdit("ePacketSize", 90);
    form->addRow(tr("Packet size (MB):"), ePacketSize);
    eHistory = lineEdit("eHistory", 90);
    form->addRow(tr("Number of days to keep history:"), eHistory);
    cbAutoRegister = new QCheckBox(tr("Auto register devices"));
    cbAutoRegister->setObjectName(QStringLiteral("cbAutoRegister"));
    form->addRow(QString(), cbAutoRegister);
    cbFullUpload = new QCheckBox(tr("Always send the entire files to the devices"));
    cbFullUpload->setObjectName(QStringLiteral("cbFullUpload"));
    form->addRow(QString(), cbFullUpload);
    eApp = lineEdit("eApp", 560);
    btnBrowse = new QToolButton;
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setText(QStringLiteral("..."));
    connect(btnBrowse, &QToolButton::clicked, this, [this] { btnBrowseClick(); });
    auto* appRow = new QHBoxLayout;
    appRow->addWidget(eApp);
    appRow->addWidget(btnBrowse);
    appRow->addStretch(1);
    form->addRow(tr("Apps path:"), appRow);
    eReloadApp = new QCheckBox(tr("Reload app on all clients"));
    eReloadApp->setObjectName(QStringLiteral("eReloadApp"));
    form->addRow(QString(), eReloadApp);
    eReloadClient = new QCheckBox(tr("Reload Kestrum client on all clients"));
    eReloadClient->setObjectName(QStringLiteral("eReloadClient"));
    form->addRow(QString(), eReloadClient);
    PageControl1->addTab(server, tr("Server"));

    eClientConfig = new TdsStringGrid;
    eClientConfig->setObjectName(QStringLiteral("eClientConfig"));
    eClientConfig->setColumnCount(3);
    eClientConfig->setHorizontalHeaderLabels({tr("Msg"), tr("To terminal"), tr("From terminal")});
    // The grid starts with one blank row, which LoadClientConfig resets again.
    eClientConfig->setRowCount(1);
    eClientConfig->AutoAdd = true;
    // Columns 1 and 2 get an ellipsis button that opens a folder picker
    // (eClientConfigEditButtonClick); column 0 is plain text.
    eClientConfig->OnGetEditStyle = [](TdsStringGrid&, int column, TEditStyle& style) {
        style = column == 1 || column == 2 ? esEllipsis : esSimple;
    };
    eClientConfig->OnEditButtonClick = [this](TdsStringGrid&) { eClientConfigEditButtonClick(); };
    auto* clientPage = new QWidget;
    auto* clientLayout = new QVBoxLayout(clientPage);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(eClientConfig);
    PageControl1->addTab(clientPage, tr("Client config"));

    btnOk = new QPushButton(tr("OK"));
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    btnCancel = new QPushButton(tr("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Cancel goes through done as well, so the column widths are saved then too.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);
}

// The reload checkboxes are left as they are.
void TSettingsForm::SetValues(const ServerSettings& values) {
    ePort->setText(QString::number(values.Port));
    ePassword->setText(values.Password);
    ePacketSize->setText(QString::number(values.ChunkSize));
    eHistory->setText(QString::number(values.History));
    cbAutoRegister->setChecked(values.AutoRegister);
    cbFullUpload->setChecked(values.FullUpload);
    eApp->setText(values.AppsFolder);
}

// The texts and flags are always copied. A number that fails its range keeps the default of
// ServerSettings and stops nothing. Only the first failure's message is kept: with port "0" and
// history "abc", error holds the port message. With a null error the failures pass silently.
ServerSettings TSettingsForm::Values(QString* error) const {
    ServerSettings values;
    values.Password = ePassword->text();
    values.AutoRegister = cbAutoRegister->isChecked();
    values.FullUpload = cbFullUpload->isChecked();
    values.AppsFolder = eApp->text();
    struct Number {
        QLineEdit* edit;
        int* value;
        int low;
        int high;
        const char* message;
    };
    // Inclusive ranges: port 1 to 65535, packet size 1 to 2047 MB, history 0 to 100000 days.
    const Number numbers[] = {
        {ePort, &values.Port, 1, 65535, "The port must be a whole number from 1 to 65535."},
        {ePacketSize, &values.ChunkSize, 1, 2047,
         "The packet size must be a whole number of megabytes from 1 to 2047."},
        {eHistory, &values.History, 0, 100000,
         "The number of days to keep history must be a whole number from 0 to 100000."},
    };
    for (const Number& number : numbers) {
        const std::optional<int> value = WholeNumber(number.edit->text(), number.low, number.high);
        if (!value) {
            if (error != nullptr && error->isEmpty())
                *error = tr(number.message);
            continue;
        }
        *number.value = *value;
    }
    return values;
}

bool TSettingsForm::ReloadApp() const {
    return eReloadApp->isChecked();
}

bool TSettingsForm::ReloadClient() const {
    return eReloadClient->isChecked();
}

void TSettingsForm::FormShow() {
    // The table's path is fixed here; LoadClientConfig and btnOkClick both read ConfigFileName, so
    // FormShow has to run before OK.
    ConfigFileName = Q(GetCommonAppDataPath("Kestrum\\Ferrolink") + "client_config.csv");
    for (int column = 0; column < 3; ++column) {
        int width = IniReadInteger(consoleIni_, QString::fromLatin1(kClientConfigSection),
                                   QString::fromLatin1(kColumnKeys[column]), kColumnWidths[column]);
        // A zero or negative stored width falls back to the default, so no column loads hidden.
        if (width <= 0)
            width = kColumnWidths[column];
        eClientConfig->setColumnWidth(column, width);
    }
    LoadClientConfig();
}

void TSettingsForm::LoadClientConfig() {
    // Reset to one blank row first: a missing or unreadable file leaves an empty single-row table
    // instead of stale rows.
    eClientConfig->setRowCount(1);
    for (int column = 0; column < 3; ++column)
        eClientConfig->SetCell(0, column, QString());
    QFile file(ConfigFileName);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        showError(tr("Cannot read %1: %2").arg(ConfigFileName, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    QString text = Q(SettingsCodePage(settingsFile_)
                         .DecodeText(std::string_view(bytes.constData(),
                                                      static_cast<std::size_t>(bytes.size()))));
    // Windows, old Mac and Unix line ends all become '\n'. "a;b;c\r\n" becomes "a;b;c\n" and
    // splits into "a;b;c" and "".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // Drops the empty piece after a final line break, so the file's last newline adds no blank
    // row.
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    if (lines.isEmpty())
        return;
    eClientConfig->setRowCount(static_cast<int>(lines.size()));
    for (int row = 0; row < lines.size(); ++row)
        for (int column = 0; column < 3; ++column)
            eClientConfig->SetCell(row, column,
                                   ExtractToken(lines[row], QLatin1Char(';'), column, false));
}

// Produces the file contents: one line per grid row, cells joined by ';', encoded in the settings'
// code page and ended with "\r\n". Any bad cell throws runtime_error naming the 1-based row and
// the column title, and nothing is returned.
std::string TSettingsForm::ClientConfigBytes() const {
    static const char* const kTitles[] = {"Msg", "To terminal", "From terminal"};
    const CodePage codePage = SettingsCodePage(settingsFile_);
    std::string bytes;
    for (int row = 0; row < eClientConfig->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 3; ++column) {
            const QString cell = eClientConfig->Cell(row, column);
            const auto fail = [&](const QString& why) {
                throw std::runtime_error(tr("Client config, row %1, column \"%2\": %3")
                                             .arg(row + 1)
                                             .arg(tr(kTitles[column]), why)
                                             .toStdString());
            };
            // A ';' or a line break would split the cell on the next load, so they are refused.
            if (cell.contains(QLatin1Char(';')))
                fail(tr("the text cannot contain \";\"."));
            if (cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r')))
                fail(tr("the text cannot contain a line break."));
            const std::string utf8 = cell.toStdString();
            // Encoding and then decoding must give back the same UTF-8; a character the code page
            // cannot hold would otherwise be lost in the saved file.
            if (codePage.FromAnsi(codePage.ToAnsi(utf8)) != utf8)
                fail(tr("the text has characters that the code page %1 cannot hold.")
                         .arg(Q(codePage.Name())));
            cells << cell;
        }
        // Blank rows are written too: a row with three empty cells becomes ";;\r\n".
        bytes += codePage.ToAnsi(cells.join(QLatin1Char(';')).toStdString());
        bytes += "\r\n";
    }
    return bytes;
}

// Writes only these seven keys of the settings section. UpdateFile gets the owner-only mode, so
// the stored password is not readable by other users.
void TSettingsForm::WriteSettings(const ServerSettings& values) const {
    TMemIniFile ini(settingsFile_);
    if (ini.FileName().empty())
        ini.LoadFromFile(settingsFile_);
    ini.WriteInteger(kSettingsSection, "Port", values.Port);
    ini.WriteString(kSettingsSection, "Password", values.Password.toStdString());
    ini.WriteInteger(kSettingsSection, "ChunkSize", values.ChunkSize);
    ini.WriteInteger(kSettingsSection, "History", values.History);
    ini.WriteBool(kSettingsSection, "AutoRegister", values.AutoRegister);
    ini.WriteBool(kSettingsSection, "FullUpload", values.FullUpload);
    ini.WriteString(kSettingsSection, "AppsFolder", values.AppsFolder.toStdString());
    ini.UpdateFile(kSettingsFileMode);
}

// Returns false and keeps the dialog open on any refusal. Every check runs before the first write,
// so a refused check writes nothing. The table is written before the settings, so if saving the
// settings fails, the new table is already on disk.
bool TSettingsForm::btnOkClick() {
    // What is typed into an open cell editor belongs to the table.
    eClientConfig->CommitEdit();
    QString error;
    const ServerSettings values = Values(&error);
    const auto refuse = [this](const QString& text, QWidget* field) {
        showError(text);
        if (field != nullptr) {
            PageControl1->setCurrentIndex(0);
            field->setFocus();
        }
        return false;
    };
    if (!error.isEmpty()) {
        // Repeats the checks of Values in the same order, so the field that gets focus is the one
        // whose message is shown.
        QLineEdit* wrong = !WholeNumber(ePort->text(), 1, 65535)        ? ePort
                           : !WholeNumber(ePacketSize->text(), 1, 2047) ? ePacketSize
                                                                        : eHistory;
        return refuse(error, wrong);
    }
    const std::pair<QLineEdit*, QString> texts[] = {{ePassword, tr("The password")},
                                                    {eApp, tr("The apps path")}};
    for (const auto& [edit, what] : texts) {
        try {
            // CheckIniValue throws invalid_argument for text the settings file cannot store; the
            // message speaks of line breaks.
            CheckIniValue(edit->text().toStdString());
        } catch (const std::invalid_argument&) {
            return refuse(tr("%1 cannot be stored in the settings file: it must not contain "
                             "line breaks.")
                              .arg(what),
                          edit);
        }
    }
    std::string table;
    try {
        table = ClientConfigBytes();
    } catch (const std::exception& e) {
        // Shows the table's tab first; refuse then gets no field, so it does not switch back to
        // the server tab.
        PageControl1->setCurrentIndex(1);
        return refuse(Q(e.what()), nullptr);
    }
    try {
        // Written atomically, so a failed write leaves the old table file in place.
        WriteFileAtomically(ConfigFileName.toStdString(), table);
    } catch (const std::exception& e) {
        return refuse(tr("Cannot save %1: %2").arg(ConfigFileName, Q(e.what())), nullptr);
    }
    try {
        WriteSettings(values);
    } catch (const std::exception& e) {
        return refuse(tr("Cannot save the settings to %1: %2").arg(Q(settingsFile_), Q(e.what())),
                      nullptr);
    }
    accept();
    return true;
}

void TSettingsForm::btnBrowseClick() {
    // The picker starts at the current apps path; an empty result (a cancelled picker) leaves the
    // field as it is.
    const QString folder = pickFolder(this, eApp->text());
    if (folder.isEmpty())
        return;
    // Always ends in '/': "/srv/apps" becomes "/srv/apps/", and "/srv/apps/" stays the same.
    eApp->setText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

void TSettingsForm::eClientConfigEditButtonClick() {
    // Works on the open cell editor, not the stored cell. The picker starts at the text being
    // edited, and the choice replaces that text until the edit is committed.
    const QString folder = pickFolder(this, eClientConfig->CurrentEditText());
    if (!folder.isEmpty())
        eClientConfig->SetCurrentEditText(folder);
}

// Stores the current widths of all three columns in the console ini, where FormShow reads them
// back next time.
void TSettingsForm::FormClose() {
    for (int column = 0; column < 3; ++column)
        IniWriteInteger(consoleIni_, QString::fromLatin1(kClientConfigSection),
                        QString::fromLatin1(kColumnKeys[column]),
                        eClientConfig->columnWidth(column));
}

// accept and reject both end here, so the widths are saved on OK, on Cancel and on Escape alike.
void TSettingsForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

} // namespace ferro

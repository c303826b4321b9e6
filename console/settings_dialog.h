#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace ferro {

class TdsStringGrid;

// The values of section Settings of Ferrolink.ini that the dialog edits.
struct ServerSettings {
    int Port = 8060;
    QString Password = QStringLiteral("pelux407");
    int ChunkSize = 4;
    int History = 7;
    bool AutoRegister = false;
    bool FullUpload = false;
    QString AppsFolder;
};

// Reads the settings with the console's defaults; the Apps folder of the
// data folder when AppsFolder is missing.
ServerSettings ReadServerSettings(const std::string& settingsFile);

// The settings dialog: page "Server" with the server's settings and the two
// reload boxes, page "Client config" with the per-message folder table
// client_config.csv. OK checks every value first and then writes the table
// and the settings, each file replaced atomically; on an error it says what
// is wrong, writes nothing more and stays open.
class TSettingsForm : public QDialog {
    Q_OBJECT

public:
    TSettingsForm(QWidget* parent, std::string settingsFile);

    // Fills the page "Server".
    void SetValues(const ServerSettings& values);
    // The values of the page as they are typed; the three numbers as
    // checked by OK (nothing when one is wrong: the error says which).
    ServerSettings Values(QString* error = nullptr) const;
    bool ReloadApp() const;
    bool ReloadClient() const;

    // Loads the table and the column widths (before the dialog shows).
    void FormShow();
    // Checks, writes the table and the settings, accepts; false (and the
    // error shown) when something is wrong.
    bool btnOkClick();
    void btnBrowseClick();
    void eClientConfigEditButtonClick();
    // Writes the column widths to the console INI.
    void FormClose();

    QString ConfigFileName;

    // Shows an error; picks a folder starting at the given one (empty when
    // cancelled). Tests put their own in place.
    std::function<void(const QString&)> showError;
    std::function<QString(QWidget*, const QString&)> pickFolder;

    QTabWidget* PageControl1 = nullptr;
    QLineEdit* ePort = nullptr;
    QLineEdit* ePassword = nullptr;
    QCheckBox* cbShowPassword = nullptr;
    QLineEdit* ePacketSize = nullptr;
    QLineEdit* eHistory = nullptr;
    QCheckBox* cbAutoRegister = nullptr;
    QCheckBox* cbFullUpload = nullptr;
    QLineEdit* eApp = nullptr;
    QToolButton* btnBrowse = nullptr;
    QCheckBox* eReloadApp = nullptr;
    QCheckBox* eReloadClient = nullptr;
    TdsStringGrid* eClientConfig = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void done(int result) override;

private:
    void LoadClientConfig();
    // The table as the bytes of client_config.csv; throws with a message
    // that names the row for a cell that cannot be written.
    std::string ClientConfigBytes() const;
    void WriteSettings(const ServerSettings& values) const;

    std::string settingsFile_;
    QString consoleIni_;
};

} // namespace ferro

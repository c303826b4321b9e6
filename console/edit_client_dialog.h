#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace ferro {

// What the device dialog shows and gives back.
struct EditClientValues {
    QString clientId;
    QString clientName;
    QString clientGroup;
    QString appPath; // shown only
    QString toTerminalPath;
    QString fromTerminalPath;
    bool reloadApp = false;
    bool reloadClient = false;
};

// Why a client id cannot be stored (empty when it can).
using ClientIdCheck = std::function<QString(const QString& clientId)>;

// The dialog "Client (device)" that edits one row of the device register.
// The path fields open at the start of their paths and carry the whole path
// as their tooltip. OK refuses a client id that the check refuses: the error names the field,
// and the dialog stays open with everything as typed.
class TEditClientForm : public QDialog {
    Q_OBJECT

public:
    explicit TEditClientForm(QWidget* parent = nullptr);

    void SetValues(const EditClientValues& values);
    EditClientValues Values() const;
    // Checks the values and accepts; false (the error shown) when refused.
    bool btnOkClick();

    ClientIdCheck checkClientId;
    // Shows an error; tests put their own in place.
    std::function<void(const QString&)> showError;

    QLineEdit* eId() const { return eId_; }
    QLineEdit* eName() const { return eName_; }
    QLineEdit* eGroup() const { return eGroup_; }
    QLineEdit* eApp() const { return eApp_; }
    QLineEdit* eToTerminal() const { return eToTerminal_; }
    QLineEdit* eFromTerminal() const { return eFromTerminal_; }
    QCheckBox* eReloadApp() const { return eReloadApp_; }
    QCheckBox* eReloadClient() const { return eReloadClient_; }
    QPushButton* btnOk() const { return btnOk_; }
    QPushButton* btnCancel() const { return btnCancel_; }

private:
    // Lets the administrator pick a folder; the folder with a trailing "/"
    // replaces the edit's text.
    void PickFolder(QLineEdit* edit);
    // Shows a path from its start (the cursor at its start).
    static void ShowPath(QLineEdit* edit, const QString& path);

    QLineEdit* eId_ = nullptr;
    QLineEdit* eName_ = nullptr;
    QLineEdit* eGroup_ = nullptr;
    QLineEdit* eApp_ = nullptr;
    QLineEdit* eToTerminal_ = nullptr;
    QLineEdit* eFromTerminal_ = nullptr;
    QCheckBox* eReloadApp_ = nullptr;
    QCheckBox* eReloadClient_ = nullptr;
    QPushButton* btnOk_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

// Shows the dialog modally over `parent` with the values; true, with the
// values changed, when it ends with OK.
bool ExecEditClientDialog(QWidget* parent, EditClientValues& values,
                          const ClientIdCheck& checkClientId);

} // namespace ferro

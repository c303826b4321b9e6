/*
 * Builds the "Client (device)" dialog in code: labelled line edits, folder pickers for two paths,
 * two reload check boxes and OK/Cancel. ExecEditClientDialog sets the client-id check, fills the
 * fields through SetValues and runs the dialog modally. Only on OK does it copy Values back into
 * the caller's struct. OK runs btnOkClick, which asks checkClientId before accepting and reports a
 * refusal through the replaceable showError.
 */
#include "console/edit_client_dialog.h"

#include "shared/gui/ds_msg_box.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

namespace ferro {

TEditClientForm::TEditClientForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EditClientForm"));
    setWindowTitle(tr("Client (device)"));
    // By default errors go to ShowError; tests can replace the function after construction.
    showError = [](const QString& text) { ShowError(text); };
    // A fixed-size dialog with only a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* grid = new QGridLayout;
    const auto addEdit = [this, grid](const QString& label, const char* name, int row) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(360);
        auto* caption = new QLabel(label, this);
        caption->setBuddy(edit);
        grid->addWidget(caption, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    eId_ = addEdit(tr("Client id:"), "eId", 0);
    eName_ = addEdit(tr("Client name:"), "eName", 1);
    eGroup_ = addEdit(tr("Client group:"), "eGroup", 2);
    eApp_ = addEdit(tr("AppPath"), "eApp", 3);
    // AppPath is shown only, but Values still returns its text unchanged.
    eApp_->setReadOnly(true);
    eApp_->setEnabled(false);
    eToTerminal_ = addEdit(tr("To mobile terminal path:"), "eToTerminal", 4);
    eFromTerminal_ = addEdit(tr("From mobile terminal path:"), "eFromTerminal", 5);
    for (QLineEdit* path : {eApp_, eToTerminal_, eFromTerminal_})
        connect(path, &QLineEdit::textChanged, path, &QLineEdit::setToolTip);
    const auto addPicker = [this, grid](QLineEdit* edit, const char* name, int row) {
        auto* button = new QPushButton(QStringLiteral("..."), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedWidth(32);
        // Not auto-default, so Enter in a field presses OK rather than a picker.
        button->setAutoDefault(false);
        // Each picker writes into the edit captured when it was created.
        connect(button, &QPushButton::clicked, this, [this, edit] { PickFolder(edit); });
        grid->addWidget(button, row, 2);
        return button;
    };
    QPushButton* button1 = addPicker(eToTerminal_, "Button1", 4);
    QPushButton* button2 = addPicker(eFromTerminal_, "Button2", 5);

    eReloadApp_ = new QCheckBox(tr("Reload app on the client"), this);
    eReloadApp_->setObjectName(QStringLiteral("eReloadApp"));
    eReloadClient_ = new QCheckBox(tr("Reload client on the device"), this);
    eReloadClient_->setObjectName(QStringLiteral("eReloadClient"));
    grid->addWidget(eReloadApp_, 6, 1, 1, 2);
    grid->addWidget(eReloadClient_, 7, 1, 1, 2);

    btnOk_ = new QPushButton(tr("OK"), this);
    btnOk_->setObjectName(QStringLiteral("btnOk"));
    btnOk_->setDefault(true);
    btnCancel_ = new QPushButton(tr("Cancel"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnCancel_->setAutoDefault(false);
    connect(btnOk_, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk_);
    buttons->addWidget(btnCancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog's size follows the layout and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(eId_, eName_);
    setTabOrder(eName_, eGroup_);
    setTabOrder(eGroup_, eApp_);
    setTabOrder(eApp_, button1);
    setTabOrder(button1, eToTerminal_);
    setTabOrder(eToTerminal_, button2);
    setTabOrder(button2, eFromTerminal_);
    setTabOrder(eFromTerminal_, eReloadApp_);
    setTabOrder(eReloadApp_, eReloadClient_);
    setTabOrder(eReloadClient_, btnOk_);
    setTabOrder(btnOk_, btnCancel_);
}

void TEditClientForm::SetValues(const EditClientValues& values) {
    eId_->setText(values.clientId);
    eName_->setText(values.clientName);
    eGroup_->setText(values.clientGroup);
    // A path opens at its start, the whole path as the tooltip.
    for (const auto& [edit, path] :
         {std::pair{eApp_, &values.appPath}, std::pair{eToTerminal_, &values.toTerminalPath},
          std::pair{eFromTerminal_, &values.fromTerminalPath}})
        ShowPath(edit, *path);
    eReloadApp_->setChecked(values.reloadApp);
    eReloadClient_->setChecked(values.reloadClient);
}

EditClientValues TEditClientForm::Values() const {
    EditClientValues values;
    values.clientId = eId_->text();
    values.clientName = eName_->text();
    values.clientGroup = eGroup_->text();
    values.appPath = eApp_->text();
    values.toTerminalPath = eToTerminal_->text();
    values.fromTerminalPath = eFromTerminal_->text();
    values.reloadApp = eReloadApp_->isChecked();
    values.reloadClient = eReloadClient_->isChecked();
    return values;
}

bool TEditClientForm::btnOkClick() {
    // With no check set, any client id is accepted.
    const QString refusal = checkClientId ? checkClientId(eId_->text()) : QString();
    if (!refusal.isEmpty()) {
        // For example, a refusal "already used" shows "Client id: already used".
        showError(tr("Client id: %1").arg(refusal));
        eId_->setFocus();
        // Selecting the id lets the next keystrokes replace the refused text.
        eId_->selectAll();
        return false;
    }
    accept();
    return true;
}

void TEditClientForm::PickFolder(QLineEdit* edit) {
    // The folder dialog opens at the edit's current path. Cancel returns an empty string and
    // leaves the edit untouched.
    QString folder = QFileDialog::getExistingDirectory(this, tr("Select folder"), edit->text());
    if (folder.isEmpty())
        return;
    // A trailing "/" is added once, so "/data" becomes "/data/" and "/data/" stays as it is.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    ShowPath(edit, folder);
}

void TEditClientForm::ShowPath(QLineEdit* edit, const QString& path) {
    edit->setText(path);
    // Moving the cursor to 0 makes a long path show its start instead of its end.
    edit->setCursorPosition(0);
}

bool ExecEditClientDialog(QWidget* parent, EditClientValues& values,
                          const ClientIdCheck& checkClientId) {
    TEditClientForm dialog(parent);
    dialog.checkClientId = checkClientId;
    dialog.SetValues(values);
    // On Cancel or close, the caller's values are left as they were.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values = dialog.Values();
    return true;
}

} // namespace ferro

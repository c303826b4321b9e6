/*
 * The dialog shows the stored version of the Windows and Windows CE client builds and lets the
 * user replace either one. Each "Upload new" button runs Upload. Upload gets a file through the
 * pickFile hook and refuses a Windows build that has no program header. It takes the version from
 * the build's version resource or asks for it through askVersion, calls StoreBuild, and then
 * refreshes the labels. StoreBuild copies the build through an AtomicFileWriter into the
 * platform's store folder and writes ver.ini only after Commit, so a throw leaves the recorded
 * version as it was. The constructor sets the three hooks, and they can be replaced at any point
 * before a click.
 */
#include "console/manage_clients_dialog.h"

#include "console/toolbar_icons.h"
#include "shared/gui/ds_msg_box.h"
#include "shared/ini/ini_file.h"
#include "shared/platform/atomic_file.h"
#include "shared/platform/file_utils.h"
#include "shared/platform/path_resolver.h"
#include "shared/platform/pe_version_resource.h"
#include "shared/platform/version_info.h"

#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>
#include <stdexcept>

namespace ferro {

namespace {

constexpr const char* kBuildName = "KestrumClient.exe";
constexpr const char* kVersionFile = "ver.ini";

// Reads Client/Ver from the platform's ver.ini, with "" as the default; an empty result, including
// a missing file or key, is shown as "-".
QString StoredVersion(const std::string& platform) {
    const std::string version = IniReadString(
        TManageClientsForm::StoreFolder(platform) + kVersionFile, "Client", "Ver", "");
    return version.empty() ? QStringLiteral("-") : QString::fromStdString(version);
}

// Why the file is not a Windows program (IsPeImage); empty when it is one.
QString NotAWindowsProgram(const QString& fileName) {
    // If the file cannot be opened, QFile's error text becomes the reason, so the caller refuses
    // the file just as it would a non-program.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return IsPeImage(file.handle())
               ? QString()
               : TManageClientsForm::tr("it is not a Windows program (it has no MZ/PE "
                                        "program header)");
}

} // namespace

TManageClientsForm::TManageClientsForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ManageClientsForm"));
    setWindowTitle(tr("Manage clients"));
    // Default hooks: the real file picker, a TVersionBox that only closes on OK with a version,
    // and the shared error box.
    pickFile = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                            tr("Executable Files (*.exe)"));
    };
    // A cancelled box gives nullopt, which Upload treats as "store nothing".
    askVersion = [](QWidget* owner, const QString& proposed) -> std::optional<QString> {
        TVersionBox box(owner, proposed);
        if (box.exec() != QDialog::Accepted)
            return std::nullopt;
        return box.textValue().trimmed();
    };
    showError = [](const QString& text) { ShowError(text); };

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    // Builds one grid row: icon, bold platform name, version label starting at "-", and upload
    // button. The label and button are returned through the reference parameters, so the member
    // pointers end up pointing at the created widgets.
    const auto row = [this, grid](int index, const QString& title, QLabel*& label,
                                  QPushButton*& button, const char* labelName,
                                  const char* buttonName) {
        auto* image = new QLabel;
        image->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
        auto* name = new QLabel(title);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        label = new QLabel(QStringLiteral("-"));
        label->setObjectName(QString::fromLatin1(labelName));
        label->setMinimumWidth(90);
        button = new QPushButton(tr("Upload new"));
        button->setObjectName(QString::fromLatin1(buttonName));
        grid->addWidget(image, index, 0);
        grid->addWidget(name, index, 1);
        grid->addWidget(label, index, 2);
        grid->addWidget(button, index, 3);
    };
    row(0, tr("Windows"), lblWin, Button1, "lblWin", "Button1");
    row(1, tr("Windows CE"), lblCE, Button2, "lblCE", "Button2");
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    btnClose = new QPushButton(tr("Close"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // SetFixedSize makes the dialog take the layout's size and stop the user from resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Each part may have one to nine digits, and at most three dots are allowed. For example, "4.2.1"
// and "12" pass, while "4.x.x", "4." and "1.2.3.4.5" fail.
bool IsClientVersion(const QString& text) {
    // The server compares versions as up to four numbers; anything else
    // would make every terminal's version check fail.
    static const QRegularExpression numbers(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    // The text is trimmed first, so " 4.3 " counts as a version.
    return numbers.match(text.trimmed()).hasMatch();
}

QString VersionRefusal(const QString& text) {
    return TManageClientsForm::tr(
               "\"%1\" is not a version: give up to four numbers separated by \".\", such as "
               "4.2.1.")
        .arg(text);
}

TVersionBox::TVersionBox(QWidget* parent, const QString& proposed) : QInputDialog(parent) {
    setObjectName(QStringLiteral("VersionBox"));
    setWindowTitle(tr("New version"));
    setInputMode(QInputDialog::TextInput);
    setLabelText(tr("What is the version of this client?"));
    setTextValue(proposed);
}

// Only an OK with a text that is not a version is intercepted; any other result, including Cancel,
// closes the box as usual.
void TVersionBox::done(int result) {
    if (result == QDialog::Accepted && !IsClientVersion(textValue())) {
        // The box stays open with the text to correct, and says why.
        setLabelText(tr("What is the version of this client?") + QLatin1Char('\n') +
                     VersionRefusal(textValue()));
        // Focusing and selecting the input's text lets the user type over the refused text
        // straight away.
        if (auto* edit = findChild<QLineEdit*>()) {
            edit->setFocus();
            edit->selectAll();
        }
        return;
    }
    QInputDialog::done(result);
}

// Joins the data folder's "KestrumClients" with the platform through ResolvePath, then appends "/"
// so callers can add file names directly.
std::string TManageClientsForm::StoreFolder(const std::string& platform) {
    const std::string base = DataFolderPath() + "KestrumClients";
    return ResolvePath(base, platform) + "/";
}

// The base class handles the show first; FormShow then reloads both labels from ver.ini each time
// the dialog appears.
void TManageClientsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TManageClientsForm::FormShow() {
    ShowVersions();
}

void TManageClientsForm::ShowVersions() {
    lblWin->setText(StoredVersion("Win"));
    lblCE->setText(StoredVersion("CE"));
}

void TManageClientsForm::Button1Click() {
    Upload("Win", false);
}

void TManageClientsForm::Button2Click() {
    Upload("CE", true);
}

void TManageClientsForm::Upload(const std::string& platform, bool askForVersion) {
    const QString fileName = pickFile(this);
    if (fileName.isEmpty())
        return;
    // Only Windows builds are checked for a program header; a CE file is stored whatever its
    // contents.
    if (platform == "Win") {
        if (const QString why = NotAWindowsProgram(fileName); !why.isEmpty()) {
            showError(tr("The build %1 could not be stored: %2. The stored build is kept.")
                          .arg(fileName, why));
            return;
        }
    }
    std::string version;
    if (askForVersion) {
        // The build's own version is proposed when it has one (a build
        // without one reads as zeros).
        QString proposed = QString::fromStdString(GetFileVersionString(fileName.toStdString(), 3));
        static const QRegularExpression zeros(QStringLiteral("^[0.]*$"));
        if (!IsClientVersion(proposed) || zeros.match(proposed).hasMatch())
            proposed.clear();
        const std::optional<QString> answer = askVersion(this, proposed);
        if (!answer)
            return;
        // The answer is checked again because a replaced askVersion hook can return any text, not
        // only what TVersionBox lets through.
        const QString text = answer->trimmed();
        if (!IsClientVersion(text)) {
            showError(VersionRefusal(*answer));
            return;
        }
        version = text.toStdString();
    } else {
        version = GetFileVersionString(fileName.toStdString(), 3);
    }
    // Any std::exception from StoreBuild becomes an error message; nothing is rethrown.
    try {
        StoreBuild(platform, fileName, version);
    } catch (const std::exception& e) {
        showError(tr("The build %1 could not be stored: %2")
                      .arg(fileName, QString::fromStdString(e.what())));
    }
    // Runs after both success and failure, so the labels always match what ver.ini now holds.
    ShowVersions();
}

void TManageClientsForm::StoreBuild(const std::string& platform, const QString& fileName,
                                    const std::string& version) {
    // CheckIniValue runs before anything touches the disk, so if it throws, no folder is created
    // and no file is written.
    CheckIniValue(version);
    const std::string folder = StoreFolder(platform);
    std::error_code error;
    // The error_code overload is used and its error turned into std::system_error, so Upload's
    // catch can report it like any other failure.
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::system_error(error, "Cannot create the folder " + folder);
    QFile source(fileName);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(source.errorString().toStdString());
    // The trailing "/" is dropped before ResolvePath joins the folder and the build name; the
    // result is written with mode 0644.
    AtomicFileWriter target(ResolvePath(folder.substr(0, folder.size() - 1), kBuildName), 0644);
    while (!source.atEnd()) {
        // Reads the source in 1 MiB chunks. An empty chunk together with a device error throws,
        // which leaves the writer uncommitted.
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            throw std::runtime_error(source.errorString().toStdString());
        target.Write(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    }
    // Commit runs before ver.ini is written, so the version is recorded only once the new build is
    // in place.
    target.Commit();
    IniWriteString(folder + kVersionFile, "Client", "Ver", version);
}

} // namespace ferro

#pragma once

#include <QDialog>
#include <QInputDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace ferro {

// Whether a text (blanks around it aside) is a version the server can
// compare: one to four numbers separated by ".".
bool IsClientVersion(const QString& text);
// The error for a text that is not a version.
QString VersionRefusal(const QString& text);

// The question for the version of a build: proposes a text, and OK closes
// it only with a version; else the box stays open with the text to correct
// and says why.
class TVersionBox : public QInputDialog {
    Q_OBJECT

public:
    TVersionBox(QWidget* parent, const QString& proposed);
    void done(int result) override;
};

// The client program store: the builds of KestrumClient.exe for Windows
// ("Win") and Windows CE ("CE") terminals with their versions, in the folder
// that the server sends them from.
class TManageClientsForm : public QDialog {
    Q_OBJECT

public:
    explicit TManageClientsForm(QWidget* parent = nullptr);

    // The store folder of a platform ("Win", "CE"), with a trailing "/": an
    // existing folder whose name differs only in letter case is reused.
    static std::string StoreFolder(const std::string& platform);

    void FormShow();
    // Shows the stored versions ("-" when there is none).
    void ShowVersions();
    // The uploads for "Win" (version from the build's version resource) and
    // "CE" (version asked; a cancelled question stores nothing). A failure is shown; it stores
    // nothing.
    void Button1Click();
    void Button2Click();
    // Stores a build with its version: the build is copied through a
    // temporary file in the store folder (created when missing) and renamed,
    // and only then ver.ini is written. Throws on failure.
    static void StoreBuild(const std::string& platform, const QString& fileName,
                           const std::string& version);

    // The file picker (empty when cancelled), the version question with the
    // text it proposes (the build's own version, else nothing; the answer is
    // nothing when cancelled) and the error box; tests put their own in
    // place.
    std::function<QString(QWidget*)> pickFile;
    std::function<std::optional<QString>(QWidget*, const QString& proposed)> askVersion;
    std::function<void(const QString&)> showError;

    QLabel* lblWin = nullptr;
    QLabel* lblCE = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Upload(const std::string& platform, bool askForVersion);
};

} // namespace ferro

#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace ferro {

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
    // "CE" (version asked). A failure is shown; it stores nothing.
    void Button1Click();
    void Button2Click();
    // Stores a build with its version: the build is copied through a
    // temporary file in the store folder (created when missing) and renamed,
    // and only then ver.ini is written. Throws on failure.
    static void StoreBuild(const std::string& platform, const QString& fileName,
                           const std::string& version);

    // The file picker (empty when cancelled), the version question (nothing
    // when cancelled) and the error box; tests put their own in place.
    std::function<QString(QWidget*)> pickFile;
    std::function<std::optional<QString>(QWidget*)> askVersion;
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

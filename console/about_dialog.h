#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QSaveFile;

namespace ferro {

// Fetches the version page and lets OnCheck decide whether it announces a
// newer version. It works on the event loop of the thread that starts it
// (Qt Network), so nothing blocks; it deletes itself after OnFinished.
class TCheckNewVersionThread : public QObject {
    Q_OBJECT

public:
    explicit TCheckNewVersionThread(QObject* parent = nullptr);

    QString Url;
    const QString& UrlData() const { return urlData_; }
    bool NewVersion() const { return newVersion_; }
    // The error that ended the check; empty otherwise.
    QString Msg;
    // May throw: the error ends the check with Msg set.
    std::function<void(TCheckNewVersionThread& sender, bool& newVersion)> OnCheck;
    std::function<void(TCheckNewVersionThread& sender)> OnFinished;

    // A GET of Url with the user agent "Mozilla/4.0".
    void Start();

private:
    void Finished(QNetworkReply* reply);

    QNetworkAccessManager* http_ = nullptr;
    QString urlData_;
    bool newVersion_ = false;
};

// Downloads Url into FileName: the bytes go to a temporary file that
// replaces FileName only when the whole download arrived. It deletes itself
// after OnFinished; it goes on when whoever started it is gone.
class TDownloadThread : public QObject {
    Q_OBJECT

public:
    explicit TDownloadThread(QObject* parent = nullptr);
    ~TDownloadThread() override;

    QString Url;
    QString FileName;
    std::uint32_t Progress() const { return progress_; }
    std::uint32_t ProgressMax() const { return progressMax_; }
    const QString& ErrorMsg() const { return errorMsg_; }
    std::function<void(TDownloadThread& sender)> OnProgress;
    std::function<void(TDownloadThread& sender)> OnFinished;

    void Start();

private:
    void Finish(const QString& error);

    QNetworkAccessManager* http_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    std::unique_ptr<QSaveFile> file_;
    std::uint32_t progress_ = 0;
    std::uint32_t progressMax_ = 0;
    QString errorMsg_;
};

// The about box: the product, the console's version, and a check of the
// download site for a newer version with the download of its setup archive.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    // downloadSite: the address under which "files/" holds the version page
    // and the archive; empty: no check, and the status text hidden.
    TAboutForm(QWidget* parent, const QString& downloadSite);
    ~TAboutForm() override;

    QString VersionUrl;
    QString VersionPrefix;
    QString ZipName;
    QString DownloadFolderUrl;
    // The console's own version in three parts.
    QString OwnVersion;

    // Starts the version check.
    void FormShow();
    // Whether the page announces a version newer than OwnVersion; throws
    // EConvertError for a version that is not made of numbers.
    static bool PageHasNewerVersion(const QString& page, const QString& prefix,
                                    const QString& ownVersion);
    void CheckVersion(TCheckNewVersionThread& sender, bool& newVersion);
    void CheckFinished(TCheckNewVersionThread& sender);
    void lblNewVerClick();
    void lblWebClick();
    void DownloadProgress(TDownloadThread& sender);
    void DownloadFinished(TDownloadThread& sender);
    bool Checking() const { return checking_; }
    // The box's height: what its texts need, at least the design height.
    void FitHeight();
    static constexpr int kWidth = 421;
    static constexpr int kHeight = 170;

    // The save dialog (empty when cancelled) and the opener of the
    // downloaded file and the web address; tests put their own in place.
    std::function<QString(QWidget*, const QString& suggested)> askSaveFile;
    std::function<void(const QString& url)> openUrl;

    QLabel* Image1 = nullptr;
    QLabel* lblApp = nullptr;
    QLabel* lblVer = nullptr;
    QLabel* lblWeb = nullptr;
    QLabel* lblNewVer = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString webAddress_;
    bool checking_ = false;
    bool offerShown_ = false;
    bool shownOnce_ = false;
};

} // namespace ferro

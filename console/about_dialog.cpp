/*
 * Builds the about box and runs two network jobs for it on the Qt event loop: a version check that
 * reads a version from the page text after a prefix, and a download of the setup archive to a file
 * the user picks. The constructor derives the version page and archive addresses from the download
 * site. The check starts on the first show only; when it finds a newer version, the status label
 * becomes a clickable offer. A click asks for a file name and starts a download whose progress and
 * result come back through callbacks guarded by a QPointer, because the download can outlive the
 * box. Each job object deletes itself after calling OnFinished, so the sender reference is valid
 * only during that callback.
 */
#include "console/about_dialog.h"

#include "shared/platform/version_info.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace ferro {

namespace {

// The dialog's background: colour value 2302755 (0x232323).
const QColor kBackground(0x23, 0x23, 0x23);
const QColor kLinkColour(0x8c, 0xc8, 0xff);

// A label that reports clicks.
class ClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    // Fires on the release of any mouse button, after QLabel's own handling; an empty onClick
    // makes the click do nothing extra.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (onClick)
            onClick();
    }
};

// A one-line label that shows as much of its text as fits, the middle
// elided, with the whole text as its tooltip. It asks for no width of its
// own, so a long text never widens the box.
class ElidedClickLabel : public ClickLabel {
public:
    // full_ keeps the unshortened text, and the label shows all of it until the first resize
    // shortens it.
    explicit ElidedClickLabel(const QString& text) : full_(text) {
        setToolTip(text);
        setText(text);
    }
    // A zero width in both hints lets the layout squeeze the label, while the base class's height
    // still leaves room for one line.
    QSize minimumSizeHint() const override { return {0, ClickLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, ClickLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ClickLabel::resizeEvent(event);
        // Shortened from full_ on every resize, not from the current text, so a label that grows
        // wider gets back the characters it lost earlier.
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width()));
    }

private:
    QString full_;
};

// The text with a break opportunity (a zero-width space) after every "/",
// so that addresses and paths in a message wrap inside a narrow label.
QString Breakable(const QString& text) {
    QString breakable = text;
    breakable.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return breakable;
}

// Draws on a transparent 120 by 120 pixmap: a rounded 100 by 100 tile inset by 10, with two white
// rings on it.
QPixmap ProductPicture() {
    QPixmap picture(120, 120);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(10, 10, 100, 100), 18, 18);
    // The gradient runs vertically from the tile's top edge at 10 to its bottom edge at 110.
    QLinearGradient gradient(0, 10, 0, 110);
    gradient.setColorAt(0, QColor(0xe0, 0x7b, 0x2a));
    gradient.setColorAt(1, QColor(0xa8, 0x4a, 0x12));
    painter.fillPath(tile, gradient);
    painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Two linked rings: the link between the office and the devices.
    painter.drawEllipse(QRectF(28, 40, 38, 38));
    // This ring spans x 54 to 92 and the first spans 28 to 66, so the two overlap by 12 units.
    painter.drawEllipse(QRectF(54, 40, 38, 38));
    return picture;
}

QNetworkRequest Request(const QString& url) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Mozilla/4.0"));
    // With NoLessSafeRedirectPolicy, a redirect is followed unless it goes from HTTPS to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

// The reply's error text: the network error, or the HTTP status.
QString ReplyError(QNetworkReply& reply) {
    if (reply.error() != QNetworkReply::NoError)
        return reply.errorString();
    // A missing status reads as 0 and counts as success. A 404 gives "HTTP status 404"; a 200
    // gives empty text.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299))
        return QStringLiteral("HTTP status %1").arg(status);
    return QString();
}

} // namespace

// ---------------------------------------------------------------- check

TCheckNewVersionThread::TCheckNewVersionThread(QObject* parent)
    : QObject(parent), http_(new QNetworkAccessManager(this)) {}

void TCheckNewVersionThread::Start() {
    // Reset so that a restarted check never reports an earlier result; the reply is handled in
    // Finished.
    newVersion_ = false;
    QNetworkReply* reply = http_->get(Request(Url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { Finished(reply); });
}

void TCheckNewVersionThread::Finished(QNetworkReply* reply) {
    // deleteLater rather than delete, because this runs inside the reply's own finished signal and
    // the reply is still read below.
    reply->deleteLater();
    try {
        const QString error = ReplyError(*reply);
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        // Stored before OnCheck runs so that the handler can read the page through UrlData.
        urlData_ = QString::fromUtf8(reply->readAll());
        if (OnCheck)
            OnCheck(*this, newVersion_);
    } catch (const std::exception& e) {
        // Any error, whether from the network, the HTTP status or OnCheck, leaves NewVersion false
        // and puts the error text in Msg.
        newVersion_ = false;
        Msg = QString::fromStdString(e.what());
    }
    if (OnFinished)
        OnFinished(*this);
    deleteLater();
}

// ---------------------------------------------------------------- download

TDownloadThread::TDownloadThread(QObject* parent)
    : QObject(parent), http_(new QNetworkAccessManager(this)) {}

TDownloadThread::~TDownloadThread() = default;

void TDownloadThread::Start() {
    errorMsg_.clear();
    // The file is opened before any request, so a target that cannot be written fails without
    // network traffic.
    file_ = std::make_unique<QSaveFile>(FileName);
    if (!file_->open(QIODevice::WriteOnly)) {
        const QString error = file_->errorString();
        // Report on the next turn of the event loop, as a network error would.
        QMetaObject::invokeMethod(
            this, [this, error] { Finish(error); }, Qt::QueuedConnection);
        return;
    }
    reply_ = http_->get(Request(Url));
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only a 2xx body is written, so an error page never reaches the file; a failed write
        // aborts the reply, which then finishes.
        if (status >= 200 && status <= 299 && file_->write(reply_->readAll()) < 0)
            reply_->abort();
    });
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64 total) {
        // An unknown total arrives as -1 and is stored as 0.
        progress_ = static_cast<std::uint32_t>(std::max<qint64>(done, 0));
        progressMax_ = static_cast<std::uint32_t>(std::max<qint64>(total, 0));
        if (OnProgress)
            OnProgress(*this);
    });
    connect(reply_, &QNetworkReply::finished, this, [this] {
        // The file's error is checked first, so an abort caused by a failed write reports the
        // write failure, not the cancellation.
        QString error =
            file_->error() != QFileDevice::NoError ? file_->errorString() : ReplyError(*reply_);
        if (error.isEmpty()) {
            // Writes the bytes left since the last readyRead; commit then puts the temporary file
            // in place of FileName.
            file_->write(reply_->readAll());
            if (!file_->commit())
                error = file_->errorString();
        }
        reply_->deleteLater();
        Finish(error);
    });
}

void TDownloadThread::Finish(const QString& error) {
    errorMsg_ = error;
    // On error the temporary file is discarded and FileName keeps its earlier contents; the reset
    // closes the file in both cases.
    if (!error.isEmpty() && file_)
        file_->cancelWriting();
    file_.reset();
    if (OnFinished)
        OnFinished(*this);
    deleteLater();
}

// ---------------------------------------------------------------- box

TAboutForm::TAboutForm(QWidget* parent, const QString& downloadSite) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(tr("About ") + QStringLiteral("Kestrum"));
    // The width is fixed; the height grows when a message needs more lines.
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);

    QString site = downloadSite.trimmed();
    // Example: a site "dl" becomes "dl/", so DownloadFolderUrl is "dl/files/" and VersionUrl is
    // "dl/files/ferrolink.htm". A blank site leaves both empty, which hides the status label and
    // skips the check.
    if (!site.isEmpty() && !site.endsWith(QLatin1Char('/')))
        site += QLatin1Char('/');
    webAddress_ = site;
    if (!site.isEmpty()) {
        DownloadFolderUrl = site + QStringLiteral("files/");
        VersionUrl = DownloadFolderUrl + QStringLiteral("ferrolink.htm");
    }
    VersionPrefix = QStringLiteral("Kestrum Ferrolink (");
    ZipName = QStringLiteral("KestrumFerrolinkSetup.zip");
    OwnVersion = QString::fromStdString(
        GetFileVersionString(QCoreApplication::applicationFilePath().toStdString(), 3));
    askSaveFile = [](QWidget* owner, const QString& suggested) {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        dialog.setNameFilter(tr("Zip files (*.zip)"));
        dialog.selectFile(suggested);
        // Returns an empty string when the dialog is cancelled or no file is selected;
        // lblNewVerClick takes that as a cancel.
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().first()
                   : QString();
    };
    openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(120, 120);
    Image1->setPixmap(ProductPicture());

    lblApp = new QLabel(QStringLiteral("Kestrum Ferrolink"));
    lblApp->setObjectName(QStringLiteral("lblApp"));
    QFont bold = lblApp->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lblApp->setFont(bold);
    lblVer = new QLabel(OwnVersion);
    lblVer->setObjectName(QStringLiteral("lblVer"));

    auto* web = new ElidedClickLabel(webAddress_);
    web->setObjectName(QStringLiteral("lblWeb"));
    QPalette linkColours = web->palette();
    linkColours.setColor(QPalette::WindowText, kLinkColour);
    web->setPalette(linkColours);
    web->setCursor(Qt::PointingHandCursor);
    web->onClick = [this] { lblWebClick(); };
    web->setVisible(!webAddress_.isEmpty());
    lblWeb = web;

    auto* newVersion = new ClickLabel(tr("Checking for new version..."));
    newVersion->setObjectName(QStringLiteral("lblNewVer"));
    newVersion->onClick = [this] {
        // Acts only while the offer is shown, so clicks during "Checking...", during a download or
        // after a failure do nothing.
        if (offerShown_)
            lblNewVerClick();
    };
    newVersion->setWordWrap(true);
    lblNewVer = newVersion;
    lblNewVer->setVisible(!VersionUrl.isEmpty());

    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(6);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    btnClose = new QPushButton(tr("OK"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(lblApp);
    texts->addWidget(lblVer);
    texts->addWidget(lblWeb);
    texts->addStretch(1);
    texts->addWidget(lblNewVer);
    texts->addWidget(ProgressBar1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    texts->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(16);
    layout->addWidget(Image1, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
}

void TAboutForm::FitHeight() {
    QLayout* boxLayout = layout();
    // activate makes the layout take the new text into account first. Word-wrapped labels give it
    // a height for width, and that height is measured at the fixed width. The result never goes
    // below kHeight.
    boxLayout->activate();
    const int needed = boxLayout->hasHeightForWidth() ? boxLayout->totalHeightForWidth(kWidth)
                                                      : boxLayout->totalMinimumSize().height();
    setFixedSize(kWidth, std::max(kHeight, needed));
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs on every show, and shownOnce_ limits the version check to the first one.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TAboutForm::FormShow() {
    if (VersionUrl.isEmpty()) {
        lblNewVer->hide();
        return;
    }
    lblNewVer->setText(tr("Checking for new version..."));
    lblNewVer->show();
    // A child of the box: when the box goes, the check and its result go too.
    auto* check = new TCheckNewVersionThread(this);
    check->Url = VersionUrl;
    check->OnCheck = [this](TCheckNewVersionThread& sender, bool& newVersion) {
        CheckVersion(sender, newVersion);
    };
    check->OnFinished = [this](TCheckNewVersionThread& sender) { CheckFinished(sender); };
    // Stays true until CheckFinished, which also runs after a failed check.
    checking_ = true;
    check->Start();
}

bool TAboutForm::PageHasNewerVersion(const QString& page, const QString& prefix,
                                     const QString& ownVersion) {
    // Example: a page holding "Kestrum Ferrolink (1.4.2)" with prefix "Kestrum Ferrolink (" yields
    // "1.4.2". Only the first occurrence counts, and a missing prefix or ")" means no newer
    // version.
    const qsizetype start = page.indexOf(prefix);
    if (start < 0)
        return false;
    const qsizetype from = start + prefix.size();
    const qsizetype end = page.indexOf(QLatin1Char(')'), from);
    if (end < 0)
        return false;
    const QString pageVersion = page.mid(from, end - from);
    return IsNewerVersion(ownVersion.toStdString(), pageVersion.toStdString());
}

void TAboutForm::CheckVersion(TCheckNewVersionThread& sender, bool& newVersion) {
    newVersion = PageHasNewerVersion(sender.UrlData(), VersionPrefix, OwnVersion);
}

void TAboutForm::CheckFinished(TCheckNewVersionThread& sender) {
    checking_ = false;
    // Failed checks also arrive here with NewVersion false, so they only hide the label; Msg is
    // never shown.
    if (!sender.NewVersion()) {
        lblNewVer->hide();
        return;
    }
    lblNewVer->setText(tr("New version available. Click here to download."));
    lblNewVer->setCursor(Qt::PointingHandCursor);
    offerShown_ = true;
    FitHeight();
}

void TAboutForm::lblNewVerClick() {
    const QString fileName = askSaveFile(this, ZipName);
    if (fileName.isEmpty())
        return;
    // Cleared before the download starts, so another click cannot start a second download.
    offerShown_ = false;
    lblNewVer->unsetCursor();
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    lblNewVer->setText(tr("Downloading..."));
    FitHeight();
    // Not a child of the box: the download goes on when the box is closed.
    auto* download = new TDownloadThread(parentWidget());
    download->Url = DownloadFolderUrl + ZipName;
    download->FileName = fileName;
    // The QPointer becomes null when the box is destroyed; from then on the callbacks are skipped
    // while the download still completes.
    QPointer<TAboutForm> box(this);
    download->OnProgress = [box](TDownloadThread& sender) {
        if (box)
            box->DownloadProgress(sender);
    };
    download->OnFinished = [box](TDownloadThread& sender) {
        if (box)
            box->DownloadFinished(sender);
    };
    download->Start();
}

void TAboutForm::lblWebClick() {
    if (!webAddress_.isEmpty())
        openUrl(webAddress_);
}

void TAboutForm::DownloadProgress(TDownloadThread& sender) {
    ProgressBar1->show();
    const std::uint32_t maximum = sender.ProgressMax();
    // The bar counts in ints; large archives are shown in kilobytes.
    const int scale = maximum > 0x7fffffffU ? 1024 : 1;
    ProgressBar1->setMaximum(static_cast<int>(maximum / static_cast<std::uint32_t>(scale)));
    ProgressBar1->setValue(static_cast<int>(sender.Progress() / static_cast<std::uint32_t>(scale)));
}

void TAboutForm::DownloadFinished(TDownloadThread& sender) {
    ProgressBar1->hide();
    if (!sender.ErrorMsg().isEmpty()) {
        // The wrapped message appears in the label, and the unchanged error text goes in the
        // tooltip.
        lblNewVer->setText(Breakable(tr("Download failed: %1").arg(sender.ErrorMsg())));
        lblNewVer->setToolTip(sender.ErrorMsg());
        lblNewVer->show();
        FitHeight();
        return;
    }
    lblNewVer->hide();
    // On success the saved archive is opened through a file URL, using the handler that openUrl
    // calls.
    openUrl(QUrl::fromLocalFile(sender.FileName).toString());
}

} // namespace ferro

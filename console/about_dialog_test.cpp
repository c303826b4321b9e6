// The about box's version check and download against a small HTTP server
// on 127.0.0.1.
#include "console/about_dialog.h"
#include "console/console_routines.h"
#include "console/console_test_support.h"
#include "console/main_window.h"
#include "shared/text/common_errors.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <map>

using namespace ferro;

namespace {

// Answers GET requests from a table of paths; anything else is 404.
class TinyHttpServer : public QObject {
public:
    // One parsed GET: the target path and the User-Agent header value, left empty when the header
    // is absent.
    struct Request {
        QString path;
        QString userAgent;
    };
    // Response bodies keyed by exact request path; a test fills this before the box sends its
    // request, and any path left out gets a 404.
    std::map<QString, QByteArray> files;
    // Every request whose header block arrived complete, in arrival order, so tests can count the
    // requests and inspect the last one.
    QList<Request> requests;

    // Port 0 makes the system pick a free port on the loopback address; Site reads it back, so
    // each server instance has its own address.
    TinyHttpServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // The loop drains every queued connection, because a single newConnection signal can
            // stand for several pending ones.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // A request head can arrive spread over several readyRead signals, so each socket
                // gets its own buffer, kept alive by the lambda that shares it.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // Nothing is answered until the blank line that ends the header block arrives;
                    // any request body is ignored.
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    Answer(*socket, *buffer);
                });
                // The socket object is freed only after the client side closes, which follows the
                // answer written below.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString Site() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

private:
    // The path is the second space-separated word of the request line, e.g. "GET
    // /files/ferrolink.htm HTTP/1.1" gives "/files/ferrolink.htm". The User-Agent header is
    // matched without regard to letter case, and mid(11) skips the eleven characters of
    // "user-agent:". If the header occurs twice, the last one wins.
    void Answer(QTcpSocket& socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        Request request;
        request.path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                request.userAgent = QString::fromLatin1(line.mid(11).trimmed());
        requests << request;
        const auto found = files.find(request.path);
        const QByteArray body = found != files.end() ? found->second : QByteArray("not here");
        // Content-Length and "Connection: close" tell the client where the body ends, and the
        // server closes its own side right after writing.
        socket.write((found != files.end() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                     QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
        socket.disconnectFromHost();
    }

    QTcpServer server_;
};

// The label text the box shows when the page names a newer version; the tests compare the label
// against it.
const QString kOffer = "New version available. Click here to download.";

// A box over the server with the console's version 1.0.0.
std::unique_ptr<TAboutForm> MakeBox(const TinyHttpServer& server, QStringList& opened,
                                    QWidget* parent = nullptr) {
    // opened collects each URL the box asks to open, so nothing is launched outside the test; the
    // caller's list must outlive the box.
    auto box = std::make_unique<TAboutForm>(parent, server.Site());
    box->OwnVersion = "1.0.0";
    box->openUrl = [&opened](const QString& url) { opened << url; };
    return box;
}

// Spins the event loop for up to 60 seconds until the box reports that its version check is over,
// whatever the outcome.
void WaitForCheck(const TAboutForm& box) {
    QTRY_VERIFY_WITH_TIMEOUT(!box.Checking(), 60000);
}

} // namespace

class AboutDialogTest : public QObject {
    Q_OBJECT

private slots:
    void boxLooks();
    void pageVersion_data();
    void pageVersion();
    void checkOffersNewerVersionOnly_data();
    void checkOffersNewerVersionOnly();
    void downloadSavesAndOpensTheArchive();
    void failedDownloadShowsItsError();
    void longAddressIsElided();
    void cancelledSaveDownloadsNothing();
    void noSiteNoCheck();
    void closedBoxDropsResultsButDownloadGoesOn();
    void siteComesFromTheConsoleIni();
};

// Site() has no trailing slash; the box itself appends "/files/ferrolink.htm" for the version page
// and "/" for the web link clicked at the end.
void AboutDialogTest::boxLooks() {
    TinyHttpServer server;
    QStringList opened;
    auto box = MakeBox(server, opened);
    QCOMPARE(box->windowTitle(), QString("About Kestrum"));
    QCOMPARE(box->size(), QSize(421, 170));
    QCOMPARE(box->palette().color(QPalette::Window), QColor(0x23, 0x23, 0x23));
    QCOMPARE(box->lblApp->text(), QString("Kestrum Ferrolink"));
    QVERIFY(box->lblApp->font().bold());
    QCOMPARE(box->lblNewVer->text(), QString("Checking for new version..."));
    QCOMPARE(box->ProgressBar1->height(), 6);
    QVERIFY(box->ProgressBar1->isHidden());
    QCOMPARE(box->btnClose->text(), QString("OK"));
    QCOMPARE(box->Image1->size(), QSize(120, 120));
    QCOMPARE(box->VersionUrl, server.Site() + "/files/ferrolink.htm");
    box->lblWebClick();
    QCOMPARE(opened, QStringList{server.Site() + "/"});
}

void AboutDialogTest::pageVersion_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("result");
    QTest::newRow("no prefix") << "<p>Ferrolink 9.9.9</p>"
                               << "false";
    QTest::newRow("no bracket") << "Kestrum Ferrolink (9.9.9"
                                << "false";
    QTest::newRow("equal") << "x Kestrum Ferrolink (1.0.0) y"
                           << "false";
    QTest::newRow("older") << "Kestrum Ferrolink (0.9.12)"
                           << "false";
    QTest::newRow("higher minor") << "Kestrum Ferrolink (1.1.0)"
                                  << "true";
    QTest::newRow("fourth part") << "Kestrum Ferrolink (1.0.0.1)"
                                 << "true";
    QTest::newRow("first occurrence") << "Kestrum Ferrolink (1.0.0) Kestrum Ferrolink (2.0.0)"
                                      << "false";
    QTest::newRow("letter") << "Kestrum Ferrolink (1.x.0)"
                            << "error";
    QTest::newRow("letter case of the prefix") << "kestrum ferrolink (2.0.0)"
                                               << "false";
}

// The three outcomes are folded into one string, so a throw and a bool fit in the same data
// column.
void AboutDialogTest::pageVersion() {
    QFETCH(QString, page);
    QFETCH(QString, result);
    QString got;
    try {
        got = TAboutForm::PageHasNewerVersion(page, "Kestrum Ferrolink (", "1.0.0") ? "true"
                                                                                    : "false";
    } catch (const EConvertError&) {
        got = "error";
    }
    QCOMPARE(got, result);
}

// Unlike the static PageHasNewerVersion, the box's own check lets no error escape for a letter in
// the version; it only hides the offer, just as for an equal version or a 404.
void AboutDialogTest::checkOffersNewerVersionOnly_data() {
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("offer");
    QTest::newRow("newer") << QByteArray("<b>Kestrum Ferrolink (1.2.0)</b>") << true;
    QTest::newRow("same") << QByteArray("<b>Kestrum Ferrolink (1.0.0)</b>") << false;
    QTest::newRow("letter") << QByteArray("<b>Kestrum Ferrolink (1.2a)</b>") << false;
    QTest::newRow("missing page") << QByteArray() << false;
}

void AboutDialogTest::checkOffersNewerVersionOnly() {
    QFETCH(QByteArray, page);
    QFETCH(bool, offer);
    TinyHttpServer server;
    // With no entry the server answers 404 with the body "not here", which must not count as a
    // newer version.
    if (!page.isEmpty())
        server.files["/files/ferrolink.htm"] = page;
    QStringList opened;
    auto box = MakeBox(server, opened);
    box->show();
    WaitForCheck(*box);
    // Exactly one request is made per shown box: to the version page, with the user agent the box
    // sets.
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests[0].path, QString("/files/ferrolink.htm"));
    QCOMPARE(server.requests[0].userAgent, QString("Mozilla/4.0"));
    if (offer) {
        QCOMPARE(box->lblNewVer->text(), kOffer);
        QVERIFY(box->lblNewVer->isVisible());
    } else {
        QVERIFY(box->lblNewVer->isHidden());
    }
}

// Clicking the offer asks for a file name, suggesting the archive's name. The box then downloads
// the archive from beside the version page, saves it to the chosen path and opens it as a file
// URL; afterwards the progress bar and the label are hidden.
void AboutDialogTest::downloadSavesAndOpensTheArchive() {
    TempDir temp;
    TinyHttpServer server;
    server.files["/files/ferrolink.htm"] = "Kestrum Ferrolink (1.0.1)";
    server.files["/files/KestrumFerrolinkSetup.zip"] = QByteArray(200000, 'z');
    QStringList opened;
    auto box = MakeBox(server, opened);
    // The chosen name differs from the suggested one, so the assertions show that the box saves to
    // whatever askSaveFile returns.
    const QString target = QString::fromStdString(temp.path() + "/setup.zip");
    QStringList suggested;
    box->askSaveFile = [&](QWidget*, const QString& name) {
        suggested << name;
        return target;
    };
    box->show();
    WaitForCheck(*box);
    QCOMPARE(box->lblNewVer->text(), kOffer);
    QTest::mouseClick(box->lblNewVer, Qt::LeftButton);
    QCOMPARE(suggested, QStringList{"KestrumFerrolinkSetup.zip"});
    QCOMPARE(box->lblNewVer->text(), QString("Downloading..."));
    QVERIFY(box->ProgressBar1->isVisible());
    // The archive is opened only after the download has finished, so this wait covers the whole
    // transfer.
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
    QCOMPARE(opened[0], QUrl::fromLocalFile(target).toString());
    QCOMPARE(QString::fromStdString(ReadAll(target.toStdString())), QString(200000, 'z'));
    QVERIFY(box->ProgressBar1->isHidden());
    QVERIFY(box->lblNewVer->isHidden());
    QCOMPARE(server.requests.last().path, QString("/files/KestrumFerrolinkSetup.zip"));
    QCOMPARE(server.requests.last().userAgent, QString("Mozilla/4.0"));
}

// The server has no archive entry, so the download gets a 404 and the box shows "Download failed:
// " followed by the reason.
void AboutDialogTest::failedDownloadShowsItsError() {
    TempDir temp;
    TinyHttpServer server;
    server.files["/files/ferrolink.htm"] = "Kestrum Ferrolink (2.0.0)";
    QStringList opened;
    auto box = MakeBox(server, opened);
    const std::string target = temp.path() + "/setup.zip";
    WriteFile(target, "an older archive");
    box->askSaveFile = [&](QWidget*, const QString&) { return QString::fromStdString(target); };
    box->show();
    WaitForCheck(*box);
    box->lblNewVerClick();
    QTRY_VERIFY_WITH_TIMEOUT(box->lblNewVer->text().startsWith("Download failed: "), 60000);
    QVERIFY(box->ProgressBar1->isHidden());
    QVERIFY(opened.isEmpty());
    // The file that was there stays as it was; no temporary file is left.
    QCOMPARE(ReadAll(target), std::string("an older archive"));
    // The folder should hold only the older archive; any further entry would be a file left behind
    // by the failed download.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path()))
        ++files;
    QCOMPARE(files, 1);
}

// An empty name from askSaveFile counts as cancelling: no request follows, and the offer stays as
// it was.
void AboutDialogTest::cancelledSaveDownloadsNothing() {
    TinyHttpServer server;
    server.files["/files/ferrolink.htm"] = "Kestrum Ferrolink (2.0.0)";
    QStringList opened;
    auto box = MakeBox(server, opened);
    box->askSaveFile = [](QWidget*, const QString&) { return QString(); };
    box->show();
    WaitForCheck(*box);
    box->lblNewVerClick();
    // The 200 ms wait gives a download that was wrongly started time to reach the server before
    // the request count is checked.
    QTest::qWait(200);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(box->lblNewVer->text(), kOffer);
    QVERIFY(box->ProgressBar1->isHidden());
}

// A long download site address is elided inside the box and shown whole as
// its tooltip; a failed download's message, which names the long address,
// wraps inside the box below the address and above the button, and the box
// grows for it.
void AboutDialogTest::longAddressIsElided() {
    // The long path makes the address wider than its label. The version page lives under that
    // path, so the check still finds 2.0.0, while the archive request gets a 404.
    TempDir temp;
    TinyHttpServer server;
    const QString path =
        "/downloads/kestrum/ferrolink/releases/current/for-the-warehouse-terminals/";
    server.files[path + "files/ferrolink.htm"] = "Kestrum Ferrolink (2.0.0)";
    const QString site = server.Site() + path;
    TAboutForm box(nullptr, site);
    box.OwnVersion = "1.0.0";
    box.askSaveFile = [&](QWidget*, const QString&) {
        return QString::fromStdString(temp.path() + "/setup.zip");
    };
    box.show();
    // Eliding depends on the label's final width, which is settled only once the window is
    // exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&box, 60000));
    QCOMPARE(box.size(), QSize(421, 170));
    QCOMPARE(box.lblWeb->toolTip(), site);
    QVERIFY(box.lblWeb->text() != site);
    // U+2026 is the ellipsis character that eliding puts in place of the cut text.
    QVERIFY(box.lblWeb->text().contains(QChar(0x2026)));
    QVERIFY(box.rect().contains(box.lblWeb->geometry()));
    QVERIFY(box.lblWeb->fontMetrics().horizontalAdvance(box.lblWeb->text()) <=
            box.lblWeb->contentsRect().width());

    WaitForCheck(box);
    box.lblNewVerClick();
    QTRY_VERIFY_WITH_TIMEOUT(box.lblNewVer->text().startsWith("Download failed: "), 60000);
    // The box grows once its layout has run.
    QTRY_VERIFY_WITH_TIMEOUT(box.height() > 170, 60000);
    const QRect message = box.lblNewVer->geometry();
    QVERIFY(box.rect().contains(message));
    QVERIFY(!message.intersects(box.lblWeb->geometry()));
    QVERIFY(message.bottom() < box.btnClose->geometry().top());
    // Measuring the message wrapped at the label's width, in a rect tall enough never to clip,
    // gives the height it needs; the label must be at least that large.
    const QRect needed = box.lblNewVer->fontMetrics().boundingRect(
        QRect(0, 0, message.width(), 10000), Qt::TextWordWrap, box.lblNewVer->text());
    QVERIFY2(needed.width() <= message.width() && needed.height() <= message.height(),
             qPrintable(box.lblNewVer->text()));
    QCOMPARE(box.width(), 421);
    QVERIFY(box.height() > 170);
}

// An empty site turns the check off: no request starts, the offer and web labels stay hidden, and
// VersionUrl stays empty.
void AboutDialogTest::noSiteNoCheck() {
    TAboutForm box(nullptr, QString());
    box.show();
    QVERIFY(box.lblNewVer->isHidden());
    QVERIFY(box.lblWeb->isHidden());
    QVERIFY(!box.Checking());
    QVERIFY(box.VersionUrl.isEmpty());
}

// First a box is destroyed while its version check is still running, then another is destroyed
// right after starting a download; the late replies must cope with the box being gone.
void AboutDialogTest::closedBoxDropsResultsButDownloadGoesOn() {
    TempDir temp;
    TinyHttpServer server;
    server.files["/files/ferrolink.htm"] = "Kestrum Ferrolink (2.0.0)";
    server.files["/files/KestrumFerrolinkSetup.zip"] = "archive";
    QWidget owner;
    QStringList opened;
    {
        // Closed while the check runs.
        auto box = MakeBox(server, opened, &owner);
        // The unique_ptr destroys the box at the closing brace, while its check request may still
        // be in flight.
        box->show();
    }
    // Gives the first check's late reply time to arrive after its box is gone.
    QTest::qWait(300);

    const std::string target = temp.path() + "/setup.zip";
    {
        auto box = MakeBox(server, opened, &owner);
        box->askSaveFile = [&](QWidget*, const QString&) { return QString::fromStdString(target); };
        box->show();
        WaitForCheck(*box);
        box->lblNewVerClick();
    }
    // The download carries on after its box is destroyed and still writes the whole archive to the
    // chosen path.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(target), 60000);
    // Whole once written: there may be a moment between the file's creation
    // and its last byte.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(target), std::string("archive"), 60000);
    // The box is gone: the archive is not opened.
    QVERIFY(opened.isEmpty());
}

// execDialog is replaced, so the about box never runs modally; it only records each box's
// VersionUrl, first with no DownloadSite in the console INI and then with one.
void AboutDialogTest::siteComesFromTheConsoleIni() {
    ConsoleTestFolder folder;
    ScriptedDialogs dialogs;
    TFerrolinkConsoleForm form(SystemClock::Instance());
    form.Timer1()->stop();
    dialogs.InstallInto(form);
    QStringList urls;
    form.Dialogs().execDialog = [&urls](QDialog& dialog) {
        urls << dynamic_cast<TAboutForm&>(dialog).VersionUrl;
        return int(QDialog::Accepted);
    };
    form.acInfoExecute();
    // The stored site ends in "/", and the expected URL shows the page name is appended without a
    // doubled slash.
    IniWriteString(GetConsoleIniName("Kestrum\\Ferrolink"), "Update", "DownloadSite",
                   "http://downloads.example/");
    form.acInfoExecute();
    QCOMPARE(urls, QStringList({"", "http://downloads.example/files/ferrolink.htm"}));
}

QTEST_MAIN(AboutDialogTest)
#include "about_dialog_test.moc"

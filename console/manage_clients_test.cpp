// The client program store dialog over a temporary data folder.
#include "console/console_test_support.h"
#include "console/manage_clients_dialog.h"
#include "pe_image_builder.h"
#include "shared/ini/ini_file.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

using namespace ferro;

namespace {

// Scripted replacements for the dialog's hooks. Each list is consumed from the front; an empty
// files list means a cancelled picker, and an empty versions list means a cancelled question. The
// lists record the errors shown and the texts proposed.
struct Answers {
    QStringList files;    // what the picker returns, in turn
    QStringList versions; // what the version question returns; none: cancelled
    QStringList errors;
    QStringList proposed; // what the version question proposed, in turn
    int asked = 0;

    void InstallInto(TManageClientsForm& form) {
        form.pickFile = [this](QWidget*) {
            return files.isEmpty() ? QString() : files.takeFirst();
        };
        form.askVersion = [this](QWidget*, const QString& text) -> std::optional<QString> {
            ++asked;
            proposed << text;
            if (versions.isEmpty())
                return std::nullopt;
            return versions.takeFirst();
        };
        form.showError = [this](const QString& text) { errors << text; };
    }
};

// Builds the store path with the platform's exact letter case and no case resolution, so it can
// check which spelling of the folder exists on disk.
std::string Store(const std::string& platform) {
    return DataFolderPath() + "KestrumClients/" + platform + "/";
}

} // namespace

class ManageClientsTest : public QObject {
    Q_OBJECT

private slots:
    void emptyStoreShowsDashes();
    void windowsBuildWithItsVersion();
    void windowsStoreRefusesWhatIsNoWindowsProgram_data();
    void windowsStoreRefusesWhatIsNoWindowsProgram();
    void ceBuildWithTheAskedVersion();
    void versionQuestionProposesTheBuildsVersion();
    void versionBoxStaysOpenUntilTheTextIsAVersion();
    void failedCopyKeepsTheOldVersion();
};

void ManageClientsTest::emptyStoreShowsDashes() {
    ConsoleTestFolder folder;
    TManageClientsForm form;
    form.FormShow();
    QCOMPARE(form.windowTitle(), QString("Manage clients"));
    QCOMPARE(form.lblWin->text(), QString("-"));
    QCOMPARE(form.lblCE->text(), QString("-"));
    QCOMPARE(form.Button1->text(), QString("Upload new"));
    QCOMPARE(form.btnClose->text(), QString("Close"));
    // A cancelled picker stores nothing.
    Answers answers;
    answers.InstallInto(form);
    form.Button1Click();
    form.Button2Click();
    // A cancelled picker returns before StoreBuild runs, so not even the top store folder is
    // created.
    QVERIFY(!std::filesystem::exists(DataFolderPath() + "KestrumClients"));
    // The CE question comes after the picker, so a cancelled picker must never reach it.
    QCOMPARE(answers.asked, 0);
}

void ManageClientsTest::windowsBuildWithItsVersion() {
    ConsoleTestFolder folder;
    test::VersionSpec spec;
    spec.major = 4;
    spec.minor = 2;
    spec.release = 7;
    const std::string build = folder.Root() + "/client.exe";
    test::BuildPe(test::BuildVersionInfo(spec)).Write(build);
    TManageClientsForm form;
    Answers answers;
    answers.InstallInto(form);
    answers.files << QString::fromStdString(build);
    form.Button1Click();
    QCOMPARE(answers.errors, QStringList());
    QCOMPARE(form.lblWin->text(), QString("4.2.7"));
    QCOMPARE(form.lblCE->text(), QString("-"));
    QCOMPARE(ReadAll(Store("Win") + "KestrumClient.exe"), ReadAll(build));
    QCOMPARE(IniReadString(Store("Win") + "ver.ini", "Client", "Ver", ""), std::string("4.2.7"));

    // A second upload replaces the build and its version; an existing
    // folder whose name differs in letter case is the store.
    std::filesystem::rename(Store("Win"), DataFolderPath() + "KestrumClients/win");
    spec.minor = 3;
    test::BuildPe(test::BuildVersionInfo(spec)).Write(build);
    answers.files << QString::fromStdString(build);
    form.Button1Click();
    QCOMPARE(form.lblWin->text(), QString("4.3.7"));
    QCOMPARE(ReadAll(DataFolderPath() + "KestrumClients/win/KestrumClient.exe"), ReadAll(build));
    // Only the lower-case folder should remain; a fresh "Win" folder here would mean the
    // case-insensitive lookup failed.
    QVERIFY(!std::filesystem::exists(Store("Win")));
}

void ManageClientsTest::windowsStoreRefusesWhatIsNoWindowsProgram_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a 9-byte text file") << QByteArray("not a exe");
    // Zero bytes: the refusal must not depend on there being a header to read.
    QTest::newRow("empty") << QByteArray();
    QByteArray dosOnly(128, '\0');
    dosOnly[0] = 'M';
    dosOnly[1] = 'Z';
    dosOnly[0x3C] = 64; // points at zeros, not at "PE\0\0"
    QTest::newRow("MZ header without PE signature") << dosOnly;
    QByteArray far = dosOnly;
    // This is the high byte of the little-endian offset at 0x3C, which turns the offset into
    // 0x7F000040, far past the 128-byte file.
    far[0x3F] = 0x7F; // PE offset far beyond the end
    QTest::newRow("PE offset beyond the end") << far;
}

// A file that is not a Windows program leaves the stored build and its
// ver.ini as they were, with an error that says so.
void ManageClientsTest::windowsStoreRefusesWhatIsNoWindowsProgram() {
    QFETCH(QByteArray, content);
    ConsoleTestFolder folder;
    test::VersionSpec spec;
    spec.major = 4;
    spec.minor = 2;
    spec.release = 7;
    const std::string good = folder.Root() + "/client.exe";
    test::BuildPe(test::BuildVersionInfo(spec)).Write(good);
    const std::string bad = folder.Root() + "/readme.exe";
    WriteFile(bad, content.toStdString());
    TManageClientsForm form;
    Answers answers;
    answers.InstallInto(form);
    // The good build is stored first, so the refusal that follows can be shown to keep that build,
    // its ver.ini and its label.
    answers.files << QString::fromStdString(good) << QString::fromStdString(bad);
    form.Button1Click();
    form.Button1Click();
    QCOMPARE(answers.errors.size(), 1);
    QVERIFY2(answers.errors[0].contains("is not a Windows program") &&
                 answers.errors[0].contains("readme.exe") &&
                 answers.errors[0].contains("The stored build is kept"),
             qPrintable(answers.errors[0]));
    QCOMPARE(form.lblWin->text(), QString("4.2.7"));
    QCOMPARE(ReadAll(Store("Win") + "KestrumClient.exe"), ReadAll(good));
    QCOMPARE(IniReadString(Store("Win") + "ver.ini", "Client", "Ver", ""), std::string("4.2.7"));
}

// The CE build starts with "MZ" but is not a program; it is still stored, because only Windows
// builds are checked.
void ManageClientsTest::ceBuildWithTheAskedVersion() {
    ConsoleTestFolder folder;
    const std::string build = folder.Root() + "/ce.exe";
    WriteFile(build, "MZ not really a program");
    TManageClientsForm form;
    Answers answers;
    answers.InstallInto(form);

    // Cancelling the question stores nothing.
    answers.files << QString::fromStdString(build);
    // No version is queued, so the scripted question returns nullopt, which counts as a cancel.
    form.Button2Click();
    QCOMPARE(answers.asked, 1);
    QVERIFY(!std::filesystem::exists(Store("CE")));
    QCOMPARE(form.lblCE->text(), QString("-"));

    // Text that is not a version is refused.
    answers.files << QString::fromStdString(build);
    // The scripted hook returns "4.x.x" without any check, so this exercises Upload's own version
    // check rather than the box's.
    answers.versions << QString("4.x.x");
    form.Button2Click();
    QCOMPARE(answers.errors.size(), 1);
    QVERIFY(answers.errors[0].contains("is not a version"));
    QVERIFY(!std::filesystem::exists(Store("CE")));

    answers.files << QString::fromStdString(build);
    answers.versions << QString("4.1.12");
    form.Button2Click();
    // The count stays at one: a successful upload adds no error.
    QCOMPARE(answers.errors.size(), 1);
    QCOMPARE(form.lblCE->text(), QString("4.1.12"));
    QCOMPARE(ReadAll(Store("CE") + "KestrumClient.exe"), ReadAll(build));
}

void ManageClientsTest::versionQuestionProposesTheBuildsVersion() {
    // The build's own version when it has one, else nothing: never a text
    // that the question then refuses.
    ConsoleTestFolder folder;
    test::VersionSpec spec;
    spec.major = 5;
    spec.minor = 1;
    spec.release = 3;
    const std::string versioned = folder.Root() + "/versioned.exe";
    test::BuildPe(test::BuildVersionInfo(spec)).Write(versioned);
    const std::string plain = folder.Root() + "/plain.exe";
    // This file has no version resource, so the question must propose an empty text.
    WriteFile(plain, "MZ not really a program");
    TManageClientsForm form;
    Answers answers;
    answers.InstallInto(form);
    answers.files << QString::fromStdString(versioned) << QString::fromStdString(plain);
    // No versions are queued, so both questions are cancelled; only the proposals are checked.
    form.Button2Click();
    form.Button2Click();
    QCOMPARE(answers.proposed, (QStringList{"5.1.3", ""}));
    for (const QString& text : answers.proposed)
        QVERIFY(text.isEmpty() || IsClientVersion(text));
}

void ManageClientsTest::versionBoxStaysOpenUntilTheTextIsAVersion() {
    TVersionBox box(nullptr, "4.2.1");
    QCOMPARE(box.windowTitle(), QString("New version"));
    QCOMPARE(box.textValue(), QString("4.2.1"));
    box.show();
    // OK with a text that is not a version: still open, the text kept, the
    // reason shown in the box.
    box.setTextValue("4.x.x");
    // accept() goes through the overridden done(), so this exercises the check without running an
    // event loop.
    box.accept();
    QVERIFY(box.isVisible());
    QCOMPARE(box.textValue(), QString("4.x.x"));
    QVERIFY2(box.labelText().contains("\"4.x.x\" is not a version"), qPrintable(box.labelText()));
    // Corrected, OK closes it with the version.
    box.setTextValue(" 4.3 ");
    box.accept();
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
    // Cancel always closes.
    TVersionBox cancelled(nullptr, "");
    cancelled.show();
    cancelled.setTextValue("junk");
    cancelled.reject();
    QVERIFY(!cancelled.isVisible());
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
}

void ManageClientsTest::failedCopyKeepsTheOldVersion() {
    ConsoleTestFolder folder;
    const std::string build = folder.Root() + "/ce.exe";
    WriteFile(build, "first build");
    TManageClientsForm form;
    Answers answers;
    answers.InstallInto(form);
    answers.files << QString::fromStdString(build);
    answers.versions << QString("1.0.0");
    form.Button2Click();
    QCOMPARE(form.lblCE->text(), QString("1.0.0"));

    // The picked file is gone before it is copied.
    answers.files << QString::fromStdString(folder.Root() + "/missing.exe");
    answers.versions << QString("2.0.0");
    form.Button2Click();
    QCOMPARE(answers.errors.size(), 1);
    QVERIFY(answers.errors[0].startsWith("The build "));
    QCOMPARE(form.lblCE->text(), QString("1.0.0"));
    QCOMPARE(ReadAll(Store("CE") + "KestrumClient.exe"), std::string("first build"));
    // No temporary file stays behind.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Store("CE")))
        ++files;
    // Only KestrumClient.exe and ver.ini remain: the failed copy left no extra entry in the store.
    QCOMPARE(files, 2);
}

QTEST_MAIN(ManageClientsTest)
#include "manage_clients_test.moc"

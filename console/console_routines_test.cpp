/*
 * Qt Test cases for the console helpers: token splitting, 1-based bit access, and placement text
 * applied to a plain widget. Further cases round-trip placement and the INI writers through a
 * temporary data folder set up by ConsoleTestFolder, answer the message-box shortcuts by clicks,
 * and draw the splitter grip. Each data-driven case pairs a _data method that builds named rows
 * with a method that fetches one row per run. The message-box case schedules its click before each
 * call, because each box blocks in its own modal loop.
 */
#include "console/console_routines.h"
#include "console/console_test_support.h"
#include "console/ext_controls.h"
#include "shared/gui/ds_msg_box.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace ferro;

class ConsoleRoutinesTest : public QObject {
    Q_OBJECT

private slots:
    void extractToken_data();
    void extractToken();
    void bits();
    void placementText_data();
    void placementText();
    void placementRoundTripThroughIni();
    void iniWritersKeepTheText();
    void consoleIniAndExeFolder();
    void messageBoxShortcuts();
    void splitterGrip();
};

// The rows cover empty fields and an index past the end, both giving an empty string. With quotes
// on, the ";" inside "x;y" does not split and the quotes remain in the field; with quotes off, the
// same text splits after "\"x".
void ConsoleRoutinesTest::extractToken_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("quotes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << "a;b;c" << 0 << false << "a";
    QTest::newRow("second") << "a;b;c" << 1 << false << "b";
    QTest::newRow("last") << "a;b;c" << 2 << false << "c";
    QTest::newRow("beyond") << "a;b;c" << 3 << false << "";
    QTest::newRow("empty middle") << "a;;c" << 1 << false << "";
    QTest::newRow("trailing separator") << "a;" << 1 << false << "";
    QTest::newRow("empty text") << "" << 0 << false << "";
    QTest::newRow("quoted field kept whole") << "\"x;y\";z" << 0 << true << "\"x;y\"";
    QTest::newRow("after quoted field") << "\"x;y\";z" << 1 << true << "z";
    QTest::newRow("quotes off splits inside") << "\"x;y\";z" << 0 << false << "\"x";
    QTest::newRow("unclosed quote runs to end") << "\"x;y" << 0 << true << "\"x;y";
}

void ConsoleRoutinesTest::extractToken() {
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(bool, quotes);
    QFETCH(QString, expected);
    QCOMPARE(ExtractToken(text, QLatin1Char(';'), index, quotes), expected);
}

void ConsoleRoutinesTest::bits() {
    // 2 has only bit 2 set in the 1-based count, so bit 1 is clear.
    QVERIFY(IsBitSet(2, 2));
    QVERIFY(!IsBitSet(2, 1));
    QCOMPARE(SetBit(1, 2), 3);
    // Bit 33 wraps to bit 1 and bit 35 to bit 3, so 1 and 4 test as set; bit 0 and bit 32 both
    // reach the sign bit.
    QVERIFY(IsBitSet(1, 33));
    QCOMPARE(SetBit(0, 33), 1);
    QCOMPARE(SetBit(0, 32), std::int32_t(0x80000000u));
    QVERIFY(IsBitSet(std::int32_t(0x80000000u), 0));
    QCOMPARE(SetBit(0, 0), std::int32_t(0x80000000u));
    // Setting a bit that is already set leaves the value unchanged.
    QCOMPARE(SetBit(4, 3), 4);
    QVERIFY(IsBitSet(4, 35));
}

void ConsoleRoutinesTest::placementText_data() {
    // The form starts at 100, 50 with 300 x 200; the offscreen screen is
    // larger than every applied value.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<bool>("maximised");
    QTest::newRow("semicolons, maximised") << "10;20;610;420;1" << QRect(10, 20, 600, 400) << true;
    // Zeros keep left 100 and top 50; the width is then 800 - 100 = 700 and the height 600 - 50 =
    // 550.
    QTest::newRow("zeros keep the position")
        << "0|0|800|600|0" << QRect(100, 50, 700, 550) << false;
    // Only "10" has a bar after it, so the top field "20" is never applied and the form keeps top
    // 50.
    QTest::newRow("two numbers: left only") << "10|20" << QRect(10, 50, 300, 200) << false;
    // Left and top are applied before "x" fails to parse, so the form keeps its size.
    QTest::newRow("broken third field") << "10|20|x|400|0" << QRect(10, 20, 300, 200) << false;
    QTest::newRow("empty") << "" << QRect(100, 50, 300, 200) << false;
    // 99999 is too wide for the screen, so left stays 100, and a width of 100400 - 100 is too wide
    // as well; top 20 and height 220 - 20 = 200 still apply.
    QTest::newRow("off screen left")
        << "99999|20|100400|220|0" << QRect(100, 20, 300, 200) << false;
    // 5 - 10 and 10 - 20 give negative sizes, which are skipped.
    QTest::newRow("negative size ignored") << "10|20|5|10|0" << QRect(10, 20, 300, 200) << false;
    // The trailing bar ends the fourth field, giving 100 x 100; the empty fifth field does not
    // parse, so the form is not maximised.
    QTest::newRow("no fifth number") << "10|20|110|120|" << QRect(10, 20, 100, 100) << false;
}

void ConsoleRoutinesTest::placementText() {
    QFETCH(QString, text);
    QFETCH(QRect, expected);
    QFETCH(bool, maximised);
    QWidget form;
    form.move(100, 50);
    form.resize(300, 200);
    SetFormPlacement(form, text);
    QCOMPARE(QRect(form.pos(), form.size()), expected);
    QCOMPARE(form.windowState().testFlag(Qt::WindowMaximized), maximised);
}

// The key is read back in lower case, which shows the INI key lookup ignores letter case; a second
// widget with the same object name gets the stored position and size.
void ConsoleRoutinesTest::placementRoundTripThroughIni() {
    ConsoleTestFolder folder;
    const QString ini = QString::fromStdString(folder.DataFolder() + "console.ini");
    QWidget form;
    form.setObjectName(QStringLiteral("SomeForm"));
    form.move(33, 44);
    form.resize(320, 240);
    QCOMPARE(GetFormPlacement(form), QStringLiteral("33|44|353|284|0"));
    SaveFormPlacement(form, ini);
    QCOMPARE(
        IniReadString(ini, QStringLiteral("FormPlacement"), QStringLiteral("someform"), QString()),
        QStringLiteral("33|44|353|284|0"));
    QWidget other;
    other.setObjectName(QStringLiteral("SomeForm"));
    LoadFormPlacement(other, ini);
    QCOMPARE(QRect(other.pos(), other.size()), QRect(33, 44, 320, 240));
}

void ConsoleRoutinesTest::iniWritersKeepTheText() {
    ConsoleTestFolder folder;
    const QString ini = QString::fromStdString(folder.DataFolder() + "Ferrolink.ini");
    // The writers below reuse the lower-case section whatever case is passed. They replace Port in
    // place under the new key spelling, append new keys in write order, and keep the comment and
    // the CRLF line ends.
    WriteFile(ini.toStdString(), "; comment\r\n[settings]\r\nPort=8060\r\n");
    QVERIFY(IniWriteString(ini, QStringLiteral("Settings"), QStringLiteral("AppsFolder"),
                           QStringLiteral("C:\\Apps\\;x")));
    QVERIFY(IniWriteInteger(ini, QStringLiteral("SETTINGS"), QStringLiteral("port"), -5));
    QVERIFY(IniWriteBool(ini, QStringLiteral("Settings"), QStringLiteral("AutoRegister"), true));
    QVERIFY(IniWriteBool(ini, QStringLiteral("Settings"), QStringLiteral("FullUpload"), false));
    QCOMPARE(ReadAll(ini.toStdString()),
             std::string("; comment\r\n[settings]\r\nport=-5\r\nAppsFolder=C:\\Apps\\;x\r\n"
                         "AutoRegister=1\r\nFullUpload=0\r\n"));
    // A value that would break the file fails and leaves it alone.
    QVERIFY(!IniWriteString(ini, QStringLiteral("Settings"), QStringLiteral("Bad"),
                            QStringLiteral("a\nb")));
    // A folder that does not exist also fails, through the same exception-to-false path.
    QVERIFY(!IniWriteString(QString::fromStdString(folder.Root() + "/no/such/folder/x.ini"),
                            QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("V")));
    // The read shows that the content written earlier survived both failed writes.
    QCOMPARE(IniReadInteger(ini, QStringLiteral("Settings"), QStringLiteral("Port"), 0), -5);
}

void ConsoleRoutinesTest::consoleIniAndExeFolder() {
    ConsoleTestFolder folder;
    // The expected name is the test program's file name with ".ini", inside the data folder that
    // ConsoleTestFolder sets up.
    QCOMPARE(GetConsoleIniName(QStringLiteral("Kestrum\\Ferrolink")),
             QString::fromStdString(folder.DataFolder() + "console_routines_test.ini"));
    const QString exe = GetExeFolder();
    QVERIFY(exe.endsWith(QLatin1Char('/')));
    QVERIFY(QFileInfo::exists(exe + QStringLiteral("console_routines_test")));
}

void ConsoleRoutinesTest::messageBoxShortcuts() {
    // Each shortcut's box: caption, buttons and image, answered by a click.
    const auto answer = [](const QString& caption, int button, TMsgBoxImages image) {
        // A zero-delay timer runs once the box's modal loop is running, where activeModalWidget
        // finds it; the click then closes the box with that button's result.
        QTimer::singleShot(0, [=] {
            auto* box = qobject_cast<TdsMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            QCOMPARE(box->windowTitle(), caption);
            QCOMPARE(box->Images(), image);
            box->Button(button)->click();
        });
    };
    // Going by these asserts: in the Yes/No box, button 2 gives true and button 3 false; in the
    // Yes/No/All box, buttons 1, 2 and 3 give 6, 7 and 12.
    answer(QStringLiteral("Question"), 2, mbiQuestion);
    QVERIFY(AskYesNo(QStringLiteral("Go?")));
    answer(QStringLiteral("Question"), 3, mbiQuestion);
    QVERIFY(!AskYesNo(QStringLiteral("Go?")));
    answer(QStringLiteral("Question"), 3, mbiQuestion);
    QCOMPARE(AskYesNoAll(QStringLiteral("All?")), 12);
    answer(QStringLiteral("Question"), 1, mbiQuestion);
    QCOMPARE(AskYesNoAll(QStringLiteral("All?")), 6);
    answer(QStringLiteral("Question"), 2, mbiQuestion);
    QCOMPARE(AskYesNoAll(QStringLiteral("All?")), 7);
    answer(QStringLiteral("Info"), 3, mbiInfo);
    ShowInfo(QStringLiteral("Done."));
}

void ConsoleRoutinesTest::splitterGrip() {
    QPoint first;
    QPoint step;
    // A bar across the window (the log splitter): a row of dots.
    TSplitter::GripDots(QRect(0, 0, 1000, 3), Qt::Vertical, first, step);
    // The dots step 3 pixels along the bar and start 6 pixels before its middle, one pixel into
    // its 3-pixel thickness.
    QCOMPARE(step, QPoint(3, 0));
    QCOMPARE(first, QPoint(500 - 6, 1));
    // An upright bar: a column of dots.
    TSplitter::GripDots(QRect(0, 0, 3, 101), Qt::Horizontal, first, step);
    QCOMPARE(step, QPoint(0, 3));
    QCOMPARE(first, QPoint(1, 50 - 6));

    // A real splitter uses a 3-pixel handle, resizes opaquely and creates TSplitterHandle handles;
    // grabbing one runs its paint code.
    TSplitter splitter(Qt::Vertical);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    QCOMPARE(splitter.handleWidth(), 3);
    QVERIFY(splitter.opaqueResize());
    QVERIFY(qobject_cast<TSplitterHandle*>(splitter.handle(1)) != nullptr);
    splitter.resize(200, 100);
    const QImage image = splitter.handle(1)->grab().toImage();
    QVERIFY(!image.isNull());
}

QTEST_MAIN(ConsoleRoutinesTest)
#include "console_routines_test.moc"
